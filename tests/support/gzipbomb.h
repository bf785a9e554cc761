#pragma once

#include <QByteArray>

// A whole gzip member that inflates to `mebibytes` MiB of zeros, about 1 KiB
// of it per MiB: one MiB is compressed once after a full flush (so its bytes
// do not depend on what came before) and repeated; the trailer's CRC and
// size are those of the whole. A 1 GiB bomb is made in milliseconds.
QByteArray gzipOfZeros(int mebibytes);

// Its parts, for a server that streams a bomb without end: the gzip header
// with the first MiB, then a piece that is one more MiB each time it is sent.
struct GzipZeroPieces
{
    QByteArray start;
    QByteArray piece;
    QByteArray end; // the final block, without the trailer
};
GzipZeroPieces gzipZeroPieces();

// Inflates a gzip member, stopping at maxBytes; -1 when it is not gzip.
qint64 gunzippedSize(const QByteArray &gzip, qint64 maxBytes);
