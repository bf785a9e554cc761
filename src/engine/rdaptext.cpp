/*
 * Turns a parsed RDAP answer into indented text lines for display. render reads the top-level
 * object in a fixed order, and error answers end it early. Otherwise it covers names, status,
 * events, the registrar and other contacts, then the facts of entities, nameservers, DNSSEC, IP
 * networks and AS numbers. It ends with remarks, links, the WHOIS server, redactions and notices.
 * Helpers keep every value printable: str and strings flatten JSON to cleaned text, integer checks
 * ranged numbers and records refusals in notes, card reads an entity's jCard properties, and add
 * writes a line only for a non-empty value.
 */
#include "rdaptext.h"

#include <QDateTime>
#include <QJsonArray>
#include <QTimeZone>

namespace {

// The largest 32-bit AS number, the bound for AS facts.
constexpr qint64 MaxAsNumber = 4294967295LL;

// Every control character, newline and tab included, becomes a space before trimming, so a
// server's text cannot break or reshape the output lines.
QString clean(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char(' ');
    }
    return out.trimmed();
}

// Strings come back cleaned, and numbers as text with up to 15 significant digits, so 64496 reads
// "64496". Any other type, or a missing key, gives an empty string.
QString str(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        return clean(v.toString());
    if (v.isDouble())
        return QString::number(v.toDouble(), 'g', 15);
    return QString();
}

// An integer fact (AS number, prefix length, DNSSEC field): a JSON number
// within [0, max] without a fraction, or digits in a string. Anything else is
// left out, and notes say why; a double is never converted out of range.
QString integer(const QJsonObject &o, const char *key, qint64 max, QStringList *notes)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return QString();
    // Digits in a string pass when they fit max. An empty string is dropped silently, while
    // "65536" against 65535 is noted and dropped.
    if (v.isString()) {
        const QString text = clean(v.toString());
        bool ok = false;
        const qulonglong n = text.toULongLong(&ok);
        if (ok && n <= qulonglong(max))
            return QString::number(n);
        if (!text.isEmpty() && notes)
            notes->append(QStringLiteral("%1 is not a number from 0 to %2; left out").arg(QLatin1String(key)).arg(max));
        return QString();
    }
    // Anything that is not a double reads as -1 and fails the test. The range is checked before
    // the cast to qint64, and the round trip rejects fractions, so 3.5 is refused while 3 gives
    // "3".
    const double d = v.toDouble(-1);
    if (v.isDouble() && d >= 0 && d <= double(max) && d == double(qint64(d)))
        return QString::number(qint64(d));
    if (notes)
        notes->append(QStringLiteral("%1 %2 is not a number from 0 to %3; left out")
                          .arg(QLatin1String(key), v.isDouble() ? QString::number(d, 'g', 6) : QStringLiteral("(not a number)"))
                          .arg(max));
    return QString();
}

QString integer(const QJsonValue &v, const char *what, qint64 max, QStringList *notes)
{
    // A loose value is wrapped as a one-key object named what, so it gets the same checks and the
    // same wording in notes.
    QJsonObject o;
    o.insert(QLatin1String(what), v);
    return integer(o, what, max, notes);
}

// Flattens a string, or a nested array of strings and numbers, into a list; empty strings, objects
// and booleans are dropped.
QStringList strings(const QJsonValue &v)
{
    QStringList out;
    if (v.isString()) {
        const QString s = clean(v.toString());
        if (!s.isEmpty())
            out << s;
    }
    for (const QJsonValue &e : v.toArray()) {
        if (e.isString() || e.isArray())
            out << strings(e);
        else if (e.isDouble())
            out << QString::number(e.toDouble(), 'g', 15);
    }
    return out;
}

QString capitalized(const QString &text)
{
    return text.isEmpty() ? text : text.at(0).toUpper() + text.mid(1);
}

void add(QStringList &lines, const QString &indent, const QString &label, const QString &value)
{
    if (!value.isEmpty())
        lines << indent + label + QStringLiteral(": ") + value;
}

// Known event actions get short labels, compared without case, so "last changed" becomes Updated.
// Unknown ones keep their own wording, capitalised.
QString eventLabel(const QString &action)
{
    const QString a = action.toLower();
    if (a == QLatin1String("registration"))
        return QStringLiteral("Registered");
    if (a == QLatin1String("expiration"))
        return QStringLiteral("Expires");
    if (a == QLatin1String("last changed"))
        return QStringLiteral("Updated");
    if (a == QLatin1String("last update of rdap database"))
        return QStringLiteral("Database updated");
    if (a == QLatin1String("transfer"))
        return QStringLiteral("Transferred");
    if (a == QLatin1String("deletion"))
        return QStringLiteral("Deleted");
    if (a == QLatin1String("reregistration"))
        return QStringLiteral("Re-registered");
    return capitalized(clean(action));
}

QString roleLabel(const QString &role)
{
    const QString r = role.toLower();
    if (r == QLatin1String("administrative"))
        return QStringLiteral("Administrative contact");
    if (r == QLatin1String("technical"))
        return QStringLiteral("Technical contact");
    if (r == QLatin1String("billing"))
        return QStringLiteral("Billing contact");
    if (r == QLatin1String("abuse"))
        return QStringLiteral("Abuse contact");
    if (r == QLatin1String("noc"))
        return QStringLiteral("NOC");
    return capitalized(clean(role));
}

struct Card {
    QString name, org, address, email, phone, kind;
    // kind is not part of emptiness, so a card with only a kind still counts as empty.
    bool empty() const { return name.isEmpty() && org.isEmpty() && address.isEmpty() && email.isEmpty() && phone.isEmpty(); }
};

Card card(const QJsonObject &entity)
{
    Card c;
    // A jCard is ["vcard", [properties]], and each property is [name, parameters, type, value...].
    // So values start at index 3, and shorter properties are skipped.
    const QJsonArray vcard = entity.value(QLatin1String("vcardArray")).toArray();
    const QJsonArray props = vcard.size() > 1 ? vcard.at(1).toArray() : QJsonArray();
    QStringList emails, phones;
    for (const QJsonValue &pv : props) {
        const QJsonArray p = pv.toArray();
        if (p.size() < 4)
            continue;
        const QString name = p.at(0).toString().toLower();
        const QJsonObject params = p.at(1).toObject();
        QStringList values;
        for (int i = 3; i < p.size(); ++i)
            values << strings(p.at(i));
        // Several values, or a structured value flattened by strings, are joined with commas. A
        // repeated fn, org or adr keeps the last one, while emails and phones accumulate.
        const QString joined = values.join(QStringLiteral(", "));
        if (name == QLatin1String("fn"))
            c.name = joined;
        else if (name == QLatin1String("org"))
            c.org = joined;
        else if (name == QLatin1String("kind"))
            c.kind = joined;
        else if (name == QLatin1String("adr")) {
            // A label parameter holds the whole address as written.
            const QString label =
                clean(params.value(QLatin1String("label")).toString().replace(QLatin1Char('\n'), QStringLiteral(", ")));
            c.address = label.isEmpty() ? joined : label;
        } else if (name == QLatin1String("email"))
            emails << joined;
        else if (name == QLatin1String("tel")) {
            QString t = joined;
            // A tel URI such as tel:+1-555-0100 is shown without its scheme.
            if (t.startsWith(QLatin1String("tel:"), Qt::CaseInsensitive))
                t = t.mid(4);
            phones << t;
        }
    }
    c.email = emails.join(QStringLiteral(", "));
    c.phone = phones.join(QStringLiteral(", "));
    return c;
}

bool hasRole(const QJsonObject &entity, const char *role)
{
    for (const QJsonValue &r : entity.value(QLatin1String("roles")).toArray()) {
        if (r.toString().compare(QLatin1String(role), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Prefers the first public ID whose type mentions IANA, and falls back to the entity's handle.
QString ianaId(const QJsonObject &entity)
{
    for (const QJsonValue &v : entity.value(QLatin1String("publicIds")).toArray()) {
        const QJsonObject id = v.toObject();
        if (id.value(QLatin1String("type")).toString().contains(QLatin1String("IANA"), Qt::CaseInsensitive))
            return str(id, "identifier");
    }
    return str(entity, "handle");
}

// True when any remark's title or description mentions "redacted", in any case.
bool redactedRemark(const QJsonObject &o)
{
    for (const QJsonValue &v : o.value(QLatin1String("remarks")).toArray()) {
        const QJsonObject r = v.toObject();
        const QString all = r.value(QLatin1String("title")).toString() + QLatin1Char(' ')
                            + strings(r.value(QLatin1String("description"))).join(QLatin1Char(' '));
        if (all.contains(QLatin1String("redacted"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

void renderCard(QStringList &lines, const QString &indent, const Card &c)
{
    add(lines, indent, QStringLiteral("Name"), c.name);
    add(lines, indent, QStringLiteral("Organisation"), c.org);
    add(lines, indent, QStringLiteral("Address"), c.address);
    add(lines, indent, QStringLiteral("E-mail"), c.email);
    add(lines, indent, QStringLiteral("Phone"), c.phone);
}

// Writes a heading with the entity's role labels and handle, then its card one level deeper, then
// its own nested entities. depth stops the recursion three levels below a call at depth 0, which
// bounds the output for deeply nested answers.
void renderContact(QStringList &lines, const QJsonObject &entity, const QString &indent, int depth)
{
    QStringList roles;
    for (const QJsonValue &r : entity.value(QLatin1String("roles")).toArray())
        roles << roleLabel(r.toString());
    const QString heading = roles.isEmpty() ? QStringLiteral("Contact") : roles.join(QStringLiteral(", "));
    const Card c = card(entity);
    const QString handle = str(entity, "handle");
    lines << indent + heading + (handle.isEmpty() ? QString() : QStringLiteral(" (") + handle + QLatin1Char(')'))
                 + QLatin1Char(':');
    const QString inner = indent + QStringLiteral("  ");
    // Either an empty card or a remark saying so marks the contact redacted; fields that are
    // present are still printed after that line.
    if (c.empty() || redactedRemark(entity))
        lines << inner + QStringLiteral("redacted");
    renderCard(lines, inner, c);
    if (depth < 3) {
        for (const QJsonValue &v : entity.value(QLatin1String("entities")).toArray())
            renderContact(lines, v.toObject(), inner, depth + 1);
    }
}

// Each item prints its title, its description lines and its links' hrefs under one heading. An
// empty array prints nothing, not even the heading.
void renderRemarks(QStringList &lines, const QJsonArray &items, const QString &heading)
{
    if (items.isEmpty())
        return;
    lines << heading + QLatin1Char(':');
    for (const QJsonValue &v : items) {
        const QJsonObject n = v.toObject();
        const QString title = str(n, "title");
        if (!title.isEmpty())
            lines << QStringLiteral("  ") + title;
        for (const QString &d : strings(n.value(QLatin1String("description"))))
            lines << QStringLiteral("    ") + d;
        for (const QJsonValue &lv : n.value(QLatin1String("links")).toArray()) {
            const QString href = str(lv.toObject(), "href");
            if (!href.isEmpty())
                lines << QStringLiteral("    ") + href;
        }
    }
}

} // namespace

QString RdapText::date(const QString &iso)
{
    // Tries the ISO form with milliseconds, then without, and text that is neither is shown as
    // given, cleaned. A parsed time is converted to UTC, so an offset of +02:00 moves the shown
    // time two hours back.
    QDateTime t = QDateTime::fromString(iso, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(iso, Qt::ISODate);
    if (!t.isValid())
        return clean(iso);
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

QStringList RdapText::render(const QJsonObject &o, int httpStatus, QStringList *notes)
{
    QStringList lines;
    // An empty body shows only the status: a 404 line, nothing for 200, and an error line for any
    // other code.
    if (o.isEmpty()) {
        if (httpStatus == 404)
            lines << QStringLiteral("Not found (404)");
        else if (httpStatus != 200)
            lines << QStringLiteral("Error %1").arg(httpStatus);
        return lines;
    }

    // An error answer: code, title, description.
    if (o.contains(QLatin1String("errorCode")) || (httpStatus >= 400 && !o.contains(QLatin1String("objectClassName")))) {
        // An answer counts as an error when it has errorCode, or when the status is 400 or more
        // and it names no object class. Its own errorCode is preferred over the HTTP status in the
        // heading.
        const QString code = str(o, "errorCode");
        const QString title = str(o, "title");
        QString head = httpStatus == 404 ? QStringLiteral("Not found") : QStringLiteral("Error");
        head += QStringLiteral(" (") + (code.isEmpty() ? QString::number(httpStatus) : code) + QLatin1Char(')');
        if (!title.isEmpty())
            head += QStringLiteral(": ") + title;
        lines << head;
        for (const QString &d : strings(o.value(QLatin1String("description"))))
            lines << QStringLiteral("  ") + d;
        renderRemarks(lines, o.value(QLatin1String("notices")).toArray(), QStringLiteral("Notices"));
        return lines;
    }

    const QString cls = str(o, "objectClassName").toLower();

    // Name and handle.
    const QString ldh = str(o, "ldhName");
    const QString uni = str(o, "unicodeName");
    // Networks and AS numbers show their "name" with their range below.
    add(lines, QString(), QStringLiteral("Name"), ldh);
    // The Unicode name is shown only when it differs from the ASCII name by more than case.
    if (!uni.isEmpty() && uni.compare(ldh, Qt::CaseInsensitive) != 0)
        add(lines, QString(), QStringLiteral("Unicode name"), uni);
    add(lines, QString(), QStringLiteral("Handle"), str(o, "handle"));
    add(lines, QString(), QStringLiteral("Status"), strings(o.value(QLatin1String("status"))).join(QStringLiteral(", ")));

    for (const QJsonValue &v : o.value(QLatin1String("events")).toArray()) {
        const QJsonObject e = v.toObject();
        // An event without a usable date adds no line.
        add(lines, QString(), eventLabel(str(e, "eventAction")), date(str(e, "eventDate")));
    }

    // Registrar first, then the other contacts by role.
    const QJsonArray entities = o.value(QLatin1String("entities")).toArray();
    // Each registrar-role entity gets one line: its name, else its organisation, plus its IANA ID.
    // Its abuse sub-entities follow as indented e-mail and phone lines, and its other sub-entities
    // as contacts at depth 1.
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        if (!hasRole(e, "registrar"))
            continue;
        const Card c = card(e);
        const QString id = ianaId(e);
        QString name = c.name.isEmpty() ? c.org : c.name;
        if (!id.isEmpty())
            name += (name.isEmpty() ? QString() : QStringLiteral(" ")) + QStringLiteral("(IANA ID ") + id + QLatin1Char(')');
        add(lines, QString(), QStringLiteral("Registrar"), name);
        for (const QJsonValue &sv : e.value(QLatin1String("entities")).toArray()) {
            const QJsonObject sub = sv.toObject();
            const Card a = card(sub);
            if (hasRole(sub, "abuse")) {
                add(lines, QStringLiteral("  "), QStringLiteral("Abuse e-mail"), a.email);
                add(lines, QStringLiteral("  "), QStringLiteral("Abuse phone"), a.phone);
            } else {
                renderContact(lines, sub, QStringLiteral("  "), 1);
            }
        }
    }
    // The Contacts heading appears once, before the first entity that is not a registrar, and not
    // at all when there is none.
    bool contactsHeading = false;
    for (const QJsonValue &v : entities) {
        const QJsonObject e = v.toObject();
        if (hasRole(e, "registrar"))
            continue;
        if (!contactsHeading) {
            lines << QStringLiteral("Contacts:");
            contactsHeading = true;
        }
        renderContact(lines, e, QStringLiteral("  "), 0);
    }

    // An entity asked for itself.
    if (cls == QLatin1String("entity")) {
        // Here redacted is shown only when the card is empty and a remark also says so, which is
        // stricter than for contacts.
        const Card c = card(o);
        if (c.empty() && redactedRemark(o))
            lines << QStringLiteral("redacted");
        renderCard(lines, QString(), c);
        add(lines, QString(), QStringLiteral("Roles"), strings(o.value(QLatin1String("roles"))).join(QStringLiteral(", ")));
    }

    // Nameservers of a domain, or the addresses of a nameserver.
    const QJsonArray nameservers = o.value(QLatin1String("nameservers")).toArray();
    if (!nameservers.isEmpty()) {
        lines << QStringLiteral("Nameservers:");
        for (const QJsonValue &v : nameservers) {
            const QJsonObject ns = v.toObject();
            const QJsonObject ips = ns.value(QLatin1String("ipAddresses")).toObject();
            // IPv4 addresses are listed before IPv6 ones.
            const QStringList addrs = strings(ips.value(QLatin1String("v4"))) + strings(ips.value(QLatin1String("v6")));
            QString name = str(ns, "ldhName");
            if (!addrs.isEmpty())
                name += QStringLiteral(" (") + addrs.join(QStringLiteral(", ")) + QLatin1Char(')');
            lines << QStringLiteral("  ") + name;
        }
    }
    if (cls == QLatin1String("nameserver")) {
        const QJsonObject ips = o.value(QLatin1String("ipAddresses")).toObject();
        add(lines, QString(), QStringLiteral("Addresses"),
            (strings(ips.value(QLatin1String("v4"))) + strings(ips.value(QLatin1String("v6")))).join(QStringLiteral(", ")));
    }
    if (o.contains(QLatin1String("secureDNS"))) {
        const QJsonObject sd = o.value(QLatin1String("secureDNS")).toObject();
        // A missing or non-boolean delegationSigned shows as unsigned.
        const bool signedZone = sd.value(QLatin1String("delegationSigned")).toBool();
        QString text = signedZone ? QStringLiteral("signed") : QStringLiteral("unsigned");
        const QJsonArray ds = sd.value(QLatin1String("dsData")).toArray();
        lines << QStringLiteral("DNSSEC: ") + text;
        for (const QJsonValue &v : ds) {
            const QJsonObject d = v.toObject();
            // Key tags are 16-bit, and algorithm and digest type are 8-bit. A value out of range
            // leaves its field blank in the DS line and adds a note.
            const QString keyTag = integer(d, "keyTag", 65535, notes);
            const QString algorithm = integer(d, "algorithm", 255, notes);
            const QString digestType = integer(d, "digestType", 255, notes);
            lines << QStringLiteral("  DS %1 %2 %3 %4").arg(keyTag, algorithm, digestType, str(d, "digest"));
        }
    }

    if (cls == QLatin1String("ip network")) {
        const QString start = str(o, "startAddress"), end = str(o, "endAddress");
        // The range is shown whenever either end is present, with a missing side left blank.
        if (!start.isEmpty() || !end.isEmpty())
            lines << QStringLiteral("Range: ") + start + QStringLiteral(" - ") + end;
        QStringList cidrs;
        for (const QJsonValue &v : o.value(QLatin1String("cidr0_cidrs")).toArray()) {
            const QJsonObject c = v.toObject();
            const QString prefix = c.contains(QLatin1String("v4prefix")) ? str(c, "v4prefix") : str(c, "v6prefix");
            // The prefix length is bounded by 32 only when the entry has v4prefix, else by 128.
            // Without a valid length, the prefix is listed alone.
            const QString length = integer(c, "length", c.contains(QLatin1String("v4prefix")) ? 32 : 128, notes);
            cidrs << (length.isEmpty() ? prefix : prefix + QLatin1Char('/') + length);
        }
        add(lines, QString(), QStringLiteral("CIDR"), cidrs.join(QStringLiteral(", ")));
        add(lines, QString(), QStringLiteral("Network name"), str(o, "name"));
        add(lines, QString(), QStringLiteral("Type"), str(o, "type"));
        add(lines, QString(), QStringLiteral("Country"), str(o, "country"));
        add(lines, QString(), QStringLiteral("Parent"), str(o, "parentHandle"));
        QStringList origins;
        for (const QJsonValue &v : o.value(QLatin1String("arin_originas0_originautnums")).toArray()) {
            // Each element is a bare value, checked through the QJsonValue overload under the
            // label origin AS.
            const QString as = integer(v, "origin AS", MaxAsNumber, notes);
            if (!as.isEmpty())
                origins << QStringLiteral("AS") + as;
        }
        add(lines, QString(), QStringLiteral("Origin AS"), origins.join(QStringLiteral(", ")));
    } else if (cls == QLatin1String("autnum")) {
        const QString start = integer(o, "startAutnum", MaxAsNumber, notes);
        const QString end = integer(o, "endAutnum", MaxAsNumber, notes);
        // A single AS, or an end equal to the start, shows as one number: AS64496 rather than
        // AS64496 - AS64496.
        if (!start.isEmpty())
            lines << QStringLiteral("Range: AS") + start + (end.isEmpty() || end == start ? QString() : QStringLiteral(" - AS") + end);
        add(lines, QString(), QStringLiteral("AS name"), str(o, "name"));
        add(lines, QString(), QStringLiteral("Type"), str(o, "type"));
        add(lines, QString(), QStringLiteral("Country"), str(o, "country"));
    }

    renderRemarks(lines, o.value(QLatin1String("remarks")).toArray(), QStringLiteral("Remarks"));

    const QJsonArray links = o.value(QLatin1String("links")).toArray();
    if (!links.isEmpty()) {
        lines << QStringLiteral("Links:");
        for (const QJsonValue &v : links) {
            const QJsonObject l = v.toObject();
            const QString href = str(l, "href");
            // Links without an href are skipped, and rel follows in parentheses.
            if (href.isEmpty())
                continue;
            const QString rel = str(l, "rel");
            lines << QStringLiteral("  ") + href + (rel.isEmpty() ? QString() : QStringLiteral(" (") + rel + QLatin1Char(')'));
        }
    }
    add(lines, QString(), QStringLiteral("WHOIS server"), str(o, "port43"));

    const QJsonArray redacted = o.value(QLatin1String("redacted")).toArray();
    if (!redacted.isEmpty()) {
        lines << QStringLiteral("Redacted:");
        for (const QJsonValue &v : redacted) {
            const QJsonObject r = v.toObject();
            const QJsonObject n = r.value(QLatin1String("name")).toObject();
            // Each redaction names the field by type, else by description. The method defaults to
            // removal, and the reason is given by description, else by type.
            QString name = str(n, "type");
            if (name.isEmpty())
                name = str(n, "description");
            const QJsonObject reason = r.value(QLatin1String("reason")).toObject();
            QString why = str(reason, "description");
            if (why.isEmpty())
                why = str(reason, "type");
            QString line = QStringLiteral("  ") + (name.isEmpty() ? QStringLiteral("(unnamed)") : name);
            const QString method = str(r, "method");
            line += QStringLiteral(": ") + (method.isEmpty() ? QStringLiteral("removal") : method);
            if (!why.isEmpty())
                line += QStringLiteral(" (") + why + QLatin1Char(')');
            lines << line;
        }
    }

    // Notices come last, after everything about the object itself.
    renderRemarks(lines, o.value(QLatin1String("notices")).toArray(), QStringLiteral("Notices"));
    return lines;
}
