#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

// The facts of one request at a glance: one normalised record built from
// every answer (RDAP and WHOIS, registry and registrar), each fact with the
// answer and line it came from. Values are plain text; a redacted fact has
// no value, only its mark. Absent facts are absent, never empty strings.
namespace facts {

enum class ObjectKind { Unknown, Domain, IpNetwork, AutonomousSystem, Entity, NameServer };

enum class Registration { Unknown, Registered, NotRegistered, RateLimited };

// The keys of the record; keyName() gives each its snake_case name, which is
// also its name in the front end's JSON.
enum class Key {
    // domains
    Domain,              // ACE, lower case
    DomainUnicode,       // only when it differs from the ACE form
    Registrar,
    RegistrarIanaId,
    RegistrarUrl,
    RegistrarAbuseEmail,
    RegistrarAbusePhone,
    RegistrarWhoisServer,
    Created,             // ISO 8601 in UTC: 2028-09-13T07:00:00Z, or 2028-09-13 without a time
    Updated,
    Expires,
    Status,              // many: EPP words (clientTransferProhibited)
    NameServers,         // many: lower case, no trailing dot, no addresses
    Dnssec,              // "signed" or "unsigned"
    RegistrantName,
    RegistrantOrganization,
    RegistrantCountry,   // ISO 3166 alpha-2 where it can be told, else as written
    RegistrantState,
    RegistrantCity,
    RegistrantEmail,
    // networks
    NetworkStart,
    NetworkEnd,
    NetworkCidr,         // many
    NetworkName,
    NetworkHandle,
    NetworkType,
    NetworkParent,
    // autonomous systems
    AsRange,             // "AS64496" or "AS64496-AS64511"
    AsName,
    AsHandle,
    // networks and autonomous systems
    Country,
    HolderOrganization,
    AbuseEmail,
    OriginAs,            // many: "AS64496"
    KeyCount
};

const char *keyName(Key key);
// Keys that hold a list (status, name servers, CIDRs, origin AS).
bool isMultiValued(Key key);
const char *kindName(ObjectKind kind);        // "domain", "ip network", "autonomous system", "entity", "name server"
const char *registrationName(Registration r); // "registered", "not registered", "rate limited", "unknown"

// Where a fact was read.
struct Source {
    QString server;   // host or host:port of a WHOIS/RWHOIS server, RDAP service base, gateway host
    QString url;      // the RDAP URL asked, when the fact came from RDAP
    QString protocol; // "whois", "rwhois", "rdap", "http", "routing"
    QString role;     // "registry", "registrar", or empty when not known
    int line = 0;     // 1-based line of the WHOIS answer; 0 when not a text answer
    QString lineText; // that line as written (trimmed)

    QJsonObject toJson() const;
    bool operator==(const Source &o) const;
};

struct Fact {
    QString value;        // empty when redacted
    bool redacted = false;
    Source source;
};

// A fact the answer states but that could not be read (a date in a form no
// table knows): kept as written, never guessed.
struct Unread {
    Key key = Key::KeyCount;
    QString text;
    Source source;
};

class Record
{
public:
    QString query;
    ObjectKind kind = ObjectKind::Unknown;
    Registration registration = Registration::Unknown;
    QString evidence;      // why the verdict, in words ("the registry answered: No match for ...")
    Source evidenceSource; // the answer that gave the verdict
    QList<Unread> unread;

    bool has(Key key) const { return !facts(key).isEmpty(); }
    // Facts of a key, in the order added (one at most for a single-valued key).
    QList<Fact> facts(Key key) const { return table.value(key); }
    // The value of a single-valued key, or the first of a list; empty when absent or redacted.
    QString value(Key key) const;
    QStringList values(Key key) const;
    bool isRedacted(Key key) const;
    // A single-valued key keeps its first fact unless replace is true; a
    // list key gains the value unless it holds it already (compared case-blind).
    void add(Key key, const Fact &fact, bool replace = false);
    void remove(Key key) { table.remove(key); }
    QList<Key> keys() const { return table.keys(); }
    // No fact at all (a verdict alone does not count).
    bool isEmpty() const { return table.isEmpty(); }

    // {"type":"record","query":…,"object":…,"registration":…,"evidence":…,
    //  <key>: value or [values] for each key with a value, "redacted":[keys],
    //  "unread":[{"key","text","server","line"}], "sources":{<key>: source}}.
    QJsonObject toJson() const;

private:
    QMap<Key, QList<Fact>> table;
};

// ISO 8601 in UTC: "2028-09-13T07:00:00Z" ("…T07:00:00.250Z" keeps no
// fractions: seconds are the finest any registry means).
QString isoUtc(const QDateTime &when);

} // namespace facts
