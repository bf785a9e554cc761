/*
 * Reads a file up to a size cap, refusing anything but a regular file, and writes a file by
 * replacing it through a temporary in the same folder that is renamed over it. Both functions
 * report failure as false plus an optional text made by the helpers. The reader checks the name
 * with stat, opens it non-blocking, checks the opened descriptor again and reads into a buffer
 * that grows up to one byte past the cap. The writer refuses links and non-regular targets, writes
 * and syncs a fresh temporary, then renames it, and a scope guard removes the temporary on any
 * failure.
 */
#include "atomicfile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QScopeGuard>

namespace {
QString systemError(int e)
{
    // The platform's message text for the errno value.
    return qt_error_string(e);
}

QString cannotRead(int e)
{
    return QStringLiteral("cannot be read (%1)").arg(systemError(e));
}
} // namespace

// Only lstat reports a link itself; after stat the target's kind is named.
QString fileKindName(unsigned int mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    return QStringLiteral("not a plain file");
}

QString tooLargeText(qint64 maxBytes, qint64 size)
{
    const qint64 MiB = 1024 * 1024;
    // For example, 4194304 gives "4 MiB", 3072 gives "3 KiB" and 1536 gives "1536 bytes".
    const QString cap = maxBytes % MiB == 0 ? QStringLiteral("%1 MiB").arg(maxBytes / MiB)
                        : maxBytes % 1024 == 0 ? QStringLiteral("%1 KiB").arg(maxBytes / 1024)
                                               : QStringLiteral("%1 bytes").arg(maxBytes);
    return QStringLiteral("larger than %1 (%2 bytes)").arg(cap).arg(size);
}

bool readRegularFile(const QString &path, qint64 maxBytes, QByteArray *bytes, QString *error, bool *missing)
{
    // bytes starts empty, so it stays empty on any failure; *missing becomes true only when stat
    // finds no file.
    bytes->clear();
    if (missing)
        *missing = false;
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // Looked at before opening: opening a named pipe would wait for a writer
    // and opening a device may do something.
    if (::stat(name.constData(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT && missing)
            *missing = true;
        return fail(e == ENOENT ? QStringLiteral("no such file") : cannotRead(e));
    }
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file but %1").arg(fileKindName(st.st_mode)));
    // The stat size rejects an oversized file without reading it; the read below checks again
    // because the file may have grown.
    if (st.st_size > maxBytes)
        return fail(tooLargeText(maxBytes, st.st_size));
    // Non-blocking, in case the file was swapped for a pipe since.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(cannotRead(errno));
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Checks the file actually opened, since the name may now point elsewhere.
    if (::fstat(fd, &st) != 0)
        return fail(cannotRead(errno));
    if (!S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file but %1").arg(fileKindName(st.st_mode)));

    // One byte over the cap tells a file that grew past it.
    QByteArray data(qsizetype(qMin<qint64>(st.st_size, maxBytes) + 1), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        // A full buffer past the cap fails; otherwise it doubles, never beyond cap + 1.
        if (got == data.size()) {
            if (got > maxBytes)
                return fail(tooLargeText(maxBytes, got));
            data.resize(qsizetype(qMin<qint64>(qint64(data.size()) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(cannotRead(errno));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return fail(tooLargeText(maxBytes, got));
    data.truncate(got);
    *bytes = std::move(data);
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *error, bool ownerOnly)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    bool exists = false;
    // lstat, so a link at the path is seen as a link and not as its target.
    if (::lstat(name.constData(), &st) == 0) {
        if (S_ISLNK(st.st_mode))
            return fail(QStringLiteral("it is a symbolic link; nothing is written through a link"));
        if (!S_ISREG(st.st_mode))
            return fail(QStringLiteral("not a regular file but %1").arg(fileKindName(st.st_mode)));
        exists = true;
    } else if (errno != ENOENT) {
        return fail(systemError(errno));
    }

    // A new name in the same folder (a rename works only within one file
    // system), made with O_EXCL so that no file or link already there is used.
    int fd = -1;
    QByteArray temp;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        // A random base-36 suffix; a name already taken (EEXIST) is retried up to 16 times, and
        // any other error fails at once.
        temp = name + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // Created with mode 0666 as modified by the process umask.
        fd = ::open(temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(systemError(errno));
    }
    if (fd < 0)
        return fail(systemError(EEXIST));
    bool renamed = false;
    // Every failing return closes the descriptor and deletes the temporary; once renamed, nothing
    // is deleted.
    auto cleanUp = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
        if (!renamed)
            ::unlink(temp.constData());
    });
    // ownerOnly gives 0600; otherwise an existing file's permission bits carry over, and a new
    // file keeps the umask result.
    if (ownerOnly) {
        if (::fchmod(fd, 0600) != 0)
            return fail(systemError(errno));
    } else if (exists && ::fchmod(fd, st.st_mode & 07777) != 0) {
        return fail(systemError(errno));
    }

    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(systemError(errno));
        }
        // A write of zero bytes counts as EIO instead of looping forever.
        if (n == 0)
            return fail(systemError(EIO));
        done += n;
    }
    // Some file systems report a full disk only here or at close.
    if (::fsync(fd) != 0)
        return fail(systemError(errno));
    const int closed = ::close(fd);
    // Cleared before checking the result so the guard never closes it twice.
    fd = -1;
    if (closed != 0)
        return fail(systemError(errno));
    // The rename swaps the file in one step: readers see the old content or the new, never a
    // partial write.
    if (::rename(temp.constData(), name.constData()) != 0)
        return fail(systemError(errno));
    renamed = true;
    return true;
}
