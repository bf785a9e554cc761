/*
 * Reads a typed query into an RdapQuery and turns it into a server path and bootstrap lookups.
 * classify tries the forms in order: "nameserver NAME", addresses and networks, AS numbers, names
 * with a dot, and handles with a hyphen. Reverse names also get an address and a prefix, and
 * anything else stays None. path, basesIn and describe then switch on the kind and registry that
 * classify set, and join appends a path to a base URL.
 */
#include "rdapquery.h"

#include <algorithm>

#include <QRegularExpression>

namespace {

bool hasSpace(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace())
            return true;
    }
    return false;
}

// "2.0.192.in-addr.arpa" -> 192.0.2.0/24; false for anything else.
bool reverseV4(const QString &name, QHostAddress &address, int &length)
{
    static const QString suffix = QStringLiteral(".in-addr.arpa");
    if (!name.endsWith(suffix))
        return false;
    const QStringList labels = name.left(name.size() - suffix.size()).split(QLatin1Char('.'));
    if (labels.isEmpty() || labels.size() > 4)
        return false;
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) {
        quint32 octet = 0;
        if (i < labels.size()) {
            bool ok = false;
            octet = labels.at(labels.size() - 1 - i).toUInt(&ok);
            if (!ok || octet > 255)
                return false;
        }
        v = (v << 8) | octet;
    }
    address = QHostAddress(v);
    length = int(labels.size()) * 8;
    return true;
}

// "8.b.d.0.1.0.0.2.ip6.arpa" -> 2001:db8::/32.
bool reverseV6(const QString &name, QHostAddress &address, int &length)
{
    static const QString suffix = QStringLiteral(".ip6.arpa");
    if (!name.endsWith(suffix))
        return false;
    const QStringList nibbles = name.left(name.size() - suffix.size()).split(QLatin1Char('.'));
    // Each label must be a single hex digit, and the last label is the address's first nibble. For
    // 8.b.d.0.1.0.0.2 the nibbles 2,0,0,1,0,d,b,8 fill the bytes 20 01 0d b8, and eight nibbles
    // give length 32.
    if (nibbles.isEmpty() || nibbles.size() > 32)
        return false;
    Q_IPV6ADDR bytes{};
    for (int i = 0; i < nibbles.size(); ++i) {
        const QString n = nibbles.at(nibbles.size() - 1 - i);
        bool ok = false;
        const uint v = n.toUInt(&ok, 16);
        if (!ok || n.size() != 1)
            return false;
        // Even positions fill a byte's high nibble and odd ones its low nibble.
        bytes[i / 2] |= quint8(i % 2 == 0 ? v << 4 : v);
    }
    address = QHostAddress(bytes);
    length = int(nibbles.size()) * 4;
    return true;
}

// The same check of a name as the WHOIS path's (Idn::fromTyped); false when
// nothing is left of the name (a lone dot). value is the lower-case ACE.
bool readName(const QString &typed, RdapQuery &q)
{
    q.name = Idn::fromTyped(typed);
    q.registry = RdapBootstrap::Dns;
    // A rejected name still counts as read, so the caller keeps the kind with an empty value and
    // the query is refused rather than read as something else.
    if (!q.name.ok())
        return true;
    q.value = RdapBootstrap::normalizedDomain(q.name.ace);
    return !q.value.isEmpty();
}

} // namespace

RdapQuery RdapQuery::classify(const QString &text)
{
    RdapQuery q;
    QString t = text.trimmed();
    if (t.isEmpty())
        return q;

    static const QRegularExpression nameserver(QStringLiteral("\\Anameserver\\s+(\\S+)\\z"),
                                               QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch ns = nameserver.match(t);
    if (ns.hasMatch()) {
        if (readName(ns.captured(1), q))
            q.kind = Nameserver;
        return q;
    }
    // Only the nameserver form may contain spaces; any other text with a space is left None.
    if (hasSpace(t))
        return q;

    // Addresses first: an IPv6 address is all colons.
    static const QRegularExpression dottedQuad(
        QStringLiteral("\\A\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}(?:/\\d{1,2})?\\z"));
    if (t.contains(QLatin1Char(':')) || dottedQuad.match(t).hasMatch()) {
        QHostAddress address;
        int length = -1;
        if (t.contains(QLatin1Char('/'))) {
            const auto subnet = QHostAddress::parseSubnet(t);
            address = subnet.first;
            length = subnet.second;
        } else {
            address = QHostAddress(t);
        }
        if (!address.isNull()) {
            bool mapped = false;
            const quint32 plain = address.toIPv4Address(&mapped);
            if (mapped && address.protocol() == QAbstractSocket::IPv6Protocol) {
                address = QHostAddress(plain);
                if (length >= 0)
                    length = qMax(0, length - 96);
            }
            q.kind = Ip;
            q.address = address;
            q.prefixLength = length;
            const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            q.registry = v4 ? RdapBootstrap::Ipv4 : RdapBootstrap::Ipv6;
            const QString a = address.toString();
            q.value = length >= 0 ? a + QLatin1Char('/') + QString::number(length) : a;
            return q;
        }
        if (t.contains(QLatin1Char(':')))
            return q;
    }

    static const QRegularExpression asn(QStringLiteral("\\A(?:AS)?(\\d{1,10})\\z"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch as = asn.match(t);
    if (as.hasMatch()) {
        bool ok = false;
        const quint64 n = as.captured(1).toULongLong(&ok);
        // The regex allows at most 10 digits, so toULongLong cannot overflow. Values above
        // 4294967295, the largest 32-bit AS number, leave the kind None.
        if (ok && n <= 4294967295ull) {
            q.kind = Autnum;
            q.value = QString::number(n);
            q.registry = RdapBootstrap::Asn;
        }
        return q;
    }

    if (std::any_of(t.cbegin(), t.cend(), Idn::isDot)) {
        if (!readName(t, q))
            return q;
        q.kind = Domain;
        // A name that failed its check keeps kind Domain with an empty value and skips the
        // reverse-name checks.
        if (!q.name.ok())
            return q;
        const QString name = q.value;
        QHostAddress address;
        int length = -1;
        if (reverseV4(name, address, length)) {
            q.registry = RdapBootstrap::Ipv4;
            q.address = address;
            q.prefixLength = length;
        } else if (reverseV6(name, address, length)) {
            q.registry = RdapBootstrap::Ipv6;
            q.address = address;
            q.prefixLength = length;
        }
        return q;
    }

    // A hyphen anywhere but at the end marks an entity handle.
    if (t.contains(QLatin1Char('-')) && !t.endsWith(QLatin1Char('-'))) {
        q.kind = Entity;
        q.value = t;
        q.registry = RdapBootstrap::ObjectTags;
    }
    return q;
}

QString RdapQuery::path() const
{
    // Names and handles are percent-encoded so that a reserved character cannot change the path.
    // Addresses and AS numbers are not, since classify built them only from QHostAddress text and
    // digits.
    const auto enc = [](const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
    switch (kind) {
    case None: return QString();
    case Domain: return QStringLiteral("domain/") + enc(value);
    case Nameserver: return QStringLiteral("nameserver/") + enc(value);
    case Ip: return QStringLiteral("ip/") + value; // hex digits, dots, colons and "/len" only
    case Autnum: return QStringLiteral("autnum/") + value;
    case Entity: return QStringLiteral("entity/") + enc(value);
    }
    return QString();
}

QStringList RdapQuery::basesIn(const RdapBootstrap &table) const
{
    // A table for another registry gives nothing, so only the matching table answers.
    if (table.registry() != registry)
        return {};
    switch (registry) {
    case RdapBootstrap::Dns: return table.forDomain(value);
    case RdapBootstrap::Ipv4:
    case RdapBootstrap::Ipv6:
        // A single address is looked up as a /32 or /128 network.
        return table.forAddress(address, prefixLength >= 0 ? prefixLength
                                                           : (registry == RdapBootstrap::Ipv4 ? 32 : 128));
    case RdapBootstrap::Asn: return table.forAsn(value);
    case RdapBootstrap::ObjectTags: return table.forEntity(value);
    }
    return {};
}

QUrl RdapQuery::join(const QString &base, const QString &path)
{
    // The slash is added only when missing: a base ending …/rdap with the path domain/x gives
    // …/rdap/domain/x.
    QString b = base;
    if (!b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');
    return QUrl(b + path, QUrl::TolerantMode);
}

QString RdapQuery::describe() const
{
    switch (kind) {
    case None: return QString();
    case Domain: return QStringLiteral("domain ") + value;
    case Nameserver: return QStringLiteral("nameserver ") + value;
    case Ip: return QStringLiteral("address ") + value;
    case Autnum: return QStringLiteral("AS") + value;
    case Entity: return QStringLiteral("entity ") + value;
    }
    return QString();
}
