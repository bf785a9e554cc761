#pragma once

// Whole-file reads and writes with the checks every file of the program
// needs: a read takes only a regular file and never more than a cap (a named
// pipe or device in a file's place is refused, never waited on); a write
// replaces the file by a new one in the same folder, or leaves the old one
// exactly as it was.

#include <QByteArray>
#include <QString>

// Writes bytes to a new file beside path and renames it over path once every
// write, the flush to disk and the close have succeeded. Refuses a path that
// is a symbolic link or anything but a regular file, so nothing is written
// through a link. An existing file's permissions are kept; a new file gets
// 0666 less the umask. On failure the reason (without the path) is in
// *error and path is untouched. ownerOnly: the file is readable and writable
// by its owner alone (0600, before a byte is written), for files holding a
// secret.
bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, bool ownerOnly = false);

// Reads a regular file of at most maxBytes. Looks before opening and opens
// non-blocking, so a named pipe, socket, device or folder in its place (also
// behind a link) is refused, and a file over the cap is refused before it is
// read, as is one that grows past it while read. The reason (without the
// path) is in *error; *missing, when given, tells that nothing is there.
bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error,
                     bool *missing = nullptr);

// "a named pipe", "a folder", ... for a stat() mode that is not a regular file.
QString fileKindName(unsigned int mode);

// "larger than 8 MiB (9000000 bytes)", as the reasons above say it.
QString tooLargeText(qint64 maxBytes, qint64 size);
