#pragma once

#include <utility>

#include <QEvent>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

// One MX record as the synopsis keeps it: exchanger host and preference.
struct SynopsisMailServer {
    QString name;
    quint16 priority = 0;
};

// One SRV record: target host, priority, weight and port.
struct SynopsisServer {
    QString name;
    quint16 priority = 0;
    quint16 weight = 0;
    quint16 port = 0;
};

// One line of the routing reply's location, in the reply's order. City,
// region and country as written; latitude and longitude trimmed, and only
// when the pair makes a usable position.
struct SynopsisLocationLine {
    enum Field { City, Region, Country, Latitude, Longitude };
    Field field = City;
    QString value;
};

// What the routing service (and, failing its organisation, the address's
// registry) says about one address. Texts are as the reply wrote them after
// the key's colon; empty when the reply named none.
struct SynopsisAddress {
    QString address;
    QString prefix;
    QString originAsText;
    // The origin AS numbers of originAsText ("AS64500"); empty when unknown.
    QStringList originAs;
    QString organisation;
    QList<SynopsisLocationLine> location;
    // The "Show on Map" address; empty without a usable position.
    QString mapUrl;
    // The routing service asked, host:port; empty when it gave no reply.
    QString routingServer;
};

// Results for one analysed host: what DNS said and every address found.
struct SynopsisHostRecord {
    enum class Dns {
        Found,          // forward or reverse entry
        NoReverseEntry, // an address without one: routing only
        NotResolved,
        TimedOut,
    };
    Dns dns = Dns::NotResolved;
    QString host;
    bool addressQuery = false;
    // Of the forward or reverse entry.
    QString officialName;
    QStringList aliases;
    bool hasIpv4 = false; // forward entry: A records
    bool hasIpv6 = false; // forward entry: AAAA records
    // Not resolved or timed out: the reason, a plain sentence.
    QString message;
    QList<SynopsisAddress> addresses;
    // The address shown; the GUI changes it.
    int addressIndex = 0;
};

// One row of the e-mail (MX) or servers (SRV) table.
struct SynopsisTableRow {
    enum class Lookup { Found, NotFound, TimedOut };
    QString name;
    QString address;
    Lookup lookup = Lookup::Found;
    // Only an address record stands for the exchanger or server.
    bool addressRecordOnly = false;
    quint16 priority = 0; // MX preference or SRV priority
    quint16 weight = 0;
    quint16 port = 0;
};

// The e-mail or servers table: the records found, row i standing for
// entry i of the result's host records.
struct SynopsisTable {
    QString subject; // the e-mail or service address
    QString domain;
    QString analysedHost;
    QList<SynopsisTableRow> rows;
};

// What one synopsis is made from, copied by the GUI thread when it starts a
// generation: the records the request's DNS look-ups found and the host the
// synopsis is about.
struct SynopsisRequest {
    QList<SynopsisMailServer> mxRecords;
    QList<QHostAddress> aRecords;
    QList<SynopsisServer> srvRecords;
    QString emailAddress;
    QString serverAddress;
    QString domain;
    QString analysedHost;
    bool emailMode = false;
    bool serverMode = false;
};

// Everything one generation produces. The worker fills its own value and
// hands it over inside SynopsisReadyEvent; table row i, entry i of
// hostRecords and the links' "idx" value i mean the same listed record.
struct SynopsisResult {
    quint64 generation = 0;
    // Filled in e-mail or server mode.
    SynopsisTable table;
    QList<SynopsisHostRecord> hostRecords;
    // The table row (and host record) analysed.
    int preferredIndex = 0;
    bool shownEmailMode = false;
    bool shownServerMode = false;
    // A proxy carries the other connections; DNS went out directly.
    bool dnsAskedDirectly = false;

    // The query named an address (neither e-mail nor server mode): its
    // routing answer is that address's.
    bool addressQuery() const;
    // That address's origin AS numbers and the routing service that gave
    // them; empty unless addressQuery().
    QStringList queryOriginAs(QString *address = nullptr, QString *server = nullptr) const;
};

// Events the synopsis worker posts to the widget. Each carries the
// generation it belongs to, so the widget can drop those of a run it has
// replaced; texts and results travel inside the event.
class SynopsisMessageEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1050);
    SynopsisMessageEvent(quint64 generation, const QString &text)
        : QEvent(EventType)
        , generation(generation)
        , text(text)
    {
    }
    const quint64 generation;
    const QString text;
};

class SynopsisReadyEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1051);
    explicit SynopsisReadyEvent(SynopsisResult result)
        : QEvent(EventType)
        , result(std::move(result))
    {
    }
    SynopsisResult result;
};

class SynopsisProgressEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1052);
    SynopsisProgressEvent(quint64 generation, const QString &text)
        : QEvent(EventType)
        , generation(generation)
        , text(text)
    {
    }
    const quint64 generation;
    const QString text;
};

// Host choice rules of the synopsis request: the first record with the
// lowest preference; the lowest priority, then the highest weight, then
// the earliest record. -1 for an empty list.
int chooseMailServer(const QList<SynopsisMailServer> &records);
int chooseServer(const QList<SynopsisServer> &records);

// The AS numbers of a routing reply's origin-as text ("64500", "AS64500
// 64501"): "AS" and the number, in order, without repeats; 0 and words
// that are no AS number are left out.
QStringList originAsNumbers(const QString &text);
