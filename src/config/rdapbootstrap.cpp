/*
 * Parses an RDAP bootstrap registry file into compact tables and answers which base URLs serve a
 * domain, an address, an AS number or an entity tag. parse() copies every name and URL into one
 * byte buffer, text, and refers to it by offset and length spans. Services point at a run of URL
 * spans, names are sorted for binary search, and address blocks and AS ranges are scanned in a
 * loop. Each lookup returns nothing when the table is of another registry kind.
 */
#include "rdapbootstrap.h"

#include <algorithm>
#include <cstring>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace {

// A single number is a range of one; "64512-65534" gives low 64512 and high 65534, and a reversed
// pair such as "10-5" fails.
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
    // Converts only when Qt reports an IPv4 form for an IPv6 address; everything else is returned
    // as given.
    if (ok && address.protocol() == QAbstractSocket::IPv6Protocol)
        return QHostAddress(v4);
    return address;
}

// The address as 16 bytes, IPv4 in the first four.
void addressBytes(const QHostAddress &address, quint8 out[16])
{
    // Zeroing first leaves bytes 4 to 15 at zero for IPv4, so prefix comparisons never read
    // leftover data.
    std::memset(out, 0, 16);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 v4 = address.toIPv4Address();
        out[0] = quint8(v4 >> 24);
        out[1] = quint8(v4 >> 16);
        out[2] = quint8(v4 >> 8);
        out[3] = quint8(v4);
    } else {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        std::memcpy(out, v6.c, 16);
    }
}

bool samePrefix(const quint8 a[16], const quint8 b[16], quint32 bits)
{
    // Compares whole bytes first, then the top bits of the next byte: for 20 bits, whole is 2,
    // rest is 4 and the mask is 0xf0.
    const quint32 whole = bits / 8;
    if (std::memcmp(a, b, whole) != 0)
        return false;
    const quint32 rest = bits % 8;
    // Also returns here for 128 bits, so a[16] is never read.
    if (rest == 0)
        return true;
    const quint8 mask = quint8(0xff << (8 - rest));
    return (a[whole] & mask) == (b[whole] & mask);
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
        if (u.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
            https << u;
        else if (u.startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
            http << u;
    }
    return https.isEmpty() ? http : https;
}

QString RdapBootstrap::normalizedDomain(const QString &name)
{
    QString n = name.trimmed();
    // Trailing dots go: "Example.COM." becomes "example.com", and a name made only of dots becomes
    // empty.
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
    // Any non-ASCII character sends the name through QUrl::toAce, which turns each label into its
    // ASCII-compatible form before lower-casing.
    const QByteArray ace = QUrl::toAce(n);
    return QString::fromLatin1(ace).toLower();
}

RdapBootstrap::Span RdapBootstrap::keep(const QByteArray &bytes)
{
    // A span records where the bytes start in text and how many there are; it stays valid as text
    // grows because it holds an offset, not a pointer.
    const Span s{quint32(text.size()), quint32(bytes.size())};
    text += bytes;
    return s;
}

QStringList RdapBootstrap::basesOf(quint32 service) const
{
    QStringList list;
    const Service &s = services[service];
    for (quint32 i = 0; i < s.urlCount; ++i) {
        const Span &u = urls[s.firstUrl + i];
        list << QString::fromUtf8(text.constData() + u.offset, qsizetype(u.length));
    }
    return list;
}

const RdapBootstrap::Name *RdapBootstrap::findName(const QByteArray &key) const
{
    const QByteArrayView k(key);
    // Compares a stored name with the key as raw bytes, in the same order parse() sorted the names
    // in.
    auto less = [this](const Name &n, QByteArrayView v) {
        return QByteArrayView(text.constData() + n.text.offset, qsizetype(n.text.length)) < v;
    };
    // lower_bound lands on the first of a run of equal names; parse() sorted stably, so the order
    // within the run is the order in the file.
    auto it = std::lower_bound(names.begin(), names.end(), k, less);
    const Name *found = nullptr;
    // Of equal entries the last in the file wins.
    for (; it != names.end()
           && QByteArrayView(text.constData() + it->text.offset, qsizetype(it->text.length)) == k;
         ++it)
        found = &*it;
    return found;
}

std::shared_ptr<const RdapBootstrap> RdapBootstrap::parse(Registry registry, const QByteArray &json, QString *error)
{
    auto fail = [error](const QString &why) -> std::shared_ptr<const RdapBootstrap> {
        if (error)
            *error = why;
        return nullptr;
    };
    // The size is checked before parsing, so an oversized file never reaches the JSON parser.
    if (json.size() > MaxFileBytes)
        return fail(QStringLiteral("larger than %1 MiB").arg(MaxFileBytes / (1024 * 1024)));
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
    // An object-tags service therefore needs at least three elements to pass the size check below.
    const int urlIndex = registry == ObjectTags ? 2 : 1;

    const QJsonArray list = servicesValue.toArray();
    // Names and URLs are about as long as the file; the rest is given back below.
    table->text.reserve(json.size());
    QStringList urls;
    for (const QJsonValue &sv : list) {
        const QJsonArray service = sv.toArray();
        // Any malformed service rejects the whole file; nothing partial is returned.
        if (service.size() <= urlIndex || !service.at(entryIndex).isArray() || !service.at(urlIndex).isArray())
            return fail(QStringLiteral("a service is not [entries, URLs]"));
        urls.clear();
        for (const QJsonValue &u : service.at(urlIndex).toArray())
            urls << u.toString();
        const QStringList bases = preferredBases(urls);
        // A service with no http or https URL is skipped together with its entries, without
        // failing the file.
        if (bases.isEmpty())
            continue;
        // The names, blocks and ranges of this service refer back to it by this index.
        const quint32 index = quint32(table->services.size());
        table->services.push_back({quint32(table->urls.size()), quint32(bases.size())});
        for (const QString &b : bases)
            table->urls.push_back(table->keep(b.toUtf8()));
        for (const QJsonValue &ev : service.at(entryIndex).toArray()) {
            if (!ev.isString())
                return fail(QStringLiteral("an entry is not a string"));
            const QString entry = ev.toString().trimmed();
            switch (registry) {
            case Dns:
            case ObjectTags:
                // Lower-cased so they match the lower-cased keys that normalizedDomain() and
                // forEntity() build.
                table->names.push_back({table->keep(entry.toLower().toUtf8()), index});
                break;
            case Ipv4:
            case Ipv6: {
                const auto subnet = QHostAddress::parseSubnet(entry);
                const auto wanted = registry == Ipv4 ? QAbstractSocket::IPv4Protocol : QAbstractSocket::IPv6Protocol;
                // An entry that fails to parse or belongs to the other family fails the whole
                // file; parseSubnet gives a negative length on failure.
                if (subnet.first.protocol() != wanted || subnet.second < 0)
                    return fail(QStringLiteral("bad prefix \"%1\"").arg(entry));
                Block b;
                addressBytes(subnet.first, b.bytes);
                b.length = quint32(subnet.second);
                b.service = index;
                table->blocks.push_back(b);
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
    // A file whose services all lacked usable URLs also ends here.
    if (table->services.empty())
        return fail(QStringLiteral("no services"));
    const QByteArray &text = table->text;
    // findName() binary-searches, so the names are sorted once all of them are in.
    std::stable_sort(table->names.begin(), table->names.end(), [&text](const Name &a, const Name &b) {
        return QByteArrayView(text.constData() + a.text.offset, qsizetype(a.text.length))
               < QByteArrayView(text.constData() + b.text.offset, qsizetype(b.text.length));
    });
    table->text.squeeze();
    table->urls.shrink_to_fit();
    table->services.shrink_to_fit();
    table->names.shrink_to_fit();
    table->blocks.shrink_to_fit();
    table->ranges.shrink_to_fit();
    return table;
}

QStringList RdapBootstrap::forDomain(const QString &name) const
{
    if (kind != Dns)
        return {};
    QString n = normalizedDomain(name);
    // A name made only of dots is no key; a blank name falls through and tries only the root entry
    // "".
    if (n.isEmpty() && !name.trimmed().isEmpty())
        return {};
    // a.b.example.com, b.example.com, example.com, com, then the root "".
    QByteArray key = n.toUtf8();
    for (;;) {
        if (const Name *found = findName(key))
            return basesOf(found->service);
        if (key.isEmpty())
            return {};
        const qsizetype dot = key.indexOf('.');
        // When no dot remains the key becomes empty, so the root entry gets one try before the
        // loop ends.
        key = dot < 0 ? QByteArray() : key.mid(dot + 1);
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
    // A v4-mapped IPv6 address is looked up as IPv4, with length 32.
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
    // A table answers only its own family, so an IPv4 address against an IPv6 table gets nothing.
    if ((kind != Ipv4 && kind != Ipv6) || address.protocol() != wanted || length < 0)
        return {};
    quint8 bytes[16];
    addressBytes(address, bytes);
    const Block *best = nullptr;
    for (const Block &b : blocks) {
        // A block holds a network only when it is no longer than the network.
        if (b.length > quint32(length) || (best && b.length <= best->length))
            continue;
        if (samePrefix(bytes, b.bytes, b.length))
            best = &b;
    }
    return best ? basesOf(best->service) : QStringList();
}

QStringList RdapBootstrap::forAsn(const QString &asn) const
{
    if (kind != Asn)
        return {};
    QString t = asn.trimmed();
    // "AS64512", "as64512" and "64512" all read as 64512.
    if (t.startsWith(QLatin1String("AS"), Qt::CaseInsensitive))
        t = t.mid(2);
    bool ok = false;
    const quint64 n = t.toULongLong(&ok, 10);
    if (!ok)
        return {};
    // Ranges do not overlap in IANA's file; the narrowest wins if they do.
    const Range *best = nullptr;
    for (const Range &r : ranges) {
        // For 65000, the ranges 64512-65534 and 65000-65000 both hold it; the second, with width
        // 0, wins.
        if (n >= r.low && n <= r.high && (!best || r.high - r.low < best->high - best->low))
            best = &r;
    }
    return best ? basesOf(best->service) : QStringList();
}

QStringList RdapBootstrap::forEntity(const QString &handle) const
{
    if (kind != ObjectTags)
        return {};
    // The tag is whatever follows the last dash: "X1-EXAMPLE" gives "example", and a handle
    // without a dash has no tag.
    const qsizetype dash = handle.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return {};
    const QString tag = handle.mid(dash + 1).trimmed().toLower();
    if (tag.isEmpty())
        return {};
    const Name *found = findName(tag.toUtf8());
    return found ? basesOf(found->service) : QStringList();
}
