#pragma once

#include <QByteArray>
#include <QString>

// Servers' answers kept on disk, so that asking the same thing again (a
// repeated lookup, a batch that repeats itself) asks no server.
//
// One file per entry in the cache folder (QStandardPaths::CacheLocation +
// "/answers", beside the RDAP bootstrap copies; 0700, as answers hold
// personal data). An entry is keyed by protocol, server (host:port) and the
// query as sent; its file name is a hash of that key, so no query text shows
// in a name. A file holds the key, the time it was stored and until when it
// is fresh, the HTTP status and header fields (RDAP, gateways), the answer's
// bytes and a SHA-256 of all of it.
//
// Writes: a new file made with O_EXCL | O_NOFOLLOW, every write checked,
// fsync, rename over the name (RdapBootstrapFiles::replace), so concurrent
// processes and crashes leave the old entry or the new one, never half of
// one. Reads: a regular file, not a link, within a cap; an entry with a bad
// header, a wrong length or a wrong checksum, or anything but a regular file
// at its name, is reported Corrupt and removed.
//
// Least recently used entries go first when the folder outgrows its cap: a
// hit sets the file's time, and eviction removes by oldest file time.
//
// The folder also holds the front end's replays (NAME.replay, see
// cli/replaymemo.h): counted, evicted and cleared with the entries.
//
// Threading: any thread may use its own object; processes share the folder.
class AnswerCache
{
public:
    enum class Protocol : quint8 { Whois = 1, Rwhois = 2, Rdap = 3, Gateway = 4 };

    // A file is at most this big: the longest answer the engine keeps, and room for its header.
    static constexpr qint64 MaxEntryBytes = 16 * 1024 * 1024 + 1024 * 1024;
    static constexpr qint64 DefaultMaxBytes = 100 * 1024 * 1024;
    static constexpr char ReplaySuffix[] = ".replay";

    struct Key {
        Protocol protocol = Protocol::Whois;
        QString host; // compared without case
        quint16 port = 0;
        QString query; // as sent (RDAP: the whole URL; a POST gateway: path and body)
        QByteArray text() const;
    };

    struct Entry {
        QByteArray body;
        int status = 0;       // HTTP status; 0 for WHOIS
        QByteArray headers;   // "Name: value\n" lines the engine needs again
        qint64 storedAtMs = 0; // milliseconds since the epoch
        qint64 expiresAtMs = 0;
        QByteArray header(const QByteArray &name) const;
    };

    enum class Found { Hit, Miss, Expired, Corrupt };
    struct Lookup {
        Found found = Found::Miss;
        Entry entry;     // when Hit
        QString problem; // when Corrupt: what was wrong, in words
    };

    explicit AnswerCache(const QString &folder = defaultFolder(), qint64 maxBytes = DefaultMaxBytes);

    static QString defaultFolder();
    // The entry's file name: hex of a hash of the key.
    static QString fileName(const Key &key);

    Lookup find(const Key &key) const;
    // Keeps body for ttlSecs from now. False, with the reason, when nothing
    // was written (the folder is not usable, the disk is full).
    bool store(const Key &key, Entry entry, qint64 ttlSecs, QString *error) const;

    // Bytes in the cache's entries, and removing them all (the preferences' Clear Cache).
    qint64 totalBytes() const;
    bool clear(QString *error) const;
    // Removes least recently used entries until the folder holds at most maxBytes.
    void evict() const;

    QString folder() const { return dir; }

    // Milliseconds since the epoch; tests set a clock of their own (null: the real one).
    using Clock = qint64 (*)();
    static void setClock(Clock clock);
    static qint64 nowMs();

    // An entry's bytes, and the reading of them (exposed for tests that
    // damage a file on purpose).
    static QByteArray encode(const Key &key, const Entry &entry);
    static bool decode(const QByteArray &bytes, const QByteArray &keyText, Entry *entry, QString *problem,
                       bool *otherKey);

private:
    QString dir;
    qint64 maxBytes;
};
