#include "gzipbomb.h"

#include <zlib.h>

namespace {

constexpr int MiB = 1024 * 1024;

// Runs deflate over input with flush and returns what it wrote.
QByteArray deflateStep(z_stream &s, const QByteArray &input, int flush)
{
    QByteArray out;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(input.constData()));
    s.avail_in = uInt(input.size());
    do {
        s.next_out = reinterpret_cast<Bytef *>(buffer.data());
        s.avail_out = uInt(buffer.size());
        deflate(&s, flush);
        out.append(buffer.constData(), buffer.size() - qsizetype(s.avail_out));
    } while (s.avail_out == 0 || s.avail_in > 0);
    return out;
}

void appendLe32(QByteArray &out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

} // namespace

GzipZeroPieces gzipZeroPieces()
{
    const QByteArray zeros(MiB, '\0');
    GzipZeroPieces p;
    z_stream s{};
    if (deflateInit2(&s, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return p;
    // The header and a first MiB, then one MiB alone: the second is the
    // piece repeated, as a full flush leaves no history behind it.
    p.start = deflateStep(s, zeros, Z_FULL_FLUSH);
    p.piece = deflateStep(s, zeros, Z_FULL_FLUSH);
    // The final empty block, without zlib's trailer (which covers 2 MiB).
    p.end = deflateStep(s, QByteArray(), Z_FINISH);
    deflateEnd(&s);
    p.end.chop(8);
    return p;
}

QByteArray gzipOfZeros(int mebibytes)
{
    const QByteArray zeros(MiB, '\0');
    const GzipZeroPieces p = gzipZeroPieces();
    QByteArray out = p.start;
    for (int i = 1; i < mebibytes; ++i)
        out += p.piece;
    out += p.end;

    const uLong one = crc32(0L, reinterpret_cast<const Bytef *>(zeros.constData()), uInt(zeros.size()));
    uLong crc = one;
    for (int i = 1; i < mebibytes; ++i)
        crc = crc32_combine(crc, one, MiB);
    appendLe32(out, quint32(crc));
    appendLe32(out, quint32(quint64(mebibytes) * MiB)); // size modulo 2^32
    return out;
}

qint64 gunzippedSize(const QByteArray &gzip, qint64 maxBytes)
{
    z_stream s{};
    if (inflateInit2(&s, 15 + 16) != Z_OK)
        return -1;
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(gzip.constData()));
    s.avail_in = uInt(gzip.size());
    QByteArray buffer(MiB, Qt::Uninitialized);
    qint64 total = 0;
    int rc = Z_OK;
    while (rc == Z_OK && total < maxBytes) {
        s.next_out = reinterpret_cast<Bytef *>(buffer.data());
        s.avail_out = uInt(buffer.size());
        rc = inflate(&s, Z_NO_FLUSH);
        total += buffer.size() - qsizetype(s.avail_out);
    }
    inflateEnd(&s);
    return rc == Z_STREAM_END || rc == Z_OK ? total : -1;
}
