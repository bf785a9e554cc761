#pragma once

#include <QByteArray>
#include <QString>

// The files of the RDAP bootstrap cache, read and written with care: the
// cache folder is the user's, and the program is often run as root, so a
// link, a named pipe or a device placed where a file is expected must never
// be followed, waited on or read without end.
namespace RdapBootstrapFiles {

enum class Read { Ok, Missing, Refused };

struct Contents {
    Read status = Read::Missing;
    QByteArray bytes; // when Ok
    QString problem;  // when Refused: why, in words ("a named pipe", ...)
};

// Reads path when it is a regular file of at most cap bytes. Checked before
// it is opened (a pipe would wait for a writer, a device may do something),
// opened non-blocking and checked again. A symbolic link is followed only
// when followLinks (the shipped snapshot may be installed as one); in the
// cache it is refused.
Contents read(const QString &path, qint64 cap, bool followLinks);

enum class Kind { Nothing, File, Folder, Other };
// What stands at path, not following a link; words for it in kindWords
// ("a symbolic link", "a named pipe", "a device", "a folder", "a file").
Kind kindAt(const QString &path, QString *kindWords = nullptr);

// Makes the folder (every missing part 0700) and, when it exists with group
// or other permissions and belongs to this user, takes those away. False,
// with the reason, when it is not a folder of its own (a link, a file) or
// cannot be made.
bool prepareFolder(const QString &folder, QString *error);

// Replaces folder/name with bytes: a new file beside it (O_CREAT | O_EXCL |
// O_NOFOLLOW, 0600) written whole with every write checked, flushed to disk
// and renamed over the name, so a reader sees the old file or the new one and
// a link at the name is never written through. Refused when something other
// than a regular file is at the name. On failure the old file is untouched
// and no temporary file is left.
bool replace(const QString &folder, const QString &name, const QByteArray &bytes, QString *error);

} // namespace RdapBootstrapFiles
