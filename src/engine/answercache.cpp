/*
 * Keeps server answers on disk, one checksummed file per key, and reads, expires, evicts and
 * clears them. store() encodes a key and an entry into a tagged, length-prefixed record that ends
 * in a SHA-256 and writes it in place of any earlier file of the same name. It then updates a
 * per-process estimate of the folder's size, and evict() runs when that estimate passes the cap.
 * find() reads the file named by the key's hash and removes it when it does not decode or has
 * expired. On a hit it refreshes the file time that evict() sorts by. The size estimate is shared
 * by every object in the process and guarded by its own mutex.
 */
#include "answercache.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtEndian>

#include "config/rdapbootstrapfiles.h"
#include "core/runinputs.h"

namespace Files = RdapBootstrapFiles;

namespace {

constexpr char Magic[8] = {'T', 'L', 'M', 'A', 'N', 'S', 'W', '1'};
constexpr int HashBytes = 32;
constexpr char Suffix[] = ".answer";

// Atomic, so tests can set a clock through setClock() while other threads call nowMs().
std::atomic<AnswerCache::Clock> clockFn{nullptr};

// What this process believes the folder holds, so that a batch does not list
// the folder after every answer: listed at the first store, then counted up,
// and listed again only when the count passes the cap.
std::mutex sizeLock;
QString sizeFolder;
// -1 means unknown, and the next store lists the folder through evict() before counting on it.
// Each store adds what it wrote without subtracting a file it replaced, so the figure can run
// above the real size until evict() sets it from a listing.
qint64 sizeEstimate = -1;

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, qint64 v)
{
    char b[8];
    qToBigEndian(v, b);
    out.append(b, 8);
}

// A block is its length as four big-endian bytes followed by the bytes themselves, so a 5-byte
// body takes 9 bytes.
void putBytes(QByteArray &out, const QByteArray &bytes)
{
    put32(out, quint32(bytes.size()));
    out.append(bytes);
}

// Reads fields in order; any read past the end spoils it.
struct Reader {
    const QByteArray &bytes;
    qsizetype at = 0;
    bool ok = true;
    // Once one read has failed, every later read fails too and returns zero or empty, so decode()
    // can read all fields and check ok once at the end.
    bool need(qsizetype n)
    {
        if (!ok || n < 0 || bytes.size() - at < n)
            ok = false;
        return ok;
    }
    quint32 u32()
    {
        if (!need(4))
            return 0;
        const quint32 v = qFromBigEndian<quint32>(bytes.constData() + at);
        at += 4;
        return v;
    }
    qint64 i64()
    {
        if (!need(8))
            return 0;
        const qint64 v = qFromBigEndian<qint64>(bytes.constData() + at);
        at += 8;
        return v;
    }
    QByteArray block()
    {
        const quint32 n = u32();
        // n comes from the file, so it is checked against what is left before mid() copies
        // anything.
        if (!need(qsizetype(n)))
            return QByteArray();
        const QByteArray v = bytes.mid(at, n);
        at += n;
        return v;
    }
};

struct FileInfo {
    QByteArray path;
    qint64 size;
    struct timespec time;
};

// Our entries in the folder (not following links), with sizes and times.
std::vector<FileInfo> listEntries(const QString &folder)
{
    std::vector<FileInfo> found;
    const QByteArray base = QFile::encodeName(folder);
    DIR *d = ::opendir(base.constData());
    if (!d)
        return found;
    while (const dirent *e = ::readdir(d)) {
        const QByteArray name(e->d_name);
        // Only entries and replays are counted; any other file in the folder is never sized,
        // evicted or cleared.
        if (!name.endsWith(Suffix) && !name.endsWith(AnswerCache::ReplaySuffix))
            continue;
        const QByteArray path = base + '/' + name;
        struct stat st {};
        // lstat rather than stat: a link named like an entry is skipped, not followed, and the
        // size is the file's own.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        found.push_back({path, qint64(st.st_size), st.st_mtim});
    }
    ::closedir(d);
    return found;
}

// Takes away whatever stands at path: a file, link, pipe or a folder.
void removeAt(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(name.constData());
}

} // namespace

QByteArray AnswerCache::Key::text() const
{
    // A protocol value outside 1 to 4 gets the empty name. Example: Whois, host
    // "WHOIS.Example.net", port 43, query "example.com" give
    // "whois\nwhois.example.net:43\nexample.com", so hosts that differ only in case share one
    // entry.
    static const char *const names[] = {"", "whois", "rwhois", "rdap", "gateway"};
    const int p = int(protocol);
    return QByteArray(names[(p >= 1 && p <= 4) ? p : 0]) + '\n' + host.toLower().toUtf8() + ':'
           + QByteArray::number(port) + '\n' + query.toUtf8();
}

QByteArray AnswerCache::Entry::header(const QByteArray &name) const
{
    // The first line whose name before the first colon matches without case wins, and a line that
    // starts with a colon is skipped. Example: "Retry-After: 120" asked for "retry-after" gives
    // "120"; no match gives an empty array.
    for (const QByteArray &line : headers.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

AnswerCache::AnswerCache(const QString &folder, qint64 maxBytes)
    : dir(folder)
    , maxBytes(maxBytes)
{
}

QString AnswerCache::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/answers");
}

QString AnswerCache::fileName(const Key &key)
{
    // Only the first 40 hex digits (160 bits) of the SHA-256 are kept; the full key text stored in
    // the file tells a clash apart in decode().
    return QString::fromLatin1(QCryptographicHash::hash(key.text(), QCryptographicHash::Sha256).toHex().left(40))
           + QLatin1String(Suffix);
}

void AnswerCache::setClock(Clock clock)
{
    clockFn.store(clock);
}

qint64 AnswerCache::nowMs()
{
    const Clock c = clockFn.load();
    return c ? c() : QDateTime::currentMSecsSinceEpoch();
}

QByteArray AnswerCache::encode(const Key &key, const Entry &entry)
{
    QByteArray out;
    out.reserve(entry.body.size() + 256);
    // Layout: the tag, the stored and expiry times (8 bytes each), the status (4), then the key,
    // headers and body as blocks, and last a SHA-256 of everything before it.
    out.append(Magic, sizeof(Magic));
    put64(out, entry.storedAtMs);
    put64(out, entry.expiresAtMs);
    put32(out, quint32(entry.status));
    putBytes(out, key.text());
    putBytes(out, entry.headers);
    putBytes(out, entry.body);
    out.append(QCryptographicHash::hash(out, QCryptographicHash::Sha256));
    return out;
}

bool AnswerCache::decode(const QByteArray &bytes, const QByteArray &keyText, Entry *entry, QString *problem,
                         bool *otherKey)
{
    *otherKey = false;
    if (bytes.size() < qsizetype(sizeof(Magic)) + HashBytes || !bytes.startsWith(QByteArray(Magic, sizeof(Magic)))) {
        *problem = QStringLiteral("bad header");
        return false;
    }
    Reader r{bytes};
    r.at = sizeof(Magic);
    entry->storedAtMs = r.i64();
    entry->expiresAtMs = r.i64();
    entry->status = int(r.u32());
    const QByteArray key = r.block();
    entry->headers = r.block();
    entry->body = r.block();
    // The three blocks must end exactly where the 32-byte checksum begins. When decoding fails,
    // the entry may be partly filled, which is why find() resets it.
    if (!r.ok || bytes.size() - r.at != HashBytes) {
        *problem = QStringLiteral("wrong length");
        return false;
    }
    const QByteArray sum = QCryptographicHash::hash(QByteArrayView(bytes).first(r.at), QCryptographicHash::Sha256);
    if (sum != QByteArrayView(bytes).sliced(r.at)) {
        *problem = QStringLiteral("wrong checksum");
        return false;
    }
    *otherKey = key != keyText;
    return true;
}

AnswerCache::Lookup AnswerCache::find(const Key &key) const
{
    Lookup l;
    // Entries are read only from a folder of our own, not through a link to one.
    if (Files::kindAt(dir) != Files::Kind::Folder)
        return l;
    const QString path = dir + QLatin1Char('/') + fileName(key);
    const Files::Contents c = Files::read(path, MaxEntryBytes, false);
    if (c.status == Files::Read::Missing) {
        RunInputs::noteFile(path);
        return l;
    }
    bool otherKey = false;
    // A refused read and a failed decode() both count as Corrupt. The reader's own reason replaces
    // decode's, and whatever stands at the path is removed so the next store can write there.
    if (c.status == Files::Read::Refused || !decode(c.bytes, key.text(), &l.entry, &l.problem, &otherKey)) {
        if (c.status == Files::Read::Refused)
            l.problem = c.problem;
        l.found = Found::Corrupt;
        l.entry = Entry();
        removeAt(path);
        return l;
    }
    if (otherKey) { // another key with the same hash: a miss, replaced by the next store
        l.entry = Entry();
        return l;
    }
    const qint64 now = nowMs();
    // A time ahead of the clock (a clock set back) is not trusted either.
    if (now >= l.entry.expiresAtMs || l.entry.storedAtMs > now + 60 * 1000) {
        l.found = Found::Expired;
        l.entry = Entry();
        ::unlink(QFile::encodeName(path).constData());
        return l;
    }
    l.found = Found::Hit;
    RunInputs::noteAnswer(path, l.entry.storedAtMs, l.entry.expiresAtMs);
    // The file's time is when it was last used: eviction goes by it.
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, AT_SYMLINK_NOFOLLOW);
    return l;
}

bool AnswerCache::store(const Key &key, Entry entry, qint64 ttlSecs, QString *error) const
{
    // A TTL of zero or less stores nothing, yet still reports success.
    if (ttlSecs <= 0)
        return true;
    if (!Files::prepareFolder(dir, error))
        return false;
    entry.storedAtMs = nowMs();
    entry.expiresAtMs = entry.storedAtMs + ttlSecs * 1000;
    const QByteArray bytes = encode(key, entry);
    // The size checked is the whole encoded entry, header and checksum included, measured against
    // the same MaxEntryBytes cap that find() reads with.
    if (bytes.size() > MaxEntryBytes) {
        *error = QStringLiteral("the answer is too large");
        return false;
    }
    const QString name = fileName(key);
    // A link, pipe or folder in the entry's place is taken away, not written through.
    if (Files::kindAt(dir + QLatin1Char('/') + name) != Files::Kind::File)
        removeAt(dir + QLatin1Char('/') + name);
    if (!Files::replace(dir, name, bytes, error))
        return false;

    bool full = false;
    {
        const std::lock_guard<std::mutex> lock(sizeLock);
        // The first store in this process, or the first one for a different folder, has no figure
        // it can rely on and lists the folder.
        if (sizeFolder != dir || sizeEstimate < 0) {
            sizeFolder = dir;
            sizeEstimate = -1;
            full = true;
        } else {
            sizeEstimate += bytes.size();
            full = sizeEstimate > maxBytes;
        }
    }
    // evict() is called outside sizeLock because it takes that lock itself to record its result.
    if (full)
        evict();
    return true;
}

void AnswerCache::evict() const
{
    std::vector<FileInfo> files = listEntries(dir);
    qint64 total = 0;
    for (const FileInfo &f : files)
        total += f.size;
    if (total > maxBytes) {
        // Down to nine tenths, so that the next answers do not each list the folder again.
        const qint64 goal = maxBytes - maxBytes / 10;
        std::sort(files.begin(), files.end(), [](const FileInfo &a, const FileInfo &b) {
            return a.time.tv_sec != b.time.tv_sec ? a.time.tv_sec < b.time.tv_sec : a.time.tv_nsec < b.time.tv_nsec;
        });
        for (const FileInfo &f : files) {
            if (total <= goal)
                break;
            // A file that another process removed first (ENOENT) counts as gone; a file that
            // cannot be removed stays counted.
            if (::unlink(f.path.constData()) == 0 || errno == ENOENT)
                total -= f.size;
        }
    }
    const std::lock_guard<std::mutex> lock(sizeLock);
    sizeFolder = dir;
    sizeEstimate = total;
}

qint64 AnswerCache::totalBytes() const
{
    qint64 total = 0;
    for (const FileInfo &f : listEntries(dir))
        total += f.size;
    return total;
}

bool AnswerCache::clear(QString *error) const
{
    bool ok = true;
    for (const FileInfo &f : listEntries(dir)) {
        // Keeps going past a failure; error holds the reason for the last one, and a null error is
        // allowed.
        if (::unlink(f.path.constData()) != 0 && errno != ENOENT) {
            ok = false;
            if (error)
                *error = QString::fromLocal8Bit(strerror(errno));
        }
    }
    const std::lock_guard<std::mutex> lock(sizeLock);
    // Only the folder the estimate belongs to is reset; clearing some other folder leaves the
    // figure alone.
    if (sizeFolder == dir)
        sizeEstimate = 0;
    return ok;
}
