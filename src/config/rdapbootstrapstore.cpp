/*
 * Decides which parsed bootstrap table each registry uses and when to fetch a new one. A per-user
 * cache copy is used before a shipped snapshot. The choice is kept per registry in a mutex-guarded
 * array and reused until the signature of the cache folder, the cache file or the snapshot
 * changes. table() also reads a small JSON state file beside the copy with its freshUntil, retryAt
 * and fetched times. It fetches only when needed, then writes the body and the new state. Files
 * read are reported to RunInputs.
 */
#include "rdapbootstrapstore.h"

#include "config/rdapbootstrapfiles.h"
#include "core/installpaths.h"
#include "core/runinputs.h"

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStandardPaths>

#include "buildsettings.h"

namespace Files = RdapBootstrapFiles;

namespace {

// What the two copies give, as last read.
struct Current {
    std::shared_ptr<const RdapBootstrap> table;  // in use
    std::shared_ptr<const RdapBootstrap> cached; // the per-user copy, when it parses
    // True only when no cache copy parsed and the snapshot did.
    bool fromSnapshot = false;
    QDateTime cachedAt;   // when the per-user copy was written
    bool blocked = false; // something other than a file stands in the cache
    // Words for the caller about copies skipped or left alone.
    QStringList notes;
};

struct Slot {
    Current current;
    QString signature; // of the files it was read from
    // False until the first read and again after clearMemory.
    bool valid = false;
};

// The lock guards only the array. Files are read outside it, so two threads may read one registry
// at once, and the last to finish stores its result.
QMutex memoryLock;
Slot memory[RdapBootstrap::RegistryCount];

QString cachePath(RdapBootstrap::Registry r)
{
    return RdapBootstrapStore::cacheFolder() + QLatin1Char('/') + RdapBootstrap::fileName(r);
}

QString stateName(RdapBootstrap::Registry r)
{
    return RdapBootstrap::fileName(r) + QStringLiteral(".state");
}

QString statePath(RdapBootstrap::Registry r)
{
    return RdapBootstrapStore::cacheFolder() + QLatin1Char('/') + stateName(r);
}

// A read whose file a repeated run's answer depends on.
Files::Contents readNoted(const QString &path, qint64 cap, bool followLinks)
{
    RunInputs::noteFile(path);
    return Files::read(path, cap, followLinks);
}

QString snapshotPath(RdapBootstrap::Registry r)
{
    // Takes the first folder, in the order given, where the name is a file after following links.
    // Each path tried before it is noted too, not only the one used. Empty when none has it.
    for (const QString &folder : RdapBootstrapStore::snapshotFolders()) {
        const QString p = folder + QLatin1Char('/') + RdapBootstrap::fileName(r);
        RunInputs::noteFile(p);
        if (QFileInfo(p).isFile())
            return p;
    }
    return QString();
}

// Kind, size, time and inode: a file replaced by rename, or swapped for a
// pipe, gives another signature.
QString signatureOf(const QString &path, bool followLinks)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    // "-" stands for an empty path or a failed stat. Otherwise the path, the mode in octal (100644
    // for a plain 0644 file), the size, the modification seconds and nanoseconds and the inode are
    // joined with ":".
    if (path.isEmpty() || (followLinks ? ::stat(name.constData(), &st) : ::lstat(name.constData(), &st)) != 0)
        return QStringLiteral("-");
    return QStringLiteral("%1:%2:%3:%4.%5:%6")
        .arg(path)
        .arg(st.st_mode, 0, 8)
        .arg(qint64(st.st_size))
        .arg(qint64(st.st_mtim.tv_sec))
        .arg(qint64(st.st_mtim.tv_nsec))
        .arg(quint64(st.st_ino));
}

QString signature(RdapBootstrap::Registry r)
{
    // The cache folder and the cache file use lstat, so a link put there changes the signature;
    // the snapshot follows links, as it may be installed as one.
    return signatureOf(RdapBootstrapStore::cacheFolder(), false) + QLatin1Char('|')
           + signatureOf(cachePath(r), false) + QLatin1Char('|') + signatureOf(snapshotPath(r), true);
}

QString leftAlone(const QString &path, const QString &kind)
{
    return QStringLiteral("RDAP bootstrap cache: %1 is %2; left alone, and not refreshed while it is there")
        .arg(path, kind);
}

// The cache folder itself, when it is something else than a folder.
QString folderObstacle()
{
    QString words;
    const Files::Kind kind = Files::kindAt(RdapBootstrapStore::cacheFolder(), &words);
    // A missing folder is no obstacle, because it is made when a copy is written.
    return kind == Files::Kind::Nothing || kind == Files::Kind::Folder ? QString() : words;
}

Current readCurrent(RdapBootstrap::Registry r)
{
    Current c;
    const QString cache = cachePath(r);
    const QString folderKind = folderObstacle();
    if (!folderKind.isEmpty()) {
        c.blocked = true;
        c.notes << leftAlone(RdapBootstrapStore::cacheFolder(), folderKind);
    } else {
        const Files::Contents got = readNoted(cache, RdapBootstrap::MaxFileBytes, false);
        // A regular file that is refused, such as one too large or unreadable, is only skipped.
        // Anything else there marks the cache blocked, so table() neither reads its state nor
        // fetches over it.
        if (got.status == Files::Read::Refused) {
            QString words;
            if (Files::kindAt(cache, &words) == Files::Kind::File) {
                c.notes << QStringLiteral("RDAP bootstrap cache: %1 is %2; not used").arg(cache, got.problem);
            } else {
                c.blocked = true;
                c.notes << leftAlone(cache, words);
            }
        } else if (got.status == Files::Read::Ok) {
            QString error;
            c.cached = RdapBootstrap::parse(r, got.bytes, &error);
            if (!c.cached) {
                c.notes << QStringLiteral("RDAP bootstrap cache: %1 is not a bootstrap file (%2); not used")
                               .arg(cache, error);
            } else {
                // The modification time stands for when the copy was written. An invalid time, or
                // one not before now, is replaced by now, so a file dated ahead cannot rank above
                // copies fetched later.
                QDateTime written = QFileInfo(cache).lastModified().toUTC();
                const QDateTime now = QDateTime::currentDateTimeUtc();
                c.cachedAt = written.isValid() && written < now ? written : now;
            }
        }
    }
    // A parsed cache copy wins and the snapshot is not read. Notes about a rejected cache copy
    // stay and the snapshot is tried.
    if (c.cached) {
        c.table = c.cached;
        return c;
    }
    const QString snapshot = snapshotPath(r);
    // An empty snapshot path reads as Missing, leaving no table. A snapshot that does not parse
    // adds no note.
    const Files::Contents got = readNoted(snapshot, RdapBootstrap::MaxFileBytes, true);
    if (got.status == Files::Read::Refused)
        c.notes << QStringLiteral("RDAP bootstrap snapshot: %1 is %2; not used").arg(snapshot, got.problem);
    else if (got.status == Files::Read::Ok)
        c.table = RdapBootstrap::parse(r, got.bytes);
    c.fromSnapshot = bool(c.table);
    return c;
}

// The copies, read again only when a file changed.
Current current(RdapBootstrap::Registry r)
{
    // The signature is taken before the read. A change during the read then differs from the
    // stored signature, so the next call reads again.
    const QString sig = signature(r);
    {
        QMutexLocker lock(&memoryLock);
        if (memory[r].valid && memory[r].signature == sig)
            return memory[r].current;
    }
    // The files are read without holding the lock.
    Current c = readCurrent(r);
    QMutexLocker lock(&memoryLock);
    memory[r] = {c, sig, true};
    return c;
}

void remember(RdapBootstrap::Registry r, const Current &c)
{
    // Called after table() writes a new copy. The signature of the files just written is stored
    // with it, so the next call does not read and parse them again.
    const QString sig = signature(r);
    QMutexLocker lock(&memoryLock);
    memory[r] = {c, sig, true};
}

bool writeCacheFile(const QString &name, const QByteArray &bytes, QString *error)
{
    const QString folder = RdapBootstrapStore::cacheFolder();
    // The folder is made and narrowed first; replace runs only when that worked, and error gets
    // the first failure.
    return Files::prepareFolder(folder, error) && Files::replace(folder, name, bytes, error);
}

void writeState(RdapBootstrap::Registry r, const QJsonObject &state)
{
    // A state that cannot be written means another fetch next time; nothing worse.
    writeCacheFile(stateName(r), QJsonDocument(state).toJson(QJsonDocument::Compact), nullptr);
}

} // namespace

QString RdapBootstrapStore::baseUrl()
{
    const QByteArray env = qgetenv("TALLOWMERE_RDAP_BOOTSTRAP_URL");
    // A non-blank environment value replaces the built-in default.
    QString base = env.trimmed().isEmpty() ? QString::fromUtf8(TALLOWMERE_DEFAULT_RDAP_BOOTSTRAP_URL).trimmed()
                                           : QString::fromUtf8(env).trimmed();
    // "none", in any case, turns fetching off by giving an empty base.
    if (base.compare(QLatin1String("none"), Qt::CaseInsensitive) == 0)
        return QString();
    // A final "/" is added so a file name can be appended directly.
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
    const Files::Contents got = readNoted(statePath(registry), MaxStateBytes, false);
    // Any read failure or text that is not a JSON object gives an empty object, and so an invalid
    // time.
    const QJsonObject state = QJsonDocument::fromJson(got.bytes).object();
    return QDateTime::fromString(state.value(QLatin1String("freshUntil")).toString(), Qt::ISODate);
}

qint64 RdapBootstrapStore::lifetimeSecs(const QString &cacheControl, const QString &expires, const QDateTime &now)
{
    qint64 secs = -1;
    static const QRegularExpression maxAge(QStringLiteral("(?:^|[,\\s])max-age\\s*=\\s*\"?(\\d+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The value must follow the start of the header, a comma or white space. "public,
    // max-age=86400" gives 86400, then bounded below.
    const QRegularExpressionMatch m = maxAge.match(cacheControl);
    if (m.hasMatch()) {
        bool ok = false;
        // At most 12 digits are taken, so the conversion cannot overflow.
        secs = m.captured(1).left(12).toLongLong(&ok);
        if (!ok)
            secs = -1;
    } else if (!expires.trimmed().isEmpty()) {
        // Expires is read as an HTTP date in the C locale and taken as UTC. A date already past
        // gives a negative count and so the default.
        const QDateTime when = QLocale::c().toDateTime(expires.trimmed().left(29),
                                                        QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
        if (when.isValid()) {
            QDateTime utc = when;
            utc.setTimeSpec(Qt::UTC);
            secs = now.secsTo(utc);
        }
    }
    // No usable header gives DefaultLifetimeSecs. Otherwise the value is bounded, so "max-age=0"
    // still lasts MinLifetimeSecs.
    if (secs < 0)
        return DefaultLifetimeSecs;
    return qBound(MinLifetimeSecs, secs, MaxLifetimeSecs);
}

QDateTime RdapBootstrapStore::effectivePublication(const QString &publication, const QDateTime &received)
{
    const QDateTime published = QDateTime::fromString(publication, Qt::ISODate);
    // An unreadable or missing publication comes back invalid, and table() treats such a copy as
    // undated.
    if (!published.isValid())
        return published;
    // A publication more than FutureSkewSecs past the time the copy was received counts as that
    // time.
    return published > received.addSecs(FutureSkewSecs) ? received : published;
}

void RdapBootstrapStore::clearMemory()
{
    QMutexLocker lock(&memoryLock);
    // The next current() call for each registry reads the files again.
    for (Slot &s : memory)
        s = Slot();
}

RdapBootstrapStore::Result RdapBootstrapStore::table(RdapBootstrap::Registry registry, const Fetcher &fetch)
{
    Result result;
    const Current cur = current(registry);
    result.table = cur.table;
    result.fromSnapshot = cur.fromSnapshot;
    result.notes = cur.notes;
    bool blocked = cur.blocked;

    QJsonObject state;
    if (!blocked) {
        const QString path = statePath(registry);
        const Files::Contents got = readNoted(path, MaxStateBytes, false);
        if (got.status == Files::Read::Ok) {
            // Text that is not a JSON object gives an empty state. freshUntil is then invalid, so
            // the copy counts as stale and a fetch is tried.
            state = QJsonDocument::fromJson(got.bytes).object();
        } else if (got.status == Files::Read::Refused) {
            QString words;
            if (Files::kindAt(path, &words) == Files::Kind::File) {
                result.notes << QStringLiteral("RDAP bootstrap cache: %1 is %2; not used").arg(path, got.problem);
            } else {
                blocked = true;
                result.notes << leftAlone(path, words);
            }
        }
    }
    // Fills publication from whichever table ends up in the result, at every exit.
    auto done = [&result]() -> Result & {
        result.publication = result.table ? result.table->publication() : QString();
        return result;
    };

    const QString base = baseUrl();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime fresh = QDateTime::fromString(state.value(QLatin1String("freshUntil")).toString(), Qt::ISODate);
    const QDateTime retry = QDateTime::fromString(state.value(QLatin1String("retryAt")).toString(), Qt::ISODate);
    // Stale when freshUntil is missing or past.
    const bool stale = !fresh.isValid() || fresh <= now;
    const bool backingOff = retry.isValid() && retry > now;
    // No fetch when fresh, during a back-off, with no base URL or fetcher, or when blocked. With
    // freshUntil past but retryAt an hour ahead, the copy in use is returned unfetched.
    if (!stale || backingOff || base.isEmpty() || !fetch || blocked) {
        // The next run past either time asks for a new copy.
        if (!stale)
            RunInputs::validUntil(fresh.toMSecsSinceEpoch());
        if (backingOff)
            RunInputs::validUntil(retry.toMSecsSinceEpoch());
        return done();
    }

    result.refreshAttempted = true;
    result.url = QUrl(base + RdapBootstrap::fileName(registry));
    const Fetched got = fetch(result.url);
    QJsonObject newState = state;
    // Keeps the old freshUntil and sets retryAt RetryAfterFailureSecs ahead, so the stale copy
    // stays in use and the next try waits.
    auto failed = [&](const QString &why) -> Result & {
        result.problem = why;
        newState.insert(QStringLiteral("retryAt"), now.addSecs(RetryAfterFailureSecs).toString(Qt::ISODate));
        writeState(registry, newState);
        return done();
    };
    if (got.stopped) {
        // Nothing was learnt about the server: the next request tries again.
        result.problem = got.error;
        return done();
    }
    if (!got.ok)
        return failed(got.error);
    // The size is checked again here, whatever the fetcher did.
    if (got.body.size() > RdapBootstrap::MaxFileBytes)
        return failed(QStringLiteral("the file is larger than %1 MiB").arg(RdapBootstrap::MaxFileBytes / (1024 * 1024)));
    QString error;
    const auto fetched = RdapBootstrap::parse(registry, got.body, &error);
    if (!fetched)
        return failed(QStringLiteral("the answer is not a bootstrap file: %1").arg(error));

    // A good answer clears the back-off and records the fetch time and a new freshUntil from the
    // response headers.
    newState.remove(QStringLiteral("retryAt"));
    newState.insert(QStringLiteral("fetched"), now.toString(Qt::ISODate));
    newState.insert(QStringLiteral("freshUntil"),
                    now.addSecs(lifetimeSecs(got.cacheControl, got.expires, now)).toString(Qt::ISODate));
    // Newer wins between fetched copies; the snapshot always gives way.
    if (cur.cached) {
        const QDateTime mine = effectivePublication(cur.cached->publication(), cur.cachedAt);
        const QDateTime theirs = effectivePublication(fetched->publication(), now);
        // The cached copy stays only when its date is valid and the fetched one is undated or
        // older; equal dates take the fetched one. The state is still written, so no new fetch
        // comes before freshUntil.
        if (mine.isValid() && (!theirs.isValid() || mine > theirs)) {
            result.problem = QStringLiteral("the copy in use (%1) is newer than the one fetched (%2)")
                                 .arg(cur.cached->publication(),
                                      fetched->publication().isEmpty() ? QStringLiteral("undated")
                                                                       : fetched->publication());
            writeState(registry, newState);
            return done();
        }
    }
    // The file is written before the state, so a failed write sets retryAt and leaves the old copy
    // in place.
    if (!writeCacheFile(RdapBootstrap::fileName(registry), got.body, &error))
        return failed(error);
    writeState(registry, newState);
    result.refreshed = true;
    result.table = fetched;
    result.fromSnapshot = false;
    Current written;
    written.table = written.cached = fetched;
    written.cachedAt = now;
    // Stored after both writes, so the signature matches the new files.
    remember(registry, written);
    return done();
}
