#include "settings.h"

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QMutex>
#include <QMutexLocker>
#include <QSettings>
#include <QVariant>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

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

QVariant read(const char *key)
{
    const QString name = QString::fromLatin1(key);
    QSettings settings;
    for (const QString &form : readForms(name)) {
        const QVariant v = settings.value(form);
        if (v.isValid())
            return v;
    }
    return {};
}

void write(const char *key, const QVariant &value)
{
    const QString name = QString::fromLatin1(key);
    QSettings settings;
    const QString stored = storedName(name);
    for (const QString &form : readForms(name)) {
        if (form != stored)
            settings.remove(form);
    }
    settings.setValue(stored, value);
}

QMutex fontMutex;
QString fontFragment; // guarded by fontMutex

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
    const quint32 argb = (ok && n <= 0xffffffffull) ? quint32(n) : key.defaultValue;
    return argb | 0xff000000u;
}

QString value(const FontKey &key)
{
    const QVariant v = read(key.name);
    return v.isValid() ? v.toString() : defaultFontFragment();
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

static QStringList readList(QSettings &settings, const StringListKey &key)
{
    QStringList out;
    const int size = settings.beginReadArray(QString::fromLatin1(key.name));
    for (int i = 0; i < size; ++i) {
        settings.setArrayIndex(i);
        out << settings.value(QStringLiteral("host")).toString();
    }
    settings.endArray();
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
    QSettings settings;
    return readList(settings, key);
}

static void writeList(QSettings &settings, const StringListKey &key, const QStringList &v)
{
    // A shorter list must not leave the old tail behind.
    settings.remove(QString::fromLatin1(key.name));
    settings.beginWriteArray(QString::fromLatin1(key.name), int(v.size()));
    for (int i = 0; i < v.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue(QStringLiteral("host"), v.at(i));
    }
    settings.endArray();
    settings.sync();
}

void setValue(const StringListKey &key, const QStringList &v)
{
    QSettings settings;
    writeList(settings, key, v);
}

bool update(const StringListKey &key, const std::function<bool(QStringList &)> &change)
{
    QSettings settings;
    const QString file = settings.fileName();
    QDir().mkpath(QFileInfo(file).absolutePath());
    // Not QSettings' own "<file>.lock": it takes that one inside sync().
    // An flock() on a file that stays: the kernel drops it when its holder
    // ends, so nothing has to guess whether a lock is stale.
    const QByteArray lockPath = QFile::encodeName(file + QStringLiteral(".update.lock"));
    const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct Holder {
        int fd;
        ~Holder() { ::close(fd); }
    } holder{fd};
    QElapsedTimer waited;
    waited.start();
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited.elapsed() > LockWaitMs)
            return false;
        QThread::msleep(5);
    }
    // Reads what other copies wrote since this process last looked. QSettings
    // trusts its cached copy while the file's size and time match what it
    // noted, and a copy read while another process was writing can pair the
    // new size and time with the old contents: move the time on (nobody else
    // writes while the lock is held), so the file is read afresh.
    const QByteArray settingsPath = QFile::encodeName(file);
    struct stat st;
    if (::stat(settingsPath.constData(), &st) == 0) {
        struct timespec now;
        ::clock_gettime(CLOCK_REALTIME, &now);
        const qint64 oldMs = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        qint64 newMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
        if (newMs <= oldMs)
            newMs = oldMs + 1;
        const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(newMs / 1000), long(newMs % 1000) * 1000000}};
        ::utimensat(AT_FDCWD, settingsPath.constData(), times, 0);
    }
    settings.sync();
    QStringList list = readList(settings, key);
    if (!change(list))
        return false;
    writeList(settings, key, list);
    // Whole in the file before the lock goes (holder is released first).
    settings.sync();
    return settings.status() == QSettings::NoError;
}

bool contains(const char *name)
{
    return read(name).isValid();
}

void remove(const char *key)
{
    QSettings settings;
    for (const QString &form : readForms(QString::fromLatin1(key)))
        settings.remove(form);
}

void setDefaultFontFragment(const QString &fragment)
{
    QMutexLocker lock(&fontMutex);
    fontFragment = fragment;
}

QString defaultFontFragment()
{
    QMutexLocker lock(&fontMutex);
    return fontFragment;
}

QString colorName(quint32 argb)
{
    return QStringLiteral("#%1").arg(argb & 0xffffffu, 6, 16, QLatin1Char('0'));
}

} // namespace Settings
