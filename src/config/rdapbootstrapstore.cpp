#include "rdapbootstrapstore.h"

#include "core/installpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTimeZone>

#include "buildsettings.h"

namespace {

struct Slot {
    std::shared_ptr<const RdapBootstrap> table;
    QString signature; // of the files it was read from
};

QMutex memoryLock;
Slot memory[RdapBootstrap::RegistryCount];

QString cachePath(RdapBootstrap::Registry r)
{
    return RdapBootstrapStore::cacheFolder() + QLatin1Char('/') + RdapBootstrap::fileName(r);
}

QString statePath(RdapBootstrap::Registry r)
{
    return cachePath(r) + QStringLiteral(".state");
}

QString snapshotPath(RdapBootstrap::Registry r)
{
    for (const QString &folder : RdapBootstrapStore::snapshotFolders()) {
        const QString p = folder + QLatin1Char('/') + RdapBootstrap::fileName(r);
        if (QFileInfo(p).isFile())
            return p;
    }
    return QString();
}

QString signatureOf(const QString &path)
{
    const QFileInfo fi(path);
    if (!fi.isFile())
        return QStringLiteral("-");
    return QStringLiteral("%1:%2:%3")
        .arg(path)
        .arg(fi.size())
        .arg(fi.lastModified().toUTC().toMSecsSinceEpoch());
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    if (path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QDateTime publicationTime(const std::shared_ptr<const RdapBootstrap> &t)
{
    return t ? QDateTime::fromString(t->publication(), Qt::ISODate) : QDateTime();
}

// True when a is newer than b (a copy without a date is the oldest).
bool newer(const std::shared_ptr<const RdapBootstrap> &a, const std::shared_ptr<const RdapBootstrap> &b)
{
    if (!a)
        return false;
    if (!b)
        return true;
    const QDateTime ta = publicationTime(a), tb = publicationTime(b);
    if (!ta.isValid())
        return false;
    return !tb.isValid() || ta > tb;
}

QJsonObject readState(RdapBootstrap::Registry r)
{
    return QJsonDocument::fromJson(readAll(statePath(r))).object();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(bytes);
    return f.commit();
}

void writeState(RdapBootstrap::Registry r, const QJsonObject &state)
{
    writeFile(statePath(r), QJsonDocument(state).toJson(QJsonDocument::Compact));
}

// The newer of the two copies, read again only when a file changed.
std::shared_ptr<const RdapBootstrap> current(RdapBootstrap::Registry r)
{
    const QString cache = cachePath(r);
    const QString snapshot = snapshotPath(r);
    const QString signature = signatureOf(cache) + QLatin1Char('|') + signatureOf(snapshot);
    {
        QMutexLocker lock(&memoryLock);
        if (memory[r].table && memory[r].signature == signature)
            return memory[r].table;
    }
    const auto fromCache = RdapBootstrap::parse(r, readAll(cache));
    const auto fromSnapshot = RdapBootstrap::parse(r, readAll(snapshot));
    auto best = newer(fromSnapshot, fromCache) ? fromSnapshot : fromCache;
    if (!best)
        best = fromSnapshot;
    QMutexLocker lock(&memoryLock);
    memory[r] = {best, signature};
    return best;
}

} // namespace

QString RdapBootstrapStore::baseUrl()
{
    const QByteArray env = qgetenv("TALLOWMERE_RDAP_BOOTSTRAP_URL");
    QString base = env.trimmed().isEmpty() ? QString::fromUtf8(TALLOWMERE_DEFAULT_RDAP_BOOTSTRAP_URL)
                                           : QString::fromUtf8(env).trimmed();
    if (base.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return QString();
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QString RdapBootstrapStore::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/rdap");
}

QStringList RdapBootstrapStore::snapshotFolders()
{
    QStringList list;
    for (const QString &folder : dataFolders())
        list << folder + QStringLiteral("/rdap");
    return list;
}

QDateTime RdapBootstrapStore::freshUntil(RdapBootstrap::Registry registry)
{
    return QDateTime::fromString(readState(registry).value(QLatin1String("freshUntil")).toString(), Qt::ISODate);
}

qint64 RdapBootstrapStore::lifetimeSecs(const QString &cacheControl, const QString &expires, const QDateTime &now)
{
    qint64 secs = -1;
    static const QRegularExpression maxAge(QStringLiteral("(?:^|[,\\s])max-age\\s*=\\s*\"?(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = maxAge.match(cacheControl);
    if (m.hasMatch()) {
        bool ok = false;
        secs = m.captured(1).left(12).toLongLong(&ok);
        if (!ok)
            secs = -1;
    } else if (!expires.trimmed().isEmpty()) {
        const QDateTime when = QLocale::c().toDateTime(expires.trimmed().left(29),
                                                        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (when.isValid()) {
            QDateTime utc = when;
            utc.setTimeSpec(Qt::UTC);
            secs = now.secsTo(utc);
        }
    }
    if (secs < 0)
        return DefaultLifetimeSecs;
    return qBound(MinLifetimeSecs, secs, MaxLifetimeSecs);
}

void RdapBootstrapStore::clearMemory()
{
    QMutexLocker lock(&memoryLock);
    for (Slot &s : memory)
        s = Slot();
}

RdapBootstrapStore::Result RdapBootstrapStore::table(RdapBootstrap::Registry registry, const Fetcher &fetch)
{
    Result result;
    result.table = current(registry);
    const QString base = baseUrl();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QJsonObject state = readState(registry);
    const QDateTime fresh = QDateTime::fromString(state.value(QLatin1String("freshUntil")).toString(), Qt::ISODate);
    const QDateTime retry = QDateTime::fromString(state.value(QLatin1String("retryAt")).toString(), Qt::ISODate);
    const bool stale = !fresh.isValid() || fresh <= now;
    const bool backingOff = retry.isValid() && retry > now;
    if (!stale || backingOff || base.isEmpty() || !fetch) {
        result.publication = result.table ? result.table->publication() : QString();
        return result;
    }

    result.refreshAttempted = true;
    result.url = QUrl(base + RdapBootstrap::fileName(registry));
    const Fetched got = fetch(result.url);
    QJsonObject newState = state;
    auto failed = [&](const QString &why) {
        result.problem = why;
        newState.insert(QStringLiteral("retryAt"), now.addSecs(RetryAfterFailureSecs).toString(Qt::ISODate));
        writeState(registry, newState);
    };
    if (!got.ok) {
        failed(got.error);
    } else {
        QString error;
        const auto fetched = RdapBootstrap::parse(registry, got.body, &error);
        if (!fetched) {
            failed(QStringLiteral("the answer is not a bootstrap file: %1").arg(error));
        } else {
            newState.remove(QStringLiteral("retryAt"));
            newState.insert(QStringLiteral("fetched"), now.toString(Qt::ISODate));
            newState.insert(QStringLiteral("freshUntil"),
                            now.addSecs(lifetimeSecs(got.cacheControl, got.expires, now)).toString(Qt::ISODate));
            if (newer(result.table, fetched)) {
                result.problem = QStringLiteral("the copy in use (%1) is newer than the one fetched (%2)")
                                     .arg(result.table->publication(), fetched->publication());
                writeState(registry, newState);
            } else if (!writeFile(cachePath(registry), got.body)) {
                failed(QStringLiteral("cannot write %1").arg(cachePath(registry)));
            } else {
                writeState(registry, newState);
                result.refreshed = true;
                result.table = current(registry);
            }
        }
    }
    result.publication = result.table ? result.table->publication() : QString();
    return result;
}
