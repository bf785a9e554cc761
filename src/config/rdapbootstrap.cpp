#include "rdapbootstrap.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

bool parseRange(const QString &text, quint64 &low, quint64 &high)
{
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    bool ok1 = false, ok2 = false;
    if (dash < 0) {
        low = high = text.trimmed().toULongLong(&ok1);
        return ok1;
    }
    low = text.left(dash).trimmed().toULongLong(&ok1);
    high = text.mid(dash + 1).trimmed().toULongLong(&ok2);
    return ok1 && ok2 && low <= high;
}

// "::ffff:a.b.c.d" is an IPv4 address written as IPv6.
QHostAddress unmapped(const QHostAddress &address)
{
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    if (ok && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

} // namespace

QString RdapBootstrap::fileName(Registry registry)
{
    switch (registry) {
    case Dns: return QStringLiteral("dns.json");
    case Ipv4: return QStringLiteral("ipv4.json");
    case Ipv6: return QStringLiteral("ipv6.json");
    case Asn: return QStringLiteral("asn.json");
    case ObjectTags: return QStringLiteral("object-tags.json");
    }
    return QString();
}

QStringList RdapBootstrap::preferredBases(const QStringList &urls)
{
    QStringList https, http;
    for (QString u : urls) {
        u = u.trimmed();
        if (u.isEmpty())
            continue;
        if (!u.endsWith(QLatin1Char('/')))
            u += QLatin1Char('/');
        const QString scheme = QUrl(u).scheme().toLower();
        if (scheme == QLatin1String("https"))
            https << u;
        else if (scheme == QLatin1String("http"))
            http << u;
    }
    return https.isEmpty() ? http : https;
}

QString RdapBootstrap::normalizedDomain(const QString &name)
{
    QString n = name.trimmed();
    while (n.endsWith(QLatin1Char('.')))
        n.chop(1);
    if (n.isEmpty())
        return QString();
    bool ascii = true;
    for (const QChar c : n) {
        if (c.unicode() > 127) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return n.toLower();
    const QByteArray ace = QUrl::toAce(n);
    return QString::fromLatin1(ace).toLower();
}

std::shared_ptr<const RdapBootstrap> RdapBootstrap::parse(Registry registry, const QByteArray &json, QString *error)
{
    auto fail = [error](const QString &why) -> std::shared_ptr<const RdapBootstrap> {
        if (error)
            *error = why;
        return nullptr;
    };
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (pe.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1 at byte %2)").arg(pe.errorString()).arg(pe.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    const QJsonValue servicesValue = root.value(QLatin1String("services"));
    if (!servicesValue.isArray())
        return fail(QStringLiteral("no \"services\" array"));

    std::shared_ptr<RdapBootstrap> table(new RdapBootstrap);
    table->kind = registry;
    table->published = root.value(QLatin1String("publication")).toString();
    // Object tags carry the registrant's contacts first.
    const int entryIndex = registry == ObjectTags ? 1 : 0;
    const int urlIndex = registry == ObjectTags ? 2 : 1;

    const QJsonArray list = servicesValue.toArray();
    for (const QJsonValue &sv : list) {
        const QJsonArray service = sv.toArray();
        if (service.size() <= urlIndex || !service.at(entryIndex).isArray() || !service.at(urlIndex).isArray())
            return fail(QStringLiteral("a service is not [entries, URLs]"));
        QStringList urls;
        for (const QJsonValue &u : service.at(urlIndex).toArray())
            urls << u.toString();
        const QStringList bases = preferredBases(urls);
        if (bases.isEmpty())
            continue;
        const int index = int(table->services.size());
        table->services.push_back(bases);
        for (const QJsonValue &ev : service.at(entryIndex).toArray()) {
            if (!ev.isString())
                return fail(QStringLiteral("an entry is not a string"));
            const QString entry = ev.toString().trimmed();
            switch (registry) {
            case Dns:
                table->names.insert(entry.toLower(), index);
                break;
            case ObjectTags:
                table->names.insert(entry.toLower(), index);
                break;
            case Ipv4:
            case Ipv6: {
                const auto subnet = QHostAddress::parseSubnet(entry);
                const auto wanted = registry == Ipv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
                if (subnet.first.protocol() != wanted || subnet.second < 0)
                    return fail(QStringLiteral("bad prefix \"%1\"").arg(entry));
                table->blocks.push_back({subnet.first, subnet.second, index});
                break;
            }
            case Asn: {
                quint64 low = 0, high = 0;
                if (!parseRange(entry, low, high))
                    return fail(QStringLiteral("bad AS range \"%1\"").arg(entry));
                table->ranges.push_back({low, high, index});
                break;
            }
            }
        }
    }
    if (table->services.empty())
        return fail(QStringLiteral("no services"));
    return table;
}

QStringList RdapBootstrap::forDomain(const QString &name) const
{
    if (kind != Dns)
        return {};
    QString n = normalizedDomain(name);
    if (n.isEmpty() && !name.trimmed().isEmpty())
        return {};
    // a.b.example.com, b.example.com, example.com, com, then the root "".
    for (;;) {
        const auto it = names.constFind(n);
        if (it != names.constEnd())
            return services[size_t(*it)];
        if (n.isEmpty())
            return {};
        const qsizetype dot = n.indexOf(QLatin1Char('.'));
        n = dot < 0 ? QString() : n.mid(dot + 1);
    }
}

QStringList RdapBootstrap::forAddress(const QString &text) const
{
    const QString t = text.trimmed();
    if (t.contains(QLatin1Char('/'))) {
        const auto subnet = QHostAddress::parseSubnet(t);
        if (subnet.first.isNull())
            return {};
        return forAddress(subnet.first, subnet.second);
    }
    QHostAddress address(t);
    if (address.isNull())
        return {};
    address = unmapped(address);
    return forAddress(address, address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128);
}

QStringList RdapBootstrap::forAddress(const QHostAddress &network, int prefixLength) const
{
    QHostAddress address = network;
    int length = prefixLength;
    const QHostAddress plain = unmapped(network);
    if (plain.protocol() != network.protocol()) {
        address = plain;
        length = qMax(0, prefixLength - 96);
    }
    const auto wanted = kind == Ipv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
    if ((kind != Ipv4 && kind != Ipv6) || address.protocol() != wanted)
        return {};
    int best = -1;
    int bestLength = -1;
    for (const Block &b : blocks) {
        // A block holds a network only when it is no longer than the network.
        if (b.length > length || b.length <= bestLength)
            continue;
        if (address.isInSubnet(b.network, b.length)) {
            best = b.service;
            bestLength = b.length;
        }
    }
    return best < 0 ? QStringList() : services[size_t(best)];
}

QStringList RdapBootstrap::forAsn(const QString &asn) const
{
    if (kind != Asn)
        return {};
    QString t = asn.trimmed();
    if (t.startsWith(QLatin1String("AS"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const quint64 n = t.toULongLong(&ok, 10);
    if (!ok)
        return {};
    // Ranges do not overlap in IANA's file; the narrowest wins if they do.
    int best = -1;
    quint64 bestWidth = ~quint64(0);
    for (const Range &r : ranges) {
        if (n >= r.low && n <= r.high && r.high - r.low < bestWidth) {
            best = r.service;
            bestWidth = r.high - r.low;
        }
    }
    return best < 0 ? QStringList() : services[size_t(best)];
}

QStringList RdapBootstrap::forEntity(const QString &handle) const
{
    if (kind != ObjectTags)
        return {};
    const qsizetype dash = handle.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return {};
    const QString tag = handle.mid(dash + 1).trimmed().toLower();
    if (tag.isEmpty())
        return {};
    const auto it = names.constFind(tag);
    return it == names.constEnd() ? QStringList() : services[size_t(*it)];
}
