/*
 * Handles the cache's files through POSIX calls. read checks a path with stat or lstat, opens it
 * non-blocking, checks the open descriptor again with fstat and reads at most cap bytes. kindAt
 * and kindOf put what stands at a path into words. prepareFolder makes the cache folder and
 * narrows its permissions. replace writes a randomly named temporary file through a descriptor of
 * the folder and renames it over the target. Failures come back as text built from strerror.
 */
#include "rdapbootstrapfiles.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>

namespace RdapBootstrapFiles {

namespace {

// An empty string means a regular file, so callers can test isEmpty; any other result reads after
// "is" in the messages.
QString kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a named pipe");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Callers pass an errno value taken before any further call could change it.
QString errorText(int e)
{
    return QString::fromLocal8Bit(strerror(e));
}

QString tooLarge(qint64 cap)
{
    return QStringLiteral("larger than %1 MiB").arg(cap / (1024 * 1024));
}

// mkdir -p with 0700 for every part made here.
bool makePath(const QByteArray &path)
{
    // Makes the parent first, then this level; an existing path counts only when it is a
    // directory. For "/a/b/c" with only "/a" present, "/a/b" is made and then "/a/b/c". EEXIST is
    // accepted, so a folder made by someone else between stat and mkdir still counts as success.
    struct stat st {};
    if (::stat(path.constData(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makePath(path.left(slash)))
        return false;
    return ::mkdir(path.constData(), 0700) == 0 || errno == EEXIST;
}

} // namespace

Contents read(const QString &path, qint64 cap, bool followLinks)
{
    Contents c;
    // Sets the status and the reason and returns a copy of c, so each check can leave in one
    // statement.
    auto refuse = [&c](const QString &why) {
        c.status = Read::Refused;
        c.problem = why;
        return c;
    };
    // An empty path gives Missing, the default status of Contents, just as a missing file does.
    if (path.isEmpty())
        return c;
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if ((followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0) {
        const int e = errno;
        // ENOTDIR means a part of the path is not a folder, so there is no file here either.
        if (e == ENOENT || e == ENOTDIR)
            return c;
        return refuse(QStringLiteral("cannot be read (%1)").arg(errorText(e)));
    }
    if (!S_ISREG(st.st_mode))
        return refuse(kindOf(st.st_mode));
    if (st.st_size > cap)
        return refuse(tooLarge(cap));
    // O_NONBLOCK keeps open from waiting when a pipe was put in place after the stat. O_NOFOLLOW
    // makes a link that appeared since the lstat fail with ELOOP, which is reported as a link.
    const int fd = ::open(name.constData(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW));
    if (fd < 0) {
        const int e = errno;
        return refuse(e == ELOOP ? QStringLiteral("a symbolic link")
                                 : QStringLiteral("cannot be read (%1)").arg(errorText(e)));
    }
    auto closeFd = qScopeGuard([fd] { ::close(fd); });
    // Swapped for something else since the look?
    if (::fstat(fd, &st) != 0)
        return refuse(QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
    if (!S_ISREG(st.st_mode))
        return refuse(kindOf(st.st_mode));
    // One byte over the cap tells a file that grew past it.
    QByteArray data(qsizetype(qMin<qint64>(st.st_size, cap) + 1), Qt::Uninitialized);
    qsizetype got = 0;
    for (;;) {
        // A full buffer means the file outgrew its stat size. Once cap + 1 bytes are held, the
        // file is refused as too large.
        if (got == data.size()) {
            if (got > cap)
                return refuse(tooLarge(cap));
            // Doubling, never past cap + 1, keeps the number of resizes small for a file that
            // keeps growing.
            data.resize(qsizetype(qMin<qint64>(qint64(data.size()) * 2, cap + 1)));
        }
        const ssize_t n = ::read(fd, data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return refuse(QStringLiteral("cannot be read (%1)").arg(errorText(errno)));
        }
        if (n == 0)
            break;
        got += n;
    }
    // Drops the unused tail, such as the spare byte when the file ended at its stat size, or more
    // when it shrank.
    data.truncate(got);
    c.status = Read::Ok;
    c.bytes = data;
    return c;
}

Kind kindAt(const QString &path, QString *kindWords)
{
    struct stat st {};
    // lstat reports a link as a link. Any failure, not only a missing path, gives Nothing with
    // empty words.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (kindWords)
            kindWords->clear();
        return Kind::Nothing;
    }
    if (kindWords)
        *kindWords = S_ISREG(st.st_mode) ? QStringLiteral("a file") : kindOf(st.st_mode);
    return S_ISREG(st.st_mode) ? Kind::File : S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool prepareFolder(const QString &folder, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray path = QFile::encodeName(folder);
    struct stat st {};
    // The folder is made only when lstat fails; the second lstat then fetches the type and owner
    // of what was made. A link to a folder fails the S_ISDIR test, since lstat does not follow it.
    if (::lstat(path.constData(), &st) != 0) {
        if (!makePath(path))
            return fail(QStringLiteral("cannot make the folder %1 (%2)").arg(folder, errorText(errno)));
        if (::lstat(path.constData(), &st) != 0)
            return fail(QStringLiteral("cannot make the folder %1 (%2)").arg(folder, errorText(errno)));
    }
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1 is %2").arg(folder, kindOf(st.st_mode)));
    // Ours and open to others: close it. Someone else's is left as it is.
    if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return fail(QStringLiteral("cannot limit %1 to its owner (%2)").arg(folder, errorText(errno)));
    return true;
}

bool replace(const QString &folder, const QString &name, const QByteArray &bytes, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QString target = folder + QLatin1Char('/') + name;
    // O_DIRECTORY and O_NOFOLLOW make this open fail on a link or a non-folder. Every later call
    // goes through this descriptor, so the folder is looked up only once.
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0)
        return fail(QStringLiteral("cannot open the folder %1 (%2)").arg(folder, errorText(errno)));
    auto closeDir = qScopeGuard([dir] { ::close(dir); });
    const QByteArray targetName = QFile::encodeName(name);
    struct stat st {};
    // When nothing is at the name yet, fstatat fails and the write goes ahead; only an existing
    // entry that is not a regular file is refused.
    if (::fstatat(dir, targetName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
        return fail(QStringLiteral("%1 is %2; left alone").arg(target, kindOf(st.st_mode)));

    QByteArray tempName;
    int fd = -1;
    // Up to 16 random base-36 names are tried. EEXIST means the name is taken, so another is
    // drawn; any other error stops at once, and its errno goes into the message.
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        tempName = "." + targetName + "." + QByteArray::number(QRandomGenerator::global()->generate64(), 36)
                   + ".tmp";
        fd = ::openat(dir, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(QStringLiteral("cannot make a new file in %1 (%2)").arg(folder, errorText(errno)));
    bool renamed = false;
    // Runs on every return below. It closes the descriptor if it is still open and unlinks the
    // temporary file unless the rename succeeded.
    auto cleanUp = qScopeGuard([&] {
        if (fd >= 0)
            ::close(fd);
        if (!renamed)
            ::unlinkat(dir, tempName.constData(), 0);
    });
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    // write may take fewer bytes than asked, so the loop advances by n. A zero return is reported
    // as ENOSPC.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail(QStringLiteral("cannot write %1 (%2)").arg(target, errorText(n < 0 ? errno : ENOSPC)));
        p += n;
        left -= n;
    }
    // The data is flushed before the rename, so the name never points at a file whose contents are
    // not yet on disk.
    if (::fsync(fd) != 0)
        return fail(QStringLiteral("cannot write %1 (%2)").arg(target, errorText(errno)));
    const int closed = ::close(fd);
    // Set before the check so the guard does not close the descriptor a second time.
    fd = -1;
    if (closed != 0)
        return fail(QStringLiteral("cannot write %1 (%2)").arg(target, errorText(errno)));
    // rename() replaces a name, never what a link there points to.
    if (::renameat(dir, tempName.constData(), dir, targetName.constData()) != 0)
        return fail(QStringLiteral("cannot replace %1 (%2)").arg(target, errorText(errno)));
    renamed = true;
    ::fsync(dir);
    return true;
}

} // namespace RdapBootstrapFiles
