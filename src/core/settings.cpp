#include "settings.h"
#include "runinputs.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>
#include <QVariant>

#include "core/atomicfile.h"
#include "core/inidocument.h"

namespace Settings {

namespace {

// QSettings' INI files on Linux treat a section named "general" (any case)
// as the top level: a key written as "general/x" lands under "[%General]"
// and reads back only as "General/x", while a hand-written "[general]" or
// "[General]" section reads back as the top-level "x". Keys of that group
// are written as "General/x" and read from every form older files hold.
QString groupName(const QString &name)
{
    const qsizetype slash = name.indexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : name.left(slash);
}

bool inGeneralGroup(const QString &name)
{
    return groupName(name).compare(QLatin1String("general"), Qt::CaseInsensitive) == 0;
}

QString storedName(const QString &name)
{
    if (!inGeneralGroup(name))
        return name;
    return QStringLiteral("General") + name.mid(name.indexOf(QLatin1Char('/')));
}

QStringList readForms(const QString &name)
{
    if (!inGeneralGroup(name))
        return {name};
    const QString leaf = name.mid(name.indexOf(QLatin1Char('/')) + 1);
    return {storedName(name), name, leaf};
}

// --- the store -------------------------------------------------------------

struct FileState
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime {};
    struct timespec ctime {};

    static FileState of(const struct stat &st)
    {
        return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
    bool operator==(const FileState &o) const
    {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec
               && mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec
               && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

using Document = std::shared_ptr<const IniDocument>;

struct Store
{
    QMutex mutex;
    // The file as last read.
    QString cachedPath;
    FileState cachedState;
    Document cached;
    // The run's own store while the file is not used, and what was there.
    QString memoryPath;
    FileState memoryState;
    Document memory;
    QStringList notes;
};

Store &store()
{
    static Store s;
    return s;
}

const Document &emptyDocument()
{
    static const Document empty = std::make_shared<const IniDocument>();
    return empty;
}

void addNote(const QString &note)
{
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    // Bounded: the list goes into every window's log.
    if (!s.notes.contains(note) && s.notes.size() < 20)
        s.notes << note;
}

QString unusedText(const QString &path, const QString &why)
{
    return QStringLiteral("The settings file %1 is %2; it is neither read nor written, and this run starts from "
                          "the default settings")
        .arg(path, why);
}

// How the settings file can be used now.
struct Examined
{
    enum Kind { Missing, Regular, Link, Unusable } kind = Missing;
    struct stat st {};
    QString note; // Link, Unusable
};

Examined examine(const QString &path)
{
    Examined e;
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &e.st) != 0) {
        if (errno == ENOENT) {
            e.kind = Examined::Missing;
        } else {
            e.kind = Examined::Unusable;
            e.note = unusedText(path, QStringLiteral("not readable (%1)").arg(qt_error_string(errno)));
        }
        return e;
    }
    const bool link = S_ISLNK(e.st.st_mode);
    if (link && ::stat(name.constData(), &e.st) != 0) {
        e.kind = Examined::Unusable;
        e.note = unusedText(path, QStringLiteral("a symbolic link that leads nowhere usable (%1)").arg(qt_error_string(errno)));
        return e;
    }
    const QString what = link ? QStringLiteral("a symbolic link to ") : QString();
    if (!S_ISREG(e.st.st_mode)) {
        e.kind = Examined::Unusable;
        e.note = unusedText(path, link ? what + fileKindName(e.st.st_mode)
                                       : QStringLiteral("not a regular file but %1").arg(fileKindName(e.st.st_mode)));
    } else if (e.st.st_size > MaxFileBytes) {
        e.kind = Examined::Unusable;
        e.note = unusedText(path, what + tooLargeText(MaxFileBytes, e.st.st_size));
    } else if (link) {
        e.kind = Examined::Link;
        e.note = QStringLiteral("The settings file %1 is a symbolic link; it is read but not written, and changes "
                                "last for this run only")
                     .arg(path);
    } else {
        e.kind = Examined::Regular;
    }
    return e;
}

// The run's own store for path: the defaults, or what the link leads to.
// Called with the store's mutex held.
Document memoryFor(Store &s, const QString &path, const Examined &e)
{
    // Another file in the same place (inode numbers are reused) starts afresh.
    FileState state = FileState::of(e.st);
    state.size = 0;
    state.mtime = {};
    if (s.memory && s.memoryPath == path && s.memoryState == state)
        return s.memory;
    s.memoryPath = path;
    s.memoryState = state;
    s.memory = emptyDocument();
    if (e.kind == Examined::Link) {
        QByteArray bytes;
        if (readRegularFile(path, MaxFileBytes, &bytes, nullptr))
            s.memory = std::make_shared<const IniDocument>(bytes);
    }
    return s.memory;
}

// What reads see now.
Document snapshot()
{
    const QString path = fileName();
    RunInputs::noteFile(path);
    const Examined e = examine(path);
    if (!e.note.isEmpty())
        addNote(e.note);
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    if (e.kind == Examined::Missing) {
        s.memory.reset();
        return emptyDocument();
    }
    if (e.kind != Examined::Regular)
        return memoryFor(s, path, e);
    s.memory.reset();
    const FileState state = FileState::of(e.st);
    if (s.cached && s.cachedPath == path && s.cachedState == state)
        return s.cached;
    lock.unlock();
    QByteArray bytes;
    QString why;
    if (!readRegularFile(path, MaxFileBytes, &bytes, &why)) {
        addNote(unusedText(path, why));
        lock.relock();
        return memoryFor(s, path, e);
    }
    Document doc = std::make_shared<const IniDocument>(bytes);
    lock.relock();
    s.cachedPath = path;
    s.cachedState = state;
    s.cached = doc;
    return doc;
}

QVariant read(const Document &doc, const char *key)
{
    const QString name = QString::fromLatin1(key);
    for (const QString &form : readForms(name)) {
        const QVariant v = doc->value(form);
        if (v.isValid())
            return v.typeId() == QMetaType::QStringList ? QVariant(v.toStringList().join(QLatin1String(", "))) : v;
    }
    return {};
}

QVariant read(const char *key)
{
    return read(snapshot(), key);
}

// The lock every writer of the file holds: an flock() on a file beside it
// that stays (not QSettings' own "<file>.lock", which older copies take
// inside sync()). The kernel drops an flock when its holder ends, so nothing
// has to guess whether a lock is stale.
class WriteLock
{
public:
    explicit WriteLock(const QString &file)
    {
        const QByteArray lockPath = QFile::encodeName(file + QStringLiteral(".update.lock"));
        fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd < 0)
            return;
        QElapsedTimer waited;
        waited.start();
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > LockWaitMs)
                return;
            QThread::msleep(5);
        }
        held = true;
    }
    ~WriteLock()
    {
        if (fd >= 0)
            ::close(fd);
    }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;
    bool isHeld() const { return held; }

private:
    int fd = -1;
    bool held = false;
};

// Changes the store: change() edits a document and says whether to keep the
// edit. The file is read afresh under the lock, and only when change() made
// a difference is it replaced. False when nothing was kept.
bool edit(const std::function<bool(IniDocument &)> &change)
{
    const QString path = fileName();
    Store &s = store();
    auto editMemory = [&](const Examined &e) {
        if (!e.note.isEmpty())
            addNote(e.note);
        // One edit at a time; change() may add notes, which takes s.mutex.
        static QMutex memoryEdits;
        QMutexLocker editing(&memoryEdits);
        QMutexLocker lock(&s.mutex);
        IniDocument doc = *memoryFor(s, path, e);
        lock.unlock();
        if (!change(doc))
            return false;
        lock.relock();
        s.memory = std::make_shared<const IniDocument>(std::move(doc));
        return true;
    };
    Examined e = examine(path);
    if (e.kind == Examined::Link || e.kind == Examined::Unusable)
        return editMemory(e);

    QDir().mkpath(QFileInfo(path).absolutePath());
    const WriteLock lock(path);
    if (!lock.isHeld()) {
        addNote(QStringLiteral("The settings file %1 was not written: its lock (%1.update.lock) could not be had")
                    .arg(path));
        return false;
    }
    // Looked at again under the lock: another copy may have written since.
    e = examine(path);
    if (e.kind == Examined::Link || e.kind == Examined::Unusable)
        return editMemory(e);
    QByteArray bytes;
    QString why;
    if (e.kind == Examined::Regular && !readRegularFile(path, MaxFileBytes, &bytes, &why)) {
        e.kind = Examined::Unusable;
        e.note = unusedText(path, why);
        return editMemory(e);
    }
    IniDocument doc(bytes);
    if (!change(doc))
        return false;
    if (!doc.isModified())
        return true;
    const QByteArray text = doc.text();
    if (text.size() > MaxFileBytes) {
        addNote(QStringLiteral("The settings file %1 was not written: it would be %2")
                    .arg(path, tooLargeText(MaxFileBytes, text.size())));
        return false;
    }
    // A stored secret keeps the whole file to its owner.
    const bool secret = !doc.value(QString::fromLatin1(Keys::proxyPassword.name)).toString().isEmpty();
    if (!writeFileAtomically(path, text, &why, secret)) {
        addNote(QStringLiteral("The settings file %1 could not be written: %2").arg(path, why));
        return false;
    }
    // The file's time always moves on: older copies of the program read
    // through QSettings, which trusts a cached copy while size and time
    // (in milliseconds) match.
    const QByteArray name = QFile::encodeName(path);
    struct stat now {};
    if (e.kind == Examined::Regular && ::stat(name.constData(), &now) == 0) {
        const qint64 oldMs = qint64(e.st.st_mtim.tv_sec) * 1000 + e.st.st_mtim.tv_nsec / 1000000;
        const qint64 newMs = qint64(now.st_mtim.tv_sec) * 1000 + now.st_mtim.tv_nsec / 1000000;
        if (newMs <= oldMs) {
            const qint64 ms = oldMs + 1;
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
            ::utimensat(AT_FDCWD, name.constData(), times, AT_SYMLINK_NOFOLLOW);
        }
    }
    if (::lstat(name.constData(), &now) == 0 && S_ISREG(now.st_mode)) {
        QMutexLocker storeLock(&s.mutex);
        s.cachedPath = path;
        s.cachedState = FileState::of(now);
        s.cached = std::make_shared<const IniDocument>(std::move(doc));
    }
    return true;
}

void announce(const char *key, bool changed)
{
    if (changed)
        Q_EMIT Notifier::instance()->changed(QString::fromLatin1(key));
}

void write(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    const QString stored = storedName(name);
    announce(key, edit([&](IniDocument &doc) {
        for (const QString &form : readForms(name)) {
            if (form != stored)
                doc.remove(form);
        }
        doc.setValue(stored, value);
        return true;
    }));
}

std::atomic<bool> darkColorDefaults{false};

} // namespace

int value(const IntKey &key, bool *outOfRange)
{
    const QVariant v = read(key.name);
    bool ok = false;
    // Text or a number too large for an int is not a usable value.
    const qlonglong n = v.isValid() ? v.toString().trimmed().toLongLong(&ok) : 0;
    int result = key.defaultValue;
    bool clamped = v.isValid() && !ok;
    if (ok) {
        if (n < key.minimum) {
            result = key.minimum;
            clamped = true;
        } else if (n > key.maximum) {
            result = key.maximum;
            clamped = true;
        } else {
            result = int(n);
        }
    }
    if (outOfRange)
        *outOfRange = clamped;
    return result;
}

bool value(const BoolKey &key)
{
    const QVariant v = read(key.name);
    if (!v.isValid())
        return key.defaultValue;
    const QString text = v.toString().trimmed();
    bool ok = false;
    const qlonglong n = text.toLongLong(&ok);
    if (ok)
        return n != 0;
    if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    return key.defaultValue;
}

QString value(const StringKey &key)
{
    const QVariant v = read(key.name);
    return v.isValid() ? v.toString() : QString::fromLatin1(key.defaultValue);
}

quint32 value(const ColorKey &key)
{
    const QVariant v = read(key.name);
    bool ok = false;
    const qulonglong n = v.isValid() ? v.toString().trimmed().toULongLong(&ok) : 0;
    const quint32 argb = (ok && n <= 0xffffffffull) ? quint32(n) : defaultColor(key);
    return argb | 0xff000000u;
}

std::optional<QString> value(const FontKey &key)
{
    const QVariant v = read(key.name);
    if (!v.isValid())
        return std::nullopt;
    return v.toString();
}

QByteArray value(const ByteArrayKey &key)
{
    return read(key.name).toByteArray();
}

QPoint value(const PointKey &key)
{
    const QVariant v = read(key.name);
    return v.canConvert<QPoint>() && v.isValid() ? v.toPoint() : QPoint(key.x, key.y);
}

QSize value(const SizeKey &key)
{
    const QVariant v = read(key.name);
    const QSize size = v.isValid() ? v.toSize() : QSize();
    return size.isValid() ? size : QSize(key.width, key.height);
}

static QStringList readList(const IniDocument &doc, const StringListKey &key)
{
    const QString name = QString::fromLatin1(key.name);
    bool ok = false;
    const qlonglong stored = doc.value(name + QStringLiteral("/size")).toString().trimmed().toLongLong(&ok);
    qlonglong size = ok ? qMax<qlonglong>(stored, 0) : 0;
    if (size > key.maxEntries) {
        addNote(QStringLiteral("The settings list %1 has %2 entries; only the first %3 are used")
                    .arg(name)
                    .arg(stored)
                    .arg(key.maxEntries));
        size = key.maxEntries;
    }
    QStringList out;
    out.reserve(qsizetype(size));
    for (qlonglong i = 1; i <= size; ++i) {
        const QVariant v = doc.value(QStringLiteral("%1/%2/%3").arg(name).arg(i).arg(QLatin1String(key.entryName)));
        out << (v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1String(", ")) : v.toString());
    }
    return out;
}

void setValue(const IntKey &key, int v)
{
    write(key.name, qBound(key.minimum, v, key.maximum));
}

void setValue(const BoolKey &key, bool v)
{
    write(key.name, v ? 1 : 0);
}

void setValue(const StringKey &key, const QString &v)
{
    write(key.name, v);
}

void setValue(const ColorKey &key, quint32 argb)
{
    write(key.name, uint(argb));
}

void setValue(const FontKey &key, const QString &fragment)
{
    write(key.name, fragment);
}

void setValue(const ByteArrayKey &key, const QByteArray &v)
{
    write(key.name, v);
}

void setValue(const PointKey &key, const QPoint &v)
{
    write(key.name, v);
}

void setValue(const SizeKey &key, const QSize &v)
{
    write(key.name, v);
}

QStringList value(const StringListKey &key)
{
    return readList(*snapshot(), key);
}

static void writeList(IniDocument &doc, const StringListKey &key, const QStringList &v)
{
    const qsizetype n = qMin<qsizetype>(v.size(), key.maxEntries);
    if (n < v.size())
        addNote(QStringLiteral("The settings list %1 keeps only the first %2 of %3 entries")
                    .arg(QString::fromLatin1(key.name))
                    .arg(key.maxEntries)
                    .arg(v.size()));
    // A shorter list must not leave the old tail behind.
    QList<QPair<QString, QVariant>> entries;
    entries.reserve(n + 1);
    for (qsizetype i = 0; i < n; ++i)
        entries.append({QStringLiteral("%1/%2").arg(i + 1).arg(QLatin1String(key.entryName)), v.at(i)});
    entries.append({QStringLiteral("size"), int(n)});
    doc.replaceGroup(QString::fromLatin1(key.name), entries);
}

void setValue(const StringListKey &key, const QStringList &v)
{
    announce(key.name, edit([&](IniDocument &doc) {
        writeList(doc, key, v);
        return true;
    }));
}

bool update(const StringListKey &key, const std::function<bool(QStringList &)> &change)
{
    // edit() reads the file afresh under the lock and writes before it goes.
    const bool changed = edit([&](IniDocument &doc) {
        QStringList list = readList(doc, key);
        if (!change(list))
            return false;
        writeList(doc, key, list);
        return true;
    });
    announce(key.name, changed);
    return changed;
}

bool contains(const char *name)
{
    return read(name).isValid();
}

void remove(const char *key)
{
    announce(key, edit([&](IniDocument &doc) {
        for (const QString &form : readForms(QString::fromLatin1(key)))
            doc.remove(form);
        return true;
    }));
}

QStringList notes()
{
    const Document doc = snapshot();
    for (const StringListKey *key : {&Keys::userServers, &Keys::queryHistory})
        readList(*doc, *key);
    Store &s = store();
    QMutexLocker lock(&s.mutex);
    return s.notes;
}

QString fileName()
{
    // Where QSettings keeps the user's file in its native format.
    QString organization = QCoreApplication::organizationName();
    if (organization.isEmpty())
        organization = QStringLiteral("Unknown Organization");
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/');
    const QString application = QCoreApplication::applicationName();
    if (application.isEmpty())
        return base + organization + QStringLiteral(".conf");
    return base + organization + QLatin1Char('/') + application + QStringLiteral(".conf");
}

QString colorName(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xffffffu, 6, 16, QLatin1Char('0'));
}

void setDarkDefaults(bool dark)
{
    darkColorDefaults = dark;
}

bool darkDefaults()
{
    return darkColorDefaults;
}

quint32 defaultColor(const ColorKey &key)
{
    return (darkColorDefaults ? key.darkDefaultValue : key.defaultValue) | 0xff000000u;
}

Notifier *Notifier::instance()
{
    // Made on first use, wherever that is; it belongs to the main thread so
    // that it outlives the thread that made it.
    static Notifier *const notifier = [] {
        auto *n = new Notifier;
        if (QCoreApplication *app = QCoreApplication::instance())
            n->moveToThread(app->thread());
        return n;
    }();
    return notifier;
}

} // namespace Settings
