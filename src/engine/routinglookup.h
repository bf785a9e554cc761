#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class HostLimiter;
class StopFlag;

// The Prefix WhoIs routing service: what it says about an address (origin
// AS, routed prefix, holder, place), as plain values. One address per
// exchange ("app=ID\nADDRESS\r\n"), or many in one ("begin\n", an address a
// line, "end\n"), whose reply is one block per address, each starting with
// its "IP:" line. Runs in the calling thread; every wait looks at the stop
// flag. Every exchange takes the routing host's turn from the limiter, when
// one is given.
namespace RoutingLookup {

// A single reply is a few hundred bytes; a peer that never stops sending
// must not hold the worker for ever.
constexpr qint64 MaxReplyBytes = 1024 * 1024;
// Addresses asked in one bulk exchange; more take several.
constexpr int MaxBulkAddresses = 500;
// A bulk reply may take this much per address asked, within
// [MaxReplyBytes, MaxBulkReplyBytes].
constexpr qint64 BulkBytesPerAddress = 8 * 1024;
constexpr qint64 MaxBulkReplyBytes = 8 * 1024 * 1024;

// The reply cap of one exchange asking for count addresses.
qint64 replyCap(int count);

// What one address's block says. Values trimmed; absent keys empty.
struct Entry
{
    QString ip;          // the block's IP line; empty in a single reply without one
    QString originAsText; // as written ("64496", "64496 64497")
    QStringList originAs; // "AS64496", ...
    QString prefix;
    QString asPath;
    QString asOrgName;
    QString orgName;
    QString netName;
    QString city, region, country, countryCode;
    QString latitude, longitude;
    // Every "Key: value" line in the reply's order, the key as written.
    QList<QPair<QString, QString>> fields;

    // Some routing value beside the IP line (an error text has none).
    bool hasValues() const
    {
        for (const QString *v : {&originAsText, &prefix, &asPath, &asOrgName, &orgName, &netName, &city, &region,
                                 &country, &countryCode, &latitude, &longitude})
            if (!v->isEmpty())
                return true;
        return false;
    }
};

// One address block's lines (a single reply, or one block of a bulk one).
Entry parseBlock(const QStringList &lines);

// A bulk reply split into blocks at its "IP:" lines; lines before the first
// block (a banner) are dropped. truncated: the reply was cut at the cap, so
// its last block may be partial and is dropped.
QList<Entry> splitBulkReply(const QString &reply, bool truncated = false);

// The AS numbers of an origin-as text ("64500", "AS64500 AS64501",
// "{64500,64501}"), as "AS64500"; AS 0 and what is no number are left out.
QStringList originAsNumbers(const QString &text);

// The form an address is matched by (QHostAddress's); empty for text that
// is no single address (a network, a name).
QString canonicalAddress(const QString &text);

// What the bulk request for these addresses looks like.
QByteArray bulkRequest(const QStringList &addresses);

struct Exchange
{
    int status = 0;       // a LineExchange::Status
    int errorCode = 0;
    QString errorText;
    QStringList lines;    // the reply, split at LF (CRs kept, as the synopsis reads them)
    bool truncated = false;
};

// One exchange of request (a line break is appended) with host:port.
Exchange exchange(const QString &host, quint16 port, const QString &request, const StopFlag *stop,
                  HostLimiter *limiter = nullptr, qint64 maxBytes = MaxReplyBytes);

// One address through the routing server (routingServer()).
struct Single
{
    Exchange exchange;
    QString server; // host:port asked
    Entry entry;
};
Single lookup(const QString &address, const StopFlag *stop, HostLimiter *limiter = nullptr);

// Many addresses through the routing server, MaxBulkAddresses an exchange.
// A reply without any "IP:" block is taken for a service without bulk mode:
// every address is then asked alone. log gets one line for that, and one for
// the first failure; no connection to the server ends the look-up, other
// failures cost only their exchange's addresses. entries: canonicalAddress() -> its block; an address the reply
// has no block for has none.
struct Bulk
{
    QString server;
    QHash<QString, Entry> entries;
    int exchanges = 0;     // connections made
    bool fellBack = false; // asked one at a time
    bool stopped = false;
    bool failed = false;   // some exchange failed (the others' entries stand)
};
Bulk lookupMany(const QStringList &addresses, const StopFlag *stop, HostLimiter *limiter = nullptr,
                const std::function<void(const QString &)> &log = {});
// Against a given server (tests, and the routingServer() form above).
Bulk lookupMany(const QString &host, quint16 port, const QStringList &addresses, const StopFlag *stop,
                HostLimiter *limiter = nullptr, const std::function<void(const QString &)> &log = {});

} // namespace RoutingLookup
