#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "config/rdapbootstrap.h"

// Where the RDAP bootstrap files come from and when they are fetched again.
//
// Two copies of each file: the shipped snapshot (data/rdap/, found like the
// seed servers list: beside the executable under "rdap/", else in the
// installed data folder) and a per-user copy in the cache folder
// (QStandardPaths::CacheLocation + "/rdap"). A per-user copy that reads and
// parses is used; the snapshot only stands in for it. Dates decide only
// between fetched copies: a fetch whose "publication" is older than the
// per-user copy's leaves that copy in place. A publication more than
// FutureSkewSecs ahead of when the copy was received (the file's time) counts
// as that moment, so a file dated far ahead cannot hold its place.
//
// The per-user copy is fresh for 24 hours after it was fetched, or for what
// Cache-Control max-age / Expires said (kept between 1 hour and 7 days). A
// file that is needed and not fresh is fetched again before it is used, from
// the base address (build setting TALLOWMERE_RDAP_BOOTSTRAP_URL, overridden
// by the environment variable of that name; "none" turns fetching off). A
// fetch that fails, or yields a file that does not parse or is larger than
// RdapBootstrap::MaxFileBytes, or one older than the copy in use, leaves the
// files as they are; the next attempt is made after RetryAfterFailureSecs.
//
// Files (RdapBootstrapFiles): read only when regular files within their cap;
// written as new files renamed into place, never through a link; the folder
// is made 0700. A cache file, state file or the folder that is a link, pipe,
// device or the wrong kind is named in Result::notes and left alone (not
// read, not replaced), and no fetch is made while it is there.
//
// Safe to call from any thread; parsed tables are shared, immutable.
class RdapBootstrapStore
{
public:
    static constexpr qint64 DefaultLifetimeSecs = 24 * 3600;
    static constexpr qint64 MinLifetimeSecs = 3600;
    static constexpr qint64 MaxLifetimeSecs = 7 * 24 * 3600;
    static constexpr qint64 RetryAfterFailureSecs = 10 * 60;
    static constexpr qint64 FutureSkewSecs = 24 * 3600;
    static constexpr qint64 MaxStateBytes = 64 * 1024;

    struct Fetched {
        bool ok = false;
        QByteArray body;
        QString error;      // when not ok
        bool stopped = false; // the user stopped it: no failure to back off from
        QString cacheControl; // the answer's header fields, empty when absent
        QString expires;
    };
    // Fetches one whole URL within the caller's bounds.
    using Fetcher = std::function<Fetched(const QUrl &url)>;

    struct Result {
        std::shared_ptr<const RdapBootstrap> table; // null when no copy parses
        bool fromSnapshot = false; // table is the shipped snapshot
        bool refreshAttempted = false;
        QUrl url;           // what was fetched
        bool refreshed = false; // a new copy was written
        QString problem;    // why a refresh left the files as they were
        QString publication; // of the copy in use
        QStringList notes;  // cache files not used, and why (for the log)
    };

    // The table of one registry, fetched first when the copy is stale and
    // fetch is set and a base address is configured.
    static Result table(RdapBootstrap::Registry registry, const Fetcher &fetch);

    // Base address ending in "/"; empty when fetching is off.
    static QString baseUrl();
    static QString cacheFolder();
    // Folders that may hold the shipped snapshot, in order.
    static QStringList snapshotFolders();
    // When the per-user copy must be fetched again; invalid when unknown
    // (never fetched).
    static QDateTime freshUntil(RdapBootstrap::Registry registry);
    // Lifetime from the answer's Cache-Control / Expires fields, clamped;
    // the default when neither says anything usable.
    static qint64 lifetimeSecs(const QString &cacheControl, const QString &expires, const QDateTime &now);
    // The publication time a copy counts with: its own, or received when it
    // lies more than FutureSkewSecs after that; invalid when it has none.
    static QDateTime effectivePublication(const QString &publication, const QDateTime &received);
    // Forgets the tables kept in memory (tests, after changing files).
    static void clearMemory();
};
