#include "ipquery.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

// Hex digits, colons, dots and one "/len": the shape of an IPv6 address or
// prefix, two colons at least.
bool hasIPv6Shape(const QString &text)
{
    if (text.count(QLatin1Char(':')) < 2)
        return false;
    static const QRegularExpression shape(QStringLiteral("\\A[0-9A-Fa-f:.]+(?:/[0-9]*)?\\z"));
    return shape.match(text).hasMatch();
}

QString dotted(quint32 v)
{
    return QHostAddress(v).toString();
}

}

QString IpQuery::embeddedName(Embedded e)
{
    switch (e) {
    case Mapped: return QStringLiteral("IPv4-mapped");
    case SixToFour: return QStringLiteral("6to4");
    case Teredo: return QStringLiteral("Teredo");
    case NotEmbedded: break;
    }
    return QString();
}

IpQuery IpQuery::classify(const QString &query)
{
    IpQuery q;
    q.typed = query;
    q.text = query;

    static const QRegularExpression ipv4(
        QRegularExpression::anchoredPattern(QStringLiteral("(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})(/\\d{1,2})?")));
    const QRegularExpressionMatch m4 = ipv4.match(query);
    if (m4.hasMatch()) {
        q.kind = IPv4;
        q.cidrRemoved = !m4.captured(2).isEmpty();
        q.text = m4.captured(1);
        return q;
    }
    if (!query.contains(QLatin1Char(':')))
        return q;

    // A zone id names an interface of this machine ("fe80::1%eth0"): no
    // whois server knows it.
    QString address = query;
    QString prefix;
    const qsizetype slash = address.indexOf(QLatin1Char('/'));
    if (slash >= 0) {
        prefix = address.mid(slash);
        address.truncate(slash);
    }
    const qsizetype percent = address.indexOf(QLatin1Char('%'));
    QString zone;
    if (percent >= 0) {
        zone = address.mid(percent + 1);
        address.truncate(percent);
        static const QRegularExpression zoneShape(QStringLiteral("\\A[A-Za-z0-9_.-]+\\z"));
        if (!zoneShape.match(zone).hasMatch())
            return q; // not an address with a zone: a handle or garbage
    }
    const QString bare = address + prefix;
    if (!hasIPv6Shape(bare))
        return q;

    QHostAddress parsed;
    bool isPrefix = false;
    if (prefix.isEmpty()) {
        parsed = QHostAddress(address);
    } else {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(bare);
        parsed = subnet.first;
        isPrefix = true;
    }
    if (parsed.protocol() != QAbstractSocket::IPv6Protocol) {
        q.kind = BadIPv6;
        return q;
    }
    q.kind = IPv6;
    q.zone = zone;
    q.text = bare;
    if (isPrefix)
        return q;

    // Addresses that carry an IPv4 address: its holder is the one to ask.
    const Q_IPV6ADDR a = parsed.toIPv6Address();
    bool mapped = true;
    for (int i = 0; i < 10; ++i)
        mapped = mapped && a[i] == 0;
    mapped = mapped && a[10] == 0xFF && a[11] == 0xFF;
    if (mapped) {
        q.kind = IPv4;
        q.embedded = Mapped;
        q.text = dotted(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15]);
    } else if (a[0] == 0x20 && a[1] == 0x02) {
        q.kind = IPv4;
        q.embedded = SixToFour;
        q.text = dotted(quint32(a[2]) << 24 | quint32(a[3]) << 16 | quint32(a[4]) << 8 | a[5]);
    } else if (a[0] == 0x20 && a[1] == 0x01 && a[2] == 0 && a[3] == 0) {
        // 2001:0::/32: the client's address, inverted, in the last 32 bits.
        q.kind = IPv4;
        q.embedded = Teredo;
        q.text = dotted(~(quint32(a[12]) << 24 | quint32(a[13]) << 16 | quint32(a[14]) << 8 | a[15]));
    }
    return q;
}
