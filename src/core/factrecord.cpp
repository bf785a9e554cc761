/*
 * Names the record's enums and keeps facts in a per-key table that serialises to the front end's
 * JSON. add() is the only way into the table. It keeps at most one fact for a single-valued key
 * and no case-blind duplicates in a list. The readers and toJson() then use the first fact of each
 * key and skip redacted entries inside lists.
 */
#include "core/factrecord.h"

#include <QJsonArray>
#include <QTimeZone>

namespace facts {

namespace {
// Indexed by int(Key), so the order must match the enum exactly; the static_assert below catches a
// wrong count but not a reordering.
const char *const keyNames[] = {
    "domain", "domain_unicode", "registrar", "registrar_iana_id", "registrar_url", "registrar_abuse_email",
    "registrar_abuse_phone", "registrar_whois_server", "created", "updated", "expires", "status", "name_servers",
    "dnssec", "registrant_name", "registrant_organization", "registrant_country", "registrant_state",
    "registrant_city", "registrant_email", "network_start", "network_end", "network_cidr", "network_name",
    "network_handle", "network_type", "network_parent", "as_range", "as_name", "as_handle", "country",
    "holder_organization", "abuse_email", "origin_as",
};
static_assert(sizeof(keyNames) / sizeof(keyNames[0]) == int(Key::KeyCount), "a name for every key");
} // namespace

const char *keyName(Key key)
{
    const int i = int(key);
    return i >= 0 && i < int(Key::KeyCount) ? keyNames[i] : "";
}

bool isMultiValued(Key key)
{
    return key == Key::Status || key == Key::NameServers || key == Key::NetworkCidr || key == Key::OriginAs;
}

const char *kindName(ObjectKind kind)
{
    // With no default label, Unknown and any value outside the enum fall through to the return
    // below.
    switch (kind) {
    case ObjectKind::Domain: return "domain";
    case ObjectKind::IpNetwork: return "ip network";
    case ObjectKind::AutonomousSystem: return "autonomous system";
    case ObjectKind::Entity: return "entity";
    case ObjectKind::NameServer: return "name server";
    case ObjectKind::Unknown: break;
    }
    return "unknown";
}

const char *registrationName(Registration r)
{
    switch (r) {
    case Registration::Registered: return "registered";
    case Registration::NotRegistered: return "not registered";
    case Registration::RateLimited: return "rate limited";
    case Registration::Unknown: break;
    }
    return "unknown";
}

QJsonObject Source::toJson() const
{
    QJsonObject o;
    if (!server.isEmpty())
        o.insert(QStringLiteral("server"), server);
    if (!url.isEmpty())
        o.insert(QStringLiteral("url"), url);
    if (!protocol.isEmpty())
        o.insert(QStringLiteral("protocol"), protocol);
    if (!role.isEmpty())
        o.insert(QStringLiteral("role"), role);
    // A line of 0 means the fact came from no text answer, so it is left out. lineText is never
    // written to JSON, though operator== compares it.
    if (line > 0)
        o.insert(QStringLiteral("line"), line);
    return o;
}

bool Source::operator==(const Source &o) const
{
    return server == o.server && url == o.url && protocol == o.protocol && role == o.role && line == o.line
        && lineText == o.lineText;
}

QString Record::value(Key key) const
{
    const auto list = table.value(key);
    return list.isEmpty() ? QString() : list.first().value;
}

QStringList Record::values(Key key) const
{
    QStringList out;
    for (const Fact &f : table.value(key))
        if (!f.redacted)
            out << f.value;
    return out;
}

bool Record::isRedacted(Key key) const
{
    const auto list = table.value(key);
    return !list.isEmpty() && list.first().redacted;
}

void Record::add(Key key, const Fact &fact, bool replace)
{
    // A fact that is neither redacted nor valued is dropped, so absent keys stay absent rather
    // than empty.
    if (!fact.redacted && fact.value.isEmpty())
        return;
    QList<Fact> &list = table[key];
    if (!isMultiValued(key)) {
        if (list.isEmpty())
            list.append(fact);
        else if (replace)
            list.first() = fact;
        return;
    }
    // For a list, replace clears earlier entries so the new fact becomes the only one.
    if (replace)
        list.clear();
    // A duplicate has the same redacted mark and the same value ignoring case: "NS1.EXAMPLE.COM"
    // after "ns1.example.com" is not added.
    for (const Fact &f : list)
        if (f.redacted == fact.redacted && f.value.compare(fact.value, Qt::CaseInsensitive) == 0)
            return;
    list.append(fact);
}

QJsonObject Record::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("record"));
    o.insert(QStringLiteral("query"), query);
    o.insert(QStringLiteral("object"), QString::fromLatin1(kindName(kind)));
    o.insert(QStringLiteral("registration"), QString::fromLatin1(registrationName(registration)));
    if (!evidence.isEmpty())
        o.insert(QStringLiteral("evidence"), evidence);
    QJsonArray redacted;
    QJsonObject sources;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.value().isEmpty())
            continue;
        const QString name = QString::fromLatin1(keyName(it.key()));
        // The source written for a key is its first fact's, even for a list.
        sources.insert(name, it.value().first().source.toJson());
        // A redacted first fact lists the key under "redacted" only, and any later unredacted
        // values of that list are not written.
        if (it.value().first().redacted) {
            redacted.append(name);
            continue;
        }
        if (isMultiValued(it.key())) {
            QJsonArray list;
            for (const Fact &f : it.value())
                if (!f.redacted)
                    list.append(f.value);
            o.insert(name, list);
        } else {
            o.insert(name, it.value().first().value);
        }
    }
    if (!redacted.isEmpty())
        o.insert(QStringLiteral("redacted"), redacted);
    if (!unread.isEmpty()) {
        QJsonArray list;
        for (const Unread &u : unread) {
            QJsonObject e = u.source.toJson();
            e.insert(QStringLiteral("key"), QString::fromLatin1(keyName(u.key)));
            e.insert(QStringLiteral("text"), u.text);
            list.append(e);
        }
        o.insert(QStringLiteral("unread"), list);
    }
    if (!sources.isEmpty())
        o.insert(QStringLiteral("sources"), sources);
    return o;
}

QString isoUtc(const QDateTime &when)
{
    // Converts to UTC before formatting, and the format drops milliseconds: 10:00:00.250 at +01:00
    // becomes 09:00:00Z.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace facts
