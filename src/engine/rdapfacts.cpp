/*
 * Turns one RDAP JSON answer into a facts Record. readRdapAnswer() separates error objects from
 * real answers, reads events and status for every object class, and then hands the object to the
 * reader for its class (domain or nameserver, network, autnum, entity). Every reader adds facts
 * through a Reader that ties each fact to its Source and turns placeholder text into redacted
 * facts. RFC 9537 redactions are applied last, after all values are read. Each string passes
 * through clean(), every list is cut at MaxListEntries, and abuse searches stop at MaxEntityDepth.
 */
#include "engine/rdapfacts.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

#include "core/factcountries.h"
#include "core/factplaceholders.h"
#include "engine/rdapjson.h"

namespace facts {

namespace {

// The largest 32-bit unsigned number. It bounds both AS numbers and registrar IANA IDs.
constexpr qint64 MaxAsNumber = 4294967295LL;
// Entities nest (registrar > abuse, organisation > contacts); real answers
// go three deep at most. Bounds keep a hostile answer cheap.
constexpr int MaxEntityDepth = 4;
// The cap on entries read from any one list (events, status, jCard properties, CIDRs, origin ASes,
// nameservers, redactions).
constexpr int MaxListEntries = 1000;

QString clean(const QString &text)
{
    QString out = text;
    // Controls and line or paragraph separators become spaces, and simplified() then collapses
    // runs and trims: "a\r\n b" becomes "a b".
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return out.simplified();
}

QString str(const QJsonObject &o, QLatin1String key)
{
    // Any value that is not a string (a number, null, an object) gives an empty string, which
    // put() drops.
    const QJsonValue v = o.value(key);
    if (v.isString())
        return clean(v.toString());
    return QString();
}

// An integer within [0, max] written as a JSON number or as digits.
QString integer(const QJsonValue &v, qint64 max)
{
    // Digits in a string or a JSON number both give the same text: "146" and 146 yield "146".
    // Values above max or unparsable strings give an empty string.
    if (v.isString()) {
        bool ok = false;
        const qulonglong n = v.toString().trimmed().toULongLong(&ok);
        return ok && n <= qulonglong(max) ? QString::number(n) : QString();
    }
    if (!v.isDouble())
        return QString();
    const double d = v.toDouble();
    // A number must be non-negative, within max and whole, so 146.5 and -1 give an empty string.
    return d >= 0 && d <= double(max) && d == double(qint64(d)) ? QString::number(qint64(d)) : QString();
}

QStringList lowerList(const QJsonValue &v)
{
    QStringList out;
    // A single string is read as a one-element list. toArray() on a string is empty, so the loop
    // adds nothing more for it.
    if (v.isString())
        out << v.toString().trimmed().toLower();
    for (const QJsonValue &e : v.toArray())
        if (e.isString())
            out << e.toString().trimmed().toLower();
    return out;
}

bool hasRole(const QJsonObject &entity, QLatin1String role)
{
    return lowerList(entity.value(QLatin1String("roles"))).contains(role);
}

// Strings of a jCard value: a string, or an array of strings and arrays.
QStringList texts(const QJsonValue &v)
{
    QStringList out;
    // Nested arrays are flattened depth-first, and strings that are empty after clean() are
    // dropped.
    if (v.isString()) {
        const QString s = clean(v.toString());
        if (!s.isEmpty())
            out << s;
    } else if (v.isArray()) {
        for (const QJsonValue &e : v.toArray())
            out << texts(e);
    }
    return out;
}

// The first value found for each property is kept. hasAddress marks that the first adr property
// has been read.
struct Card {
    QString fn, org, email, phone, url;
    QString city, state, country;
    bool hasAddress = false;
};

QString lastLine(const QString &label)
{
    // CR and LF runs split the label and empty lines are skipped, so a trailing newline does not
    // hide the last line.
    const QStringList lines = label.split(QRegularExpression(QStringLiteral("[\\r\\n]+")), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : clean(lines.last());
}

Card readCard(const QJsonObject &entity)
{
    Card c;
    // A jCard is ["vcard", [properties]]. Each property is [name, parameters, type, value], so a
    // property with fewer than four elements cannot carry a value and is skipped.
    const QJsonArray vcard = entity.value(QLatin1String("vcardArray")).toArray();
    const QJsonArray props = vcard.size() > 1 ? vcard.at(1).toArray() : QJsonArray();
    int seen = 0;
    for (const QJsonValue &pv : props) {
        if (++seen > MaxListEntries)
            break;
        const QJsonArray p = pv.toArray();
        if (p.size() < 4)
            continue;
        const QString name = p.at(0).toString().toLower();
        const QJsonObject params = p.at(1).toObject();
        const QJsonValue value = p.at(3);
        if (name == QLatin1String("fn")) {
            if (c.fn.isEmpty())
                c.fn = texts(value).join(QLatin1Char(' '));
        } else if (name == QLatin1String("org")) {
            // Organisation name first, then its units.
            if (c.org.isEmpty())
                c.org = texts(value).value(0);
        } else if (name == QLatin1String("email")) {
            QString e = texts(value).value(0);
            if (e.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
                e = e.mid(7);
            if (c.email.isEmpty())
                c.email = e;
        } else if (name == QLatin1String("tel")) {
            QString t = texts(value).value(0);
            if (t.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                t = t.mid(4);
            const QStringList types = lowerList(params.value(QLatin1String("type")));
            // Voice before fax: a fax number is no phone to call.
            if (types.contains(QLatin1String("fax")))
                continue;
            if (c.phone.isEmpty())
                c.phone = t;
        } else if (name == QLatin1String("url")) {
            if (c.url.isEmpty())
                c.url = texts(value).value(0);
        } else if (name == QLatin1String("adr") && !c.hasAddress) {
            c.hasAddress = true;
            const QJsonArray parts = value.toArray();
            auto part = [&](int i) { return texts(parts.at(i)).join(QStringLiteral(", ")); };
            // The adr value is the jCard structured address, with locality at index 3, region at
            // index 4 and country name at index 6. A text value leaves all three empty.
            if (value.isArray()) {
                c.city = part(3);
                c.state = part(4);
                c.country = part(6);
            }
            // The cc parameter replaces any country name read from the parts.
            const QString cc = params.value(QLatin1String("cc")).toString().trimmed();
            if (!cc.isEmpty())
                c.country = cc;
            if (c.country.isEmpty()) {
                // A label (or a text value) holds the address as written;
                // its last line is the country when it names one.
                const QString label = params.contains(QLatin1String("label"))
                                          ? params.value(QLatin1String("label")).toString()
                                          : (value.isString() ? value.toString() : QString());
                const QString last = lastLine(label);
                // The label's last line is kept only when countryCode() recognises it, so a postal
                // code or street on that line is ignored.
                if (!countryCode(last).isEmpty())
                    c.country = last;
            }
        }
    }
    return c;
}

// An entity marked redacted by a remark, as registries wrote before RFC
// 9537 ("REDACTED FOR PRIVACY" titles, "object redacted due to
// authorization" types).
bool redactedByRemark(const QJsonObject &entity)
{
    for (const QJsonValue &v : entity.value(QLatin1String("remarks")).toArray()) {
        const QJsonObject r = v.toObject();
        // Title and type are searched together, case-blind, so "REDACTED FOR PRIVACY" in either
        // one marks the entity.
        const QString text = r.value(QLatin1String("title")).toString() + QLatin1Char(' ')
                             + r.value(QLatin1String("type")).toString();
        if (text.contains(QLatin1String("redacted"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

class Reader
{
public:
    // Binds the record being filled and the answer's source, so that every fact added carries that
    // source.
    Reader(Record &record, const Source &src) : r(record), src(src) { }

    void put(Key key, const QString &value)
    {
        const QString v = clean(value);
        // Text that is empty after cleaning adds no fact at all.
        if (v.isEmpty())
            return;
        Fact f;
        f.source = src;
        // A placeholder such as a privacy text becomes a redacted fact with no value, rather than
        // a value.
        if (isPlaceholder(v))
            f.redacted = true;
        else
            f.value = v;
        r.add(key, f);
    }

    void markRedacted(Key key)
    {
        Fact f;
        f.redacted = true;
        f.source = src;
        r.add(key, f, true);
    }

    // A contact's facts; a key the contact leaves out stays absent unless a
    // remark says the contact was redacted.
    void putCard(const Card &c, Key name, Key org, Key email, Key country, Key state, Key city, bool remarkRedacted)
    {
        put(name, c.fn);
        put(org, c.org);
        put(email, c.email);
        if (!c.country.isEmpty()) {
            const QString code = countryCode(c.country);
            // The country is stored as its code when countryCode() recognises it, and as written
            // otherwise.
            put(country, code.isEmpty() ? c.country : code);
        }
        put(state, c.state);
        put(city, c.city);
        if (remarkRedacted) {
            // What privacy rules withhold of a registrant: name, city,
            // e-mail (organisation, state and country stay public).
            for (Key k : {name, city, email})
                if (!r.has(k))
                    markRedacted(k);
        }
    }

    Record &r;
    const Source &src;
};

QString lowerName(const QString &name)
{
    // Lower case with any trailing dots removed: "NS1.Example.COM." becomes "ns1.example.com".
    QString n = clean(name).toLower();
    while (n.endsWith(QLatin1Char('.')))
        n.chop(1);
    return n;
}

ObjectKind kindOf(const QString &cls)
{
    // objectClassName is compared trimmed and case-blind. An unknown class gives Unknown, for
    // which only events, status and redactions are read.
    const QString c = cls.trimmed().toLower();
    if (c == QLatin1String("domain"))
        return ObjectKind::Domain;
    if (c == QLatin1String("ip network"))
        return ObjectKind::IpNetwork;
    if (c == QLatin1String("autnum"))
        return ObjectKind::AutonomousSystem;
    if (c == QLatin1String("entity"))
        return ObjectKind::Entity;
    if (c == QLatin1String("nameserver"))
        return ObjectKind::NameServer;
    return ObjectKind::Unknown;
}

void readEvents(Reader &rd, const QJsonObject &o)
{
    // A registrar expiration is held aside here and used only when no registry expiration fact
    // exists once the loop ends.
    QString registrarExpiration;
    Source registrarExpirationSource;
    int seen = 0;
    for (const QJsonValue &v : o.value(QLatin1String("events")).toArray()) {
        if (++seen > MaxListEntries)
            break;
        const QJsonObject e = v.toObject();
        const QString action = str(e, QLatin1String("eventAction")).toLower();
        Key key;
        if (action == QLatin1String("registration"))
            key = Key::Created;
        else if (action == QLatin1String("last changed"))
            key = Key::Updated;
        else if (action == QLatin1String("expiration"))
            key = Key::Expires;
        else if (action == QLatin1String("registrar expiration"))
            key = Key::KeyCount; // used when the registry's expiration is absent
        else
            continue;
        const QString text = str(e, QLatin1String("eventDate"));
        if (text.isEmpty())
            continue;
        const QString date = rdapDate(text);
        // A date rdapDate() cannot read is kept as unread text under its key, with a registrar
        // expiration recorded as Expires.
        if (date.isEmpty()) {
            rd.r.unread.append(Unread{key == Key::KeyCount ? Key::Expires : key, text, rd.src});
            continue;
        }
        if (key == Key::KeyCount) {
            // Only the first readable registrar expiration is kept.
            if (registrarExpiration.isEmpty())
                registrarExpiration = date;
            continue;
        }
        rd.put(key, date);
    }
    // An answer whose only expiry event is the registrar's still gets an Expires fact, carrying
    // that date.
    if (!rd.r.has(Key::Expires) && !registrarExpiration.isEmpty())
        rd.put(Key::Expires, registrarExpiration);
}

void readStatus(Reader &rd, const QJsonObject &o)
{
    int seen = 0;
    const QJsonValue status = o.value(QLatin1String("status"));
    // status may be a single string or an array. Each entry goes through eppStatus(), and empty
    // results are dropped by put().
    const QJsonArray list = status.isString() ? QJsonArray{status} : status.toArray();
    for (const QJsonValue &v : list) {
        if (++seen > MaxListEntries)
            break;
        rd.put(Key::Status, eppStatus(v.toString()));
    }
}

QString registrarName(const Card &c)
{
    // The registrar's name is fn, or org when fn is empty.
    return c.fn.isEmpty() ? c.org : c.fn;
}

QString ianaId(const QJsonObject &entity)
{
    for (const QJsonValue &v : entity.value(QLatin1String("publicIds")).toArray()) {
        const QJsonObject id = v.toObject();
        // The first publicId whose type mentions IANA (any case) and whose identifier is a whole
        // number within 32 bits wins.
        if (id.value(QLatin1String("type")).toString().contains(QLatin1String("IANA"), Qt::CaseInsensitive)) {
            const QString n = integer(id.value(QLatin1String("identifier")), MaxAsNumber);
            if (!n.isEmpty())
                return n;
        }
    }
    // gTLD registries give the registrar's IANA ID as its handle.
    return integer(entity.value(QLatin1String("handle")), MaxAsNumber);
}

// Abuse entities at any depth under an entity list (not under a registrar,
// whose abuse contact is the registrar's).
QJsonObject findAbuse(const QJsonArray &entities, int depth)
{
    // Checks every entity at this level before descending, so a shallow abuse contact wins over a
    // deeper one. Recursion ends beyond MaxEntityDepth.
    if (depth > MaxEntityDepth)
        return QJsonObject();
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        if (hasRole(e, QLatin1String("abuse")))
            return e;
    }
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        // Registrar subtrees are skipped: their abuse contact belongs to the registrar and is read
        // by readRegistrar().
        if (hasRole(e, QLatin1String("registrar")))
            continue;
        const QJsonObject found = findAbuse(e.value(QLatin1String("entities")).toArray(), depth + 1);
        if (!found.isEmpty())
            return found;
    }
    return QJsonObject();
}

void readRegistrar(Reader &rd, const QJsonObject &e)
{
    const Card c = readCard(e);
    rd.put(Key::Registrar, registrarName(c));
    rd.put(Key::RegistrarIanaId, ianaId(e));
    rd.put(Key::RegistrarUrl, c.url);
    // Only the registrar's first abuse sub-entity is read, and only at the level directly under
    // the registrar.
    for (const QJsonValue &sv : e.value(QLatin1String("entities")).toArray()) {
        const QJsonObject sub = sv.toObject();
        if (!hasRole(sub, QLatin1String("abuse")))
            continue;
        const Card a = readCard(sub);
        rd.put(Key::RegistrarAbuseEmail, a.email);
        rd.put(Key::RegistrarAbusePhone, a.phone);
        break;
    }
}

void readDomainEntities(Reader &rd, const QJsonArray &entities)
{
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        // The has() check keeps only the first registrar entity. The loop still runs over the
        // whole list.
        if (hasRole(e, QLatin1String("registrar")) && !rd.r.has(Key::Registrar))
            readRegistrar(rd, e);
    }
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        // Only the first registrant is read. Its remarks decide whether missing name, city and
        // e-mail are marked redacted.
        if (!hasRole(e, QLatin1String("registrant")))
            continue;
        rd.putCard(readCard(e), Key::RegistrantName, Key::RegistrantOrganization, Key::RegistrantEmail,
                   Key::RegistrantCountry, Key::RegistrantState, Key::RegistrantCity, redactedByRemark(e));
        break;
    }
}

void readHolderAndAbuse(Reader &rd, const QJsonArray &entities)
{
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        if (!hasRole(e, QLatin1String("registrant")))
            continue;
        const Card c = readCard(e);
        // The holder is the registrant's organisation, or its full name when org is empty.
        rd.put(Key::HolderOrganization, c.org.isEmpty() ? c.fn : c.org);
        break;
    }
    // The abuse contact may sit at any depth under the object's entities, registrar subtrees
    // excepted.
    const QJsonObject abuse = findAbuse(entities, 0);
    if (!abuse.isEmpty())
        rd.put(Key::AbuseEmail, readCard(abuse).email);
}

// The blocks of an address range, for answers without cidr0_cidrs; empty
// for a range of more than 32 blocks (nobody writes such a network as CIDR).
QStringList cidrsOf(const QString &startText, const QString &endText)
{
    using u128 = unsigned __int128;
    // Both ends must parse and be of the same family; otherwise there are no blocks.
    const QHostAddress start(startText), end(endText);
    if (start.isNull() || end.isNull() || start.protocol() != end.protocol())
        return {};
    const bool v4 = start.protocol() == QAbstractSocket::IPv4Protocol;
    const int bits = v4 ? 32 : 128;
    // Addresses are handled as unsigned 128-bit integers, so one loop serves IPv4 (32 bits) and
    // IPv6.
    auto number = [&](const QHostAddress &a) {
        if (v4)
            return u128(a.toIPv4Address());
        const Q_IPV6ADDR x = a.toIPv6Address();
        u128 n = 0;
        for (int i = 0; i < 16; ++i)
            n = (n << 8) | x[i];
        return n;
    };
    auto address = [&](u128 n) {
        if (v4)
            return QHostAddress(quint32(n));
        Q_IPV6ADDR x;
        for (int i = 15; i >= 0; --i, n >>= 8)
            x[i] = quint8(n & 0xff);
        return QHostAddress(x);
    };
    u128 lo = number(start);
    const u128 hi = number(end);
    // A range whose start lies after its end gives no blocks.
    if (lo > hi)
        return {};
    QStringList out;
    while (out.size() < 32) {
        // The largest block aligned at lo that ends within hi.
        int host = 0;
        while (host < bits) {
            const int next = host + 1;
            // A shift by 128 is undefined for a 128-bit type, so the all-ones mask for the whole
            // IPv6 space is written out.
            const u128 mask = next == 128 ? ~u128(0) : (u128(1) << next) - 1;
            // The block grows one bit at a time while lo stays aligned to it and the block's end
            // stays within hi.
            if ((lo & mask) != 0 || (lo | mask) > hi)
                break;
            host = next;
        }
        out << address(lo).toString() + QLatin1Char('/') + QString::number(bits - host);
        // last is the final address of the block just emitted. Reaching hi ends the split, and the
        // all-ones case again avoids a 128-bit shift.
        const u128 last = host == 128 ? ~u128(0) : lo | ((u128(1) << host) - 1);
        if (last >= hi)
            return out;
        lo = last + 1;
    }
    // A range that needs more than 32 blocks gives none at all.
    return {};
}

void readNetwork(Reader &rd, const QJsonObject &o)
{
    const QString start = str(o, QLatin1String("startAddress"));
    const QString end = str(o, QLatin1String("endAddress"));
    // Addresses in their usual form (IPv6 lower case and shortened).
    auto address = [](const QString &text) {
        const QHostAddress a(text);
        // Text that does not parse as an address is kept as written.
        return a.isNull() ? text : a.toString();
    };
    rd.put(Key::NetworkStart, address(start));
    rd.put(Key::NetworkEnd, address(end));
    int seen = 0;
    for (const QJsonValue &v : o.value(QLatin1String("cidr0_cidrs")).toArray()) {
        if (++seen > MaxListEntries)
            break;
        const QJsonObject c = v.toObject();
        // The family is chosen by the presence of v4prefix; otherwise v6prefix is read. length
        // must be a whole number within 32 or 128 to count.
        const bool v4 = c.contains(QLatin1String("v4prefix"));
        const QString prefix = str(c, QLatin1String(v4 ? "v4prefix" : "v6prefix"));
        const QString length = integer(c.value(QLatin1String("length")), v4 ? 32 : 128);
        if (!prefix.isEmpty() && !length.isEmpty())
            rd.put(Key::NetworkCidr, prefix.toLower() + QLatin1Char('/') + length);
    }
    // Blocks are computed from the start and end only when cidr0_cidrs yielded none.
    if (!rd.r.has(Key::NetworkCidr))
        for (const QString &c : cidrsOf(start, end))
            rd.put(Key::NetworkCidr, c);
    rd.put(Key::NetworkName, str(o, QLatin1String("name")));
    rd.put(Key::NetworkHandle, str(o, QLatin1String("handle")));
    rd.put(Key::NetworkType, str(o, QLatin1String("type")));
    rd.put(Key::NetworkParent, str(o, QLatin1String("parentHandle")));
    const QString country = str(o, QLatin1String("country"));
    const QString code = countryCode(country);
    rd.put(Key::Country, code.isEmpty() ? country : code);
    seen = 0;
    // The list of origin AS numbers from the arin_originas0 extension. Each valid number is stored
    // with an "AS" prefix.
    for (const QJsonValue &v : o.value(QLatin1String("arin_originas0_originautnums")).toArray()) {
        if (++seen > MaxListEntries)
            break;
        const QString as = integer(v, MaxAsNumber);
        if (!as.isEmpty())
            rd.put(Key::OriginAs, QStringLiteral("AS") + as);
    }
    readHolderAndAbuse(rd, o.value(QLatin1String("entities")).toArray());
}

void readAutnum(Reader &rd, const QJsonObject &o)
{
    const QString start = integer(o.value(QLatin1String("startAutnum")), MaxAsNumber);
    const QString end = integer(o.value(QLatin1String("endAutnum")), MaxAsNumber);
    // A range is written "AS64496-AS64511". A single AS is written alone when the end is missing
    // or equals the start.
    if (!start.isEmpty())
        rd.put(Key::AsRange, QStringLiteral("AS") + start
                                 + (end.isEmpty() || end == start ? QString() : QStringLiteral("-AS") + end));
    rd.put(Key::AsName, str(o, QLatin1String("name")));
    rd.put(Key::AsHandle, str(o, QLatin1String("handle")));
    const QString country = str(o, QLatin1String("country"));
    const QString code = countryCode(country);
    rd.put(Key::Country, code.isEmpty() ? country : code);
    readHolderAndAbuse(rd, o.value(QLatin1String("entities")).toArray());
}

// An entity asked for itself: who it is, where, and its abuse mailbox; a
// registrar's entity gives the registrar's facts.
void readEntity(Reader &rd, const QJsonObject &o)
{
    // An entity with the registrar role is read only as a registrar; holder and abuse facts are
    // not read for it.
    if (hasRole(o, QLatin1String("registrar"))) {
        readRegistrar(rd, o);
        return;
    }
    const Card c = readCard(o);
    rd.put(Key::HolderOrganization, c.org.isEmpty() ? c.fn : c.org);
    if (!c.country.isEmpty()) {
        const QString code = countryCode(c.country);
        rd.put(Key::Country, code.isEmpty() ? c.country : code);
    }
    // When the entity itself has the abuse role, its e-mail is added first. A nested abuse
    // entity's e-mail is then added as well.
    if (hasRole(o, QLatin1String("abuse")))
        rd.put(Key::AbuseEmail, c.email);
    const QJsonObject abuse = findAbuse(o.value(QLatin1String("entities")).toArray(), 0);
    if (!abuse.isEmpty())
        rd.put(Key::AbuseEmail, readCard(abuse).email);
}

// ---- RFC 9537 -----------------------------------------------------------

// Registered redaction names (as the gTLD profile writes them, case-blind).
Key keyOfRedactedName(const QString &name)
{
    static const struct {
        const char *name;
        Key key;
    } names[] = {
        {"registrant name", Key::RegistrantName},
        {"registrant organization", Key::RegistrantOrganization},
        {"registrant organisation", Key::RegistrantOrganization},
        {"registrant email", Key::RegistrantEmail},
        {"registrant e-mail", Key::RegistrantEmail},
        {"registrant city", Key::RegistrantCity},
        {"registrant state/province", Key::RegistrantState},
        {"registrant state", Key::RegistrantState},
        {"registrant province", Key::RegistrantState},
        {"registrant country", Key::RegistrantCountry},
        {"registrant country code", Key::RegistrantCountry},
    };
    // Names are matched after collapsing white space and lower-casing, so "Registrant  Email"
    // matches. No match returns KeyCount as a "none" marker.
    const QString n = name.simplified().toLower();
    for (const auto &row : names)
        if (n == QLatin1String(row.name))
            return row.key;
    return Key::KeyCount;
}

// A JSONPath into the registrant's jCard: the filter names the registrant
// role, the property is fn, org, email or adr (city, region, country by
// their place). A path to the whole registrant entity names all of them.
QList<Key> keysOfRedactedPath(const QString &path)
{
    const QString p = path.toLower();
    static const QRegularExpression registrantFilter(QStringLiteral("roles[^)]*['\"]registrant['\"]"));
    // Only paths whose filter names the registrant role inside a roles test are understood. Any
    // other path marks nothing.
    if (!p.contains(registrantFilter))
        return {};
    static const QRegularExpression property(QStringLiteral("@\\[0\\]\\s*==\\s*['\"]([a-z]+)['\"]"));
    const QRegularExpressionMatch m = property.match(p);
    // No property filter: a path that still reaches into vcardArray is not understood and marks
    // nothing. A path without it names the whole registrant entity, so all six keys are marked.
    if (!m.hasMatch()) {
        if (p.contains(QLatin1String("vcardarray")))
            return {};
        return {Key::RegistrantName, Key::RegistrantOrganization, Key::RegistrantEmail, Key::RegistrantCity,
                Key::RegistrantState, Key::RegistrantCountry};
    }
    const QString prop = m.captured(1);
    if (prop == QLatin1String("fn"))
        return {Key::RegistrantName};
    if (prop == QLatin1String("org"))
        return {Key::RegistrantOrganization};
    if (prop == QLatin1String("email"))
        return {Key::RegistrantEmail};
    if (prop == QLatin1String("adr")) {
        // The part index is read after the adr filter: "...=='adr')][3][3]" gives the city, [3][4]
        // the region and [3][6] the country. Other indexes mark nothing.
        static const QRegularExpression part(QStringLiteral("\\]\\s*\\[\\s*3\\s*\\]\\s*\\[\\s*(\\d)\\s*\\]"));
        const QRegularExpressionMatch pm = part.match(p, m.capturedEnd());
        if (!pm.hasMatch())
            return {Key::RegistrantCity, Key::RegistrantState, Key::RegistrantCountry};
        switch (pm.captured(1).toInt()) {
        case 3: return {Key::RegistrantCity};
        case 4: return {Key::RegistrantState};
        case 6: return {Key::RegistrantCountry};
        default: return {};
        }
    }
    return {};
}

void applyRedactions(Reader &rd, const QJsonObject &o)
{
    int seen = 0;
    for (const QJsonValue &v : o.value(QLatin1String("redacted")).toArray()) {
        if (++seen > MaxListEntries)
            break;
        const QJsonObject entry = v.toObject();
        const QJsonObject name = entry.value(QLatin1String("name")).toObject();
        QList<Key> keys;
        // The name's type and description are tried first. Paths are read only when neither
        // matched, so a named entry is never widened by its path.
        for (const char *field : {"type", "description"}) {
            const Key k = keyOfRedactedName(name.value(QLatin1String(field)).toString());
            if (k != Key::KeyCount && !keys.contains(k))
                keys << k;
        }
        if (keys.isEmpty())
            for (const char *field : {"prePath", "postPath", "replacementPath"})
                for (Key k : keysOfRedactedPath(entry.value(QLatin1String(field)).toString()))
                    if (!keys.contains(k))
                        keys << k;
        for (Key k : keys)
            rd.markRedacted(k);
    }
}

QString describeError(const QJsonObject &o)
{
    // The title and the description lines are joined by ": " when both exist; either alone is
    // returned as it is.
    QString text = str(o, QLatin1String("title"));
    const QStringList description = texts(o.value(QLatin1String("description")));
    if (!description.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(": ")) + description.join(QLatin1Char(' '));
    return text;
}

QString where(const Source &src)
{
    return src.server.isEmpty() ? QStringLiteral("the RDAP service") : src.server;
}

} // namespace

QString rdapDate(const QString &input)
{
    QString t = input.trimmed();
    // Accepts a date alone, or a date with a T or a space, optional seconds, a fraction (dropped),
    // and a zone of Z, ±hh, ±hhmm, ±hh:mm, UTC or GMT.
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})(?:[Tt ](\\d{2}):(\\d{2})(?::(\\d{2}))?(?:[.,]\\d+)?"
        "\\s*([Zz]|[+-]\\d{2}(?::?\\d{2})?|UTC|GMT)?)?$"));
    const QRegularExpressionMatch m = form.match(t);
    if (!m.hasMatch())
        return QString();
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Checks the calendar, so a 30th of February is refused even though the pattern matches it.
    if (!date.isValid())
        return QString();
    if (m.captured(4).isEmpty())
        return date.toString(Qt::ISODate);
    const int h = m.captured(4).toInt(), mi = m.captured(5).toInt(), s = m.captured(6).toInt();
    // 24:00:00 is the end of the day in RFC 3339's grammar; nobody writes it.
    const QTime time(h, mi, s);
    // QTime refuses an hour of 24 or a second of 60, so such a date gives an empty result.
    if (!time.isValid())
        return QString();
    int offset = 0;
    const QString zone = m.captured(7);
    if (zone.startsWith(QLatin1Char('+')) || zone.startsWith(QLatin1Char('-'))) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        // "+0530" and "+05:30" both give 5 and 30, an offset of 19800 s; "-08" gives -28800 s.
        const int oh = digits.left(2).toInt(), om = digits.size() > 2 ? digits.mid(2).toInt() : 0;
        if (oh > 23 || om > 59)
            return QString();
        offset = (oh * 3600 + om * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    // No offset: RDAP's dates are UTC, and servers that leave the "Z" out
    // mean it.
    return isoUtc(QDateTime(date, time, Qt::OffsetFromUTC, offset));
}

QString eppStatus(const QString &rdapStatus)
{
    QString s = clean(rdapStatus);
    // "clientTransferProhibited https://icann.org/epp#clientTransferProhibited"
    static const QRegularExpression url(QStringLiteral("\\s*\\(?\\s*https?://\\S*\\s*\\)?\\s*$"),
                                        QRegularExpression::CaseInsensitiveOption);
    // A trailing URL, in parentheses or not, is removed before matching, leaving only the status
    // words.
    s.remove(url);
    s = s.trimmed();
    if (s.isEmpty())
        return s;
    const QString lower = s.toLower();
    static const struct {
        const char *rdap;
        const char *epp;
    } pairs[] = {
        {"add period", "addPeriod"},
        {"auto renew period", "autoRenewPeriod"},
        {"client delete prohibited", "clientDeleteProhibited"},
        {"client hold", "clientHold"},
        {"client renew prohibited", "clientRenewProhibited"},
        {"client transfer prohibited", "clientTransferProhibited"},
        {"client update prohibited", "clientUpdateProhibited"},
        {"inactive", "inactive"},
        {"associated", "linked"},
        {"pending create", "pendingCreate"},
        {"pending delete", "pendingDelete"},
        {"pending renew", "pendingRenew"},
        {"pending restore", "pendingRestore"},
        {"pending transfer", "pendingTransfer"},
        {"pending update", "pendingUpdate"},
        {"redemption period", "redemptionPeriod"},
        {"renew period", "renewPeriod"},
        {"server delete prohibited", "serverDeleteProhibited"},
        {"server renew prohibited", "serverRenewProhibited"},
        {"server transfer prohibited", "serverTransferProhibited"},
        {"server update prohibited", "serverUpdateProhibited"},
        {"server hold", "serverHold"},
        {"transfer period", "transferPeriod"},
    };
    // RDAP phrases are matched case-blind against the table: "Associated" becomes "linked".
    for (const auto &p : pairs)
        if (lower == QLatin1String(p.rdap))
            return QString::fromLatin1(p.epp);
    // A single word is returned as written, case included.
    if (!s.contains(QLatin1Char(' ')) && !s.contains(QLatin1Char('_')))
        return s; // already one word (an EPP word, "active", "ok")
    // Other phrases ("transfer prohibited", "removed"): camel case.
    const QStringList words = lower.split(QRegularExpression(QStringLiteral("[\\s_]+")), Qt::SkipEmptyParts);
    QString out = words.value(0);
    for (int i = 1; i < words.size(); ++i)
        out += words.at(i).left(1).toUpper() + words.at(i).mid(1);
    return out;
}

Record readRdapAnswer(const QByteArray &json, const Source &src)
{
    QJsonParseError error;
    const QJsonDocument doc = RdapJson::parse(json, &error);
    // An unparsable answer or a non-object gives an empty record that carries only the evidence
    // text and its source.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        Record r;
        r.evidence = QStringLiteral("%1 gave an answer that is not an RDAP object").arg(where(src));
        r.evidenceSource = src;
        return r;
    }
    return readRdapAnswer(doc.object(), src);
}

Record readRdapAnswer(const QJsonObject &o, const Source &src)
{
    Record r;
    r.evidenceSource = src;
    // An errorCode, or a missing objectClassName, marks an error object. The code is read as a
    // whole number from 0 to 999.
    if (o.contains(QLatin1String("errorCode")) || !o.contains(QLatin1String("objectClassName"))) {
        const QString code = integer(o.value(QLatin1String("errorCode")), 999);
        const QString text = describeError(o);
        const QString detail = text.isEmpty() ? QString() : QStringLiteral(" (") + text + QLatin1Char(')');
        // 404 is read as not registered and 429 as rate limited. Any other code leaves
        // registration untouched and only records the evidence text.
        if (code == QLatin1String("404")) {
            r.registration = Registration::NotRegistered;
            r.evidence = QStringLiteral("%1 answered 404, not found%2").arg(where(src), detail);
        } else if (code == QLatin1String("429")) {
            r.registration = Registration::RateLimited;
            r.evidence = QStringLiteral("%1 refused the query: rate limited (429)%2").arg(where(src), detail);
        } else {
            r.evidence = QStringLiteral("%1 answered with error %2%3")
                             .arg(where(src), code.isEmpty() ? QStringLiteral("(no code)") : code, detail);
        }
        return r;
    }

    r.kind = kindOf(str(o, QLatin1String("objectClassName")));
    Reader rd(r, src);
    switch (r.kind) {
    case ObjectKind::Domain: {
        const QString ldh = lowerName(str(o, QLatin1String("ldhName")));
        const QString uni = lowerName(str(o, QLatin1String("unicodeName")));
        rd.put(Key::Domain, ldh);
        // The Unicode form is stored only when it differs from the LDH form after both are
        // lower-cased.
        if (!uni.isEmpty() && uni != ldh)
            rd.put(Key::DomainUnicode, uni);
        break;
    }
    case ObjectKind::NameServer:
        rd.put(Key::NameServers, lowerName(str(o, QLatin1String("ldhName"))));
        break;
    default:
        break;
    }
    readEvents(rd, o);
    readStatus(rd, o);

    switch (r.kind) {
    case ObjectKind::Domain:
    case ObjectKind::NameServer: {
        readDomainEntities(rd, o.value(QLatin1String("entities")).toArray());
        int seen = 0;
        for (const QJsonValue &v : o.value(QLatin1String("nameservers")).toArray()) {
            if (++seen > MaxListEntries)
                break;
            const QJsonObject ns = v.toObject();
            // A nameserver without ldhName falls back to its unicodeName. A nameserver with
            // neither adds nothing, because put() drops empty text.
            QString name = lowerName(str(ns, QLatin1String("ldhName")));
            if (name.isEmpty())
                name = lowerName(str(ns, QLatin1String("unicodeName")));
            rd.put(Key::NameServers, name);
        }
        if (o.contains(QLatin1String("secureDNS"))) {
            const QJsonObject sd = o.value(QLatin1String("secureDNS")).toObject();
            const QJsonValue ds = sd.value(QLatin1String("delegationSigned"));
            bool isSigned = false;
            bool known = true;
            // delegationSigned may be a boolean or a string, and any string other than "true"
            // reads as unsigned. Without it, DS or key data alone means signed, and with none of
            // these no DNSSEC fact is added.
            if (ds.isBool())
                isSigned = ds.toBool();
            else if (ds.isString())
                isSigned = ds.toString().trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            else if (!sd.value(QLatin1String("dsData")).toArray().isEmpty()
                     || !sd.value(QLatin1String("keyData")).toArray().isEmpty())
                isSigned = true;
            else
                known = false;
            if (known)
                rd.put(Key::Dnssec, isSigned ? QStringLiteral("signed") : QStringLiteral("unsigned"));
        }
        // port43 names the registrar's WHOIS server in a registrar's answer;
        // a registry's is the registry's own server.
        if (r.kind == ObjectKind::Domain && src.role != QLatin1String("registry"))
            rd.put(Key::RegistrarWhoisServer, lowerName(str(o, QLatin1String("port43"))));
        break;
    }
    case ObjectKind::IpNetwork:
        readNetwork(rd, o);
        break;
    case ObjectKind::AutonomousSystem:
        readAutnum(rd, o);
        break;
    case ObjectKind::Entity:
        readEntity(rd, o);
        break;
    case ObjectKind::Unknown:
        break;
    }
    // Redactions are applied once every reader has run over the whole answer.
    applyRedactions(rd, o);

    // The record is called registered only when some fact or mark was added. Otherwise
    // registration keeps its default value.
    if (!r.isEmpty()) {
        r.registration = Registration::Registered;
        r.evidence = QStringLiteral("%1 answered with the %2's record").arg(where(src), QLatin1String(kindName(r.kind)));
    } else {
        r.evidence = QStringLiteral("%1 answered with no facts").arg(where(src));
    }
    return r;
}

} // namespace facts
