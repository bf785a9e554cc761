#include "serversmodel.h"

#include <algorithm>
#include <mutex>

#include <QHash>
#include <QRegularExpressionMatch>

#include "core/regexhelpers.h"

namespace {
const QString DefaultEntry = QStringLiteral("default");

// The literal text a domain entry stands for, when the entry is nothing but
// literal characters and escaped punctuation ("\.co\.uk"), as nearly every
// entry is. Such an entry needs no compiled pattern: see literalEnds().
bool literalOf(const QString &pattern, QString &literal)
{
    static const QString meta = QStringLiteral(".^$|?*+()[]{}");
    literal.clear();
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= pattern.size())
                return false;
            const QChar e = pattern.at(i + 1);
            if (e.unicode() > 127 || e.isLetterOrNumber())
                return false;
            literal += e;
            ++i;
        } else if (meta.contains(c)) {
            return false;
        } else {
            literal += c;
        }
    }
    return true;
}


// What every whole match of a name pattern starts with: its leading literal
// characters (escaped punctuation too), less the last one when a quantifier
// follows it. Empty when the pattern has a "|" anywhere, since a branch may
// start otherwise, and when it starts with anything else.
QString literalPrefix(const QString &pattern)
{
    static const QString meta = QStringLiteral("^$.[|()?*+{");
    if (pattern.contains(QLatin1Char('|')))
        return QString();
    QString prefix;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= pattern.size())
                return QString();
            const QChar e = pattern.at(i + 1);
            if (e.unicode() > 127 || e.isLetterOrNumber())
                break;
            prefix += e;
            ++i;
            continue;
        }
        if (meta.contains(c)) {
            if (!prefix.isEmpty() && QStringView(u"?*{").contains(c))
                prefix.chop(1);
            break;
        }
        prefix += c;
    }
    return prefix;
}

// What "^\S*" + entry, matched whole, decides for a literal entry: the query
// ends with the literal and nothing before it is white space as the pattern
// engine sees it without Unicode properties (tab, line feed, vertical tab,
// form feed, carriage return, space).
bool literalEnds(const QString &query, const QString &literal)
{
    if (!query.endsWith(literal))
        return false;
    const qsizetype prefix = query.size() - literal.size();
    for (qsizetype i = 0; i < prefix; ++i) {
        const char16_t c = query.at(i).unicode();
        if (c == u' ' || (c >= 9 && c <= 13))
            return false;
    }
    return true;
}
}

// A list pattern, compiled when a lookup first needs it: a request looks at
// a few of the list's patterns, and compiling them all was most of the cost
// of loading a list (in the GUI thread, at start). Whichever thread comes
// first compiles it, once; validity is kept aside so that a lookup only runs
// the expression.
struct ServersModel::Pattern
{
    struct Lazy
    {
        QString pattern;
        bool whole = false;
        bool caseInsensitive = false;
        std::once_flag once;
        QRegularExpression regex;
        bool valid = false;

        void compile()
        {
            regex = RegexHelpers::listPattern(pattern, whole, caseInsensitive);
            valid = regex.isValid();
        }
    };
    // Shared by the equal patterns of a model; null never matches.
    std::shared_ptr<Lazy> lazy;

    bool matches(const QString &subject) const
    {
        if (!lazy)
            return false;
        Lazy &p = *lazy;
        std::call_once(p.once, [&p] { p.compile(); });
        return p.valid && p.regex.match(subject).hasMatch();
    }
};

// Lists repeat patterns (AS ranges of one shape, the same mask on several
// servers); equal patterns share one expression.
class ServersModel::PatternCache
{
public:
    Pattern get(const QString &pattern, bool whole, bool caseInsensitive)
    {
        const QString key = QString::number(int(whole) * 2 + int(caseInsensitive)) + pattern;
        auto it = cache.constFind(key);
        if (it == cache.constEnd()) {
            Pattern p;
            p.lazy = std::make_shared<Pattern::Lazy>();
            p.lazy->pattern = pattern;
            p.lazy->whole = whole;
            p.lazy->caseInsensitive = caseInsensitive;
            it = cache.insert(key, p);
        }
        return *it;
    }

private:
    QHash<QString, Pattern> cache;
};

struct ServersModel::DomainEntry
{
    bool isDefault = false;
    qsizetype length = 0;
    bool hasLiteral = false;
    QString literal;
    Pattern regex;
};

struct ServersModel::BlockEntry
{
    bool isDefault = false;
    quint32 network = 0;
    quint32 mask = 0;
    int length = 0;
};

struct ServersModel::Block6Entry
{
    bool isDefault = false;
    Q_IPV6ADDR network{};
    int length = 0;

    bool holds(const Q_IPV6ADDR &a) const
    {
        int bits = length;
        for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
            const quint8 mask = bits >= 8 ? 0xFF : quint8(0xFF << (8 - bits));
            if ((a[i] & mask) != (network[i] & mask))
                return false;
        }
        return true;
    }
};

struct ServersModel::HandleEntry
{
    bool isDefault = false;
    Pattern regex;
};

// A record with its lookup entries compiled.
struct ServersModel::Indexed
{
    const whoisServer *server = nullptr;
    Pattern name; // template records only: exact ones are found by key
    std::vector<DomainEntry> domains;
    std::vector<BlockEntry> blocks;
    std::vector<Block6Entry> blocks6;
    std::vector<HandleEntry> handles;
};

ServersModel::ServersModel()
    : date(undatedDate())
{
}

ServersModel::ServersModel(Contents contents)
    : date(contents.date.isValid() ? contents.date : undatedDate())
    , dated(contents.dated)
    , superRecord(std::move(contents.superServer))
    , exactRecords(std::move(contents.exact))
    , templateRecords(std::move(contents.templates))
    , notFoundMaskList(std::move(contents.notFoundMasks))
    , noteList(std::move(contents.notes))
{
    PatternCache cache;
    // Compiled when a record has blocks: a model of one server mostly has none.
    QRegularExpression blockPattern;

    auto index = [&cache, &blockPattern](const whoisServer &s) {
        Indexed r;
        r.server = &s;
        if (!s.isExact)
            r.name = cache.get(s.name, true, false);
        r.domains.reserve(size_t(s.domains.size()));
        for (const QString &d : s.domains) {
            DomainEntry e;
            e.isDefault = d == DefaultEntry;
            e.length = d.size();
            if (!e.isDefault) {
                e.hasLiteral = literalOf(d, e.literal);
                if (!e.hasLiteral)
                    e.regex = cache.get(QStringLiteral("^\\S*") + d, true, false);
            }
            r.domains.push_back(std::move(e));
        }
        if (!s.ipblocks.isEmpty() && blockPattern.pattern().isEmpty())
            blockPattern = RegexHelpers::listPattern(
                QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})/(\\d{1,2})?$"), true, false);
        for (const QString &b : s.ipblocks) {
            BlockEntry e;
            if (b == DefaultEntry) {
                e.isDefault = true;
                r.blocks.push_back(e);
                continue;
            }
            const QRegularExpressionMatch m = blockPattern.match(b);
            if (!m.hasMatch())
                continue; // not a block: never matches
            quint32 network = 0;
            if (!parseIPv4(m.captured(1), network))
                network = 0; // an octet above 255 reads as network 0
            e.length = m.captured(2).isEmpty() ? 0 : m.captured(2).toInt();
            // A length above 32 would mask nothing and catch every address;
            // such a block is a mistake in the list, so it never matches.
            if (e.length > 32)
                continue;
            e.mask = prefixToMask(e.length);
            e.network = network & e.mask;
            r.blocks.push_back(e);
        }
        for (const QString &b : s.ip6blocks) {
            Block6Entry e;
            if (b == DefaultEntry) {
                e.isDefault = true;
                r.blocks6.push_back(e);
                continue;
            }
            // "network/length"; a bare address, a length outside 1..128 or
            // an IPv4 block never matches.
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(b.trimmed());
            if (!b.contains(QLatin1Char('/')) || subnet.first.protocol() != QAbstractSocket::IPv6Protocol
                || subnet.second < 1 || subnet.second > 128)
                continue;
            e.network = subnet.first.toIPv6Address();
            e.length = subnet.second;
            r.blocks6.push_back(e);
        }
        r.handles.reserve(size_t(s.handles.size()));
        for (const QString &h : s.handles) {
            HandleEntry e;
            e.isDefault = h == DefaultEntry;
            if (!e.isDefault)
                e.regex = cache.get(h, true, true);
            r.handles.push_back(std::move(e));
        }
        return r;
    };

    // The records' own patterns, for the request. The super server may be
    // in neither list (a later record of its exact name replaced it).
    QList<Record> all = exactRecords.values();
    all << templateRecords;
    if (superRecord && !all.contains(superRecord))
        all << superRecord;
    // Compiled when a request first reads them; equal ones once.
    const auto recordCache = std::make_shared<RegexHelpers::Cache>();
    for (const Record &s : std::as_const(all))
        s->compilePatterns(recordCache);

    exactIndex.reserve(size_t(exactRecords.size()));
    for (const Record &s : std::as_const(exactRecords))
        exactIndex.push_back(index(*s));
    templateIndex.reserve(size_t(templateRecords.size()));
    for (const Record &s : std::as_const(templateRecords))
        templateIndex.push_back(index(*s));
    notFound.reserve(size_t(notFoundMaskList.size()));
    for (const QString &m : std::as_const(notFoundMaskList))
        notFound.push_back(cache.get(m, false, true));
}

ServersModel::~ServersModel() = default;

ServersModel::Contents ServersModel::onlyServer(Contents contents, const QString &host)
{
    Contents only;
    only.date = contents.date;
    only.dated = contents.dated;
    only.notes = std::move(contents.notes);
    const auto it = contents.exact.constFind(host);
    if (it != contents.exact.constEnd()) {
        only.exact.insert(it.key(), it.value());
        return only;
    }
    // As the model's own index matches template names (PatternCache::get).
    for (const Record &r : std::as_const(contents.templates)) {
        // A host without the name's literal start cannot match: no need to
        // compile it.
        if (!host.startsWith(literalPrefix(r->name)))
            continue;
        const QRegularExpression name = RegexHelpers::listPattern(r->name, true, false);
        if (name.isValid() && name.match(host).hasMatch()) {
            only.templates << r;
            break;
        }
    }
    return only;
}

QDateTime ServersModel::undatedDate()
{
    return QDateTime::fromString(QStringLiteral("1975-01-10 12:20"), QStringLiteral("yyyy-MM-dd HH:mm"));
}

QList<const whoisServer *> ServersModel::exactServers() const
{
    QList<const whoisServer *> list;
    list.reserve(exactRecords.size());
    for (const Record &s : exactRecords)
        list << s.get();
    return list;
}

QList<const whoisServer *> ServersModel::templateServers() const
{
    QList<const whoisServer *> list;
    list.reserve(templateRecords.size());
    for (const Record &s : templateRecords)
        list << s.get();
    return list;
}

bool ServersModel::isEmpty() const
{
    return exactRecords.isEmpty() && templateRecords.isEmpty() && notFoundMaskList.isEmpty() && !superRecord;
}

QStringList ServersModel::invalidPatterns() const
{
    QStringList bad;
    auto check = [&bad](const QString &owner, const QString &pattern, const QString &shown) {
        if (!QRegularExpression(pattern).isValid())
            bad << owner + QStringLiteral(": ") + shown;
    };
    QList<Record> all = exactRecords.values();
    all << templateRecords;
    for (const Record &s : std::as_const(all)) {
        if (!s->isExact)
            check(s->name, s->name, s->name);
        for (const QString &d : s->domains)
            if (d != DefaultEntry)
                check(s->name, QStringLiteral("^\\S*") + d, d);
        for (const QString &h : s->handles)
            if (h != DefaultEntry)
                check(s->name, h, h);
        for (const QString &m : s->referralmasks)
            check(s->name, m, m);
        for (const QString &m : s->trashmasks)
            check(s->name, m, m);
        if (!s->ipadjustment.isEmpty())
            check(s->name, s->ipadjustment, s->ipadjustment);
        if (!s->prestrip.isEmpty())
            check(s->name, s->prestrip, s->prestrip);
    }
    for (const QString &m : notFoundMaskList)
        check(QStringLiteral("notfoundmasks"), m, m);
    return bad;
}

const whoisServer *ServersModel::findServer(const QString &host) const
{
    const auto it = exactRecords.constFind(host);
    if (it != exactRecords.constEnd())
        return it.value().get();
    for (const Indexed &r : templateIndex) {
        if (r.name.matches(host))
            return r.server;
    }
    return nullptr;
}

const whoisServer *ServersModel::serverForDomain(const QString &query, bool acceptDefault,
                                                 bool includeTemplates) const
{
    const whoisServer *best = nullptr;
    const whoisServer *fallback = nullptr;
    qsizetype bestLength = 0;
    auto walk = [&](const std::vector<Indexed> &records) {
        for (const Indexed &r : records) {
            for (const DomainEntry &d : r.domains) {
                if (d.isDefault) {
                    if (acceptDefault)
                        fallback = r.server;
                    continue;
                }
                // Only a strictly longer entry can change the result.
                if (d.length <= bestLength)
                    continue;
                if (d.hasLiteral ? literalEnds(query, d.literal) : d.regex.matches(query)) {
                    best = r.server;
                    bestLength = d.length;
                }
            }
        }
    };
    walk(exactIndex);
    if (includeTemplates)
        walk(templateIndex);
    return best ? best : fallback;
}

const whoisServer *ServersModel::serverForIPv4(const QString &query, bool acceptDefault,
                                               bool includeTemplates) const
{
    quint32 address = 0;
    if (!parseIPv4(query, address))
        address = 0;
    const whoisServer *best = nullptr;
    const whoisServer *fallback = nullptr;
    int bestLength = 0;
    auto walk = [&](const std::vector<Indexed> &records) {
        for (const Indexed &r : records) {
            for (const BlockEntry &b : r.blocks) {
                if (b.isDefault) {
                    if (acceptDefault)
                        fallback = r.server;
                    continue;
                }
                if ((address & b.mask) == b.network && b.length > bestLength) {
                    best = r.server;
                    bestLength = b.length;
                }
            }
        }
    };
    walk(exactIndex);
    if (!best && includeTemplates)
        walk(templateIndex);
    return best ? best : fallback;
}

const whoisServer *ServersModel::serverForIPv6(const QString &query, bool acceptDefault,
                                               bool includeTemplates) const
{
    Q_IPV6ADDR address{};
    const bool valid = parseIPv6(query, address);
    const whoisServer *best = nullptr;
    const whoisServer *fallback = nullptr;
    int bestLength = 0;
    auto walk = [&](const std::vector<Indexed> &records) {
        for (const Indexed &r : records) {
            for (const Block6Entry &b : r.blocks6) {
                if (b.isDefault) {
                    if (acceptDefault)
                        fallback = r.server;
                    continue;
                }
                if (valid && b.length > bestLength && b.holds(address)) {
                    best = r.server;
                    bestLength = b.length;
                }
            }
        }
    };
    walk(exactIndex);
    if (!best && includeTemplates)
        walk(templateIndex);
    return best ? best : fallback;
}

const whoisServer *ServersModel::serverForHandle(const QString &handle, bool acceptDefault) const
{
    const whoisServer *fallback = nullptr;
    for (const Indexed &r : exactIndex) {
        for (const HandleEntry &h : r.handles) {
            if (h.isDefault) {
                if (acceptDefault)
                    fallback = r.server;
                continue;
            }
            if (h.regex.matches(handle))
                return r.server;
        }
    }
    return fallback;
}

bool ServersModel::isNotFoundAnswer(const QStringList &answer) const
{
    const bool blank = std::all_of(answer.cbegin(), answer.cend(),
                                   [](const QString &line) { return line.trimmed().isEmpty(); });
    if (blank)
        return true;
    // Masks see each line up to its first MaxLineLength characters.
    const QString text = RegexHelpers::textForPatterns(answer).trimmed();
    for (const Pattern &mask : notFound) {
        if (mask.matches(text))
            return true;
    }
    return false;
}

quint32 ServersModel::prefixToMask(int length)
{
    if (length <= 0 || length > 32)
        return 0;
    return quint32(0xFFFFFFFFu << (32 - length));
}

bool ServersModel::parseIPv6(const QString &text, Q_IPV6ADDR &address)
{
    const QString t = text.trimmed();
    QHostAddress a;
    if (t.contains(QLatin1Char('/'))) {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(t);
        a = subnet.first;
    } else {
        a = QHostAddress(t);
    }
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    address = a.toIPv6Address();
    return true;
}

bool ServersModel::parseIPv4(const QString &text, quint32 &address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString &p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        const uint octet = p.toUInt();
        if (octet > 255)
            return false;
        value = (value << 8) | octet;
    }
    address = value;
    return true;
}
