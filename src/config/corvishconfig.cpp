#include "corvishconfig.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include "core/settings.h"
#include <QStandardPaths>

#include "core/siteaddress.h"
#include "config/regexhelpers.h"

#ifndef TALLOWMERE_INSTALLED_DATADIR
#define TALLOWMERE_INSTALLED_DATADIR ""
#endif

const QString corvishConfig::SmartServer = QStringLiteral("Smart (Automatic)");

namespace {
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm");
const QString DefaultEntry = QStringLiteral("default");

QMutex pathLock;
QString sharedServersListPath;

// A pattern compiled on first use and kept; lists hold hundreds of entries
// and most lookups never need most of them.
class LazyRegex
{
public:
    enum Mode { Whole, Search };
    LazyRegex() = default;
    LazyRegex(const QString &pattern, Mode mode, bool caseInsensitive)
        : pattern(pattern), mode(mode), caseInsensitive(caseInsensitive) {}

    const QRegularExpression &regex() const
    {
        if (!compiled) {
            re = mode == Whole ? RegexHelpers::wholeMatchRegex(pattern, caseInsensitive)
                               : RegexHelpers::searchRegex(pattern, caseInsensitive);
            compiled = true;
        }
        return re;
    }
    bool matches(const QString &subject) const
    {
        const QRegularExpression &r = regex();
        return r.isValid() && r.match(subject).hasMatch();
    }

private:
    QString pattern;
    Mode mode = Whole;
    bool caseInsensitive = false;
    mutable QRegularExpression re;
    mutable bool compiled = false;
};

// The literal text a domain entry stands for, when the entry is nothing but
// literal characters and escaped punctuation ("\.co\.uk"). Lets a lookup
// skip entries whose text does not end the query before running the
// pattern; the pattern still decides.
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

// One line per entry; each trimmed line loses its first and last character,
// the delimiters. Blank lines give nothing.
QStringList readList(const QDomElement &parent, const QString &name)
{
    QStringList entries;
    const QDomElement e = parent.firstChildElement(name);
    if (e.isNull())
        return entries;
    const QStringList lines = e.text().split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        entries << (line.size() <= 2 ? QString() : line.mid(1, line.size() - 2));
    }
    return entries;
}

QString childText(const QDomElement &parent, const QString &name, const QString &absent)
{
    const QDomElement e = parent.firstChildElement(name);
    return e.isNull() ? absent : e.text();
}

QString hostPortText(const QString &host, int port)
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
}

struct corvishConfig::LookupIndex
{
    struct DomainEntry
    {
        bool isDefault = false;
        qsizetype length = 0;
        bool hasLiteral = false;
        QString literal;
        LazyRegex regex;
    };
    struct BlockEntry
    {
        bool isDefault = false;
        quint32 network = 0;
        quint32 mask = 0;
        int length = 0;
    };
    struct HandleEntry
    {
        bool isDefault = false;
        LazyRegex regex;
    };
    struct Record
    {
        const whoisServer *server = nullptr;
        QList<DomainEntry> domains;
        QList<BlockEntry> blocks;
        QList<HandleEntry> handles;
        LazyRegex name;
    };

    QList<Record> exact;     // ascending name, like exactServers
    QList<Record> templates; // file order
    QList<LazyRegex> notFound;

    static Record make(const whoisServer *s, const QRegularExpression &blockPattern)
    {
        Record r;
        r.server = s;
        // Used for template records only (exact ones are found by key).
        r.name = LazyRegex(s->name, LazyRegex::Whole, false);
        for (const QString &d : s->domains) {
            DomainEntry e;
            e.isDefault = d == DefaultEntry;
            e.length = d.size();
            e.hasLiteral = literalOf(d, e.literal);
            e.regex = LazyRegex(QStringLiteral("^\\S*") + d, LazyRegex::Whole, false);
            r.domains << e;
        }
        for (const QString &b : s->ipblocks) {
            BlockEntry e;
            if (b == DefaultEntry) {
                e.isDefault = true;
                r.blocks << e;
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
            r.blocks << e;
        }
        for (const QString &h : s->handles) {
            HandleEntry e;
            e.isDefault = h == DefaultEntry;
            e.regex = LazyRegex(h, LazyRegex::Whole, true);
            r.handles << e;
        }
        return r;
    }
};

corvishConfig::corvishConfig(QObject *parent)
    : QObject(parent)
    , index(std::make_unique<LookupIndex>())
{
    QMutexLocker lock(&pathLock);
    if (sharedServersListPath.isEmpty()) {
        sharedServersListPath = computeServersListPath();
        seedServersList(sharedServersListPath, seedFileCandidates());
    }
}

corvishConfig::~corvishConfig()
{
    clear();
}

QString corvishConfig::serversListPath()
{
    QMutexLocker lock(&pathLock);
    return sharedServersListPath;
}

QString corvishConfig::computeServersListPath()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                               + QStringLiteral("/Tallowmere Pro");
    return dataFolder + QStringLiteral("/serverslist.xml");
}

QStringList corvishConfig::seedFileCandidates()
{
    QStringList list;
    if (QCoreApplication::instance())
        list << QCoreApplication::applicationDirPath() + QStringLiteral("/serverslist.xml");
    const QString installed = QStringLiteral(TALLOWMERE_INSTALLED_DATADIR);
    if (!installed.isEmpty())
        list << installed + QStringLiteral("/serverslist.xml");
    return list;
}

bool corvishConfig::seedServersList(const QString &target, const QStringList &candidates)
{
    if (target.isEmpty() || QFileInfo::exists(target))
        return false;
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    for (const QString &seed : candidates) {
        if (!QFileInfo(seed).isFile())
            continue;
        if (!QFile::copy(seed, target))
            return false;
        // An installed seed is read-only; the user's copy must be replaceable.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
        return true;
    }
    return false;
}

void corvishConfig::load()
{
    if (loaded)
        return;
    QFile file(serversListPath());
    if (!file.open(QIODevice::ReadOnly))
        return;
    QDomDocument doc(QStringLiteral("corvishconfig"));
    if (!doc.setContent(&file))
        return;
    const QDomElement root = doc.documentElement();

    if (root.hasAttribute(QStringLiteral("datetime")))
        configDate = QDateTime::fromString(root.attribute(QStringLiteral("datetime")), DateFormat);
    if (!configDate.isValid())
        configDate = QDateTime::fromString(QStringLiteral("1975-01-10 12:20"), DateFormat);

    const QString serverTag = QStringLiteral("server");
    const QDomElement exact = root.firstChildElement(QStringLiteral("exactservers"));
    for (QDomElement e = exact.firstChildElement(serverTag); !e.isNull(); e = e.nextSiblingElement(serverTag)) {
        if (!e.hasAttribute(QStringLiteral("exactname")))
            continue;
        if (ServerPtr rec = parseServer(e))
            exactServers.insert(e.attribute(QStringLiteral("exactname")), rec);
    }
    const QDomElement templ = root.firstChildElement(QStringLiteral("templservers"));
    for (QDomElement e = templ.firstChildElement(serverTag); !e.isNull(); e = e.nextSiblingElement(serverTag)) {
        if (!e.hasAttribute(QStringLiteral("regexname")))
            continue;
        if (ServerPtr rec = parseServer(e))
            templateServers << rec;
    }
    notFoundMaskList << readList(root, QStringLiteral("notfoundmasks"));

    buildIndex();
    loaded = true;
}

corvishConfig::ServerPtr corvishConfig::parseServer(const QDomElement &e)
{
    auto rec = std::make_shared<whoisServer>();
    if (e.hasAttribute(QStringLiteral("exactname"))) {
        rec->name = e.attribute(QStringLiteral("exactname"));
        rec->isExact = true;
    } else if (e.hasAttribute(QStringLiteral("regexname"))) {
        rec->name = e.attribute(QStringLiteral("regexname"));
        rec->isExact = false;
    } else {
        return nullptr;
    }
    if (!e.hasAttribute(QStringLiteral("type")))
        return nullptr;
    rec->asnprefix = e.attribute(QStringLiteral("asnprefix"));

    const QString type = e.attribute(QStringLiteral("type"));
    if (type == QLatin1String("whois"))
        rec->type = whoisServer::Whois;
    else if (type == QLatin1String("rwhois"))
        rec->type = whoisServer::RWhois;
    else if (type == QLatin1String("httpget"))
        rec->type = whoisServer::HttpGet;
    else if (type == QLatin1String("httppost"))
        rec->type = whoisServer::HttpPost;
    else
        return nullptr;
    rec->port = whoisServer::defaultPort(rec->type);

    bool ok = false;
    const int port = e.attribute(QStringLiteral("port")).toInt(&ok);
    if (ok)
        rec->port = port;

    if (e.attribute(QStringLiteral("superserver")).toLower() == QLatin1String("true"))
        superServerRecord = rec;

    const QString strip = e.attribute(QStringLiteral("stripHtml")).toLower();
    if (strip == QLatin1String("true")) {
        rec->stripHtml = true;
    } else if (strip == QLatin1String("stupid")) {
        rec->stripHtml = true;
        rec->stripHtmlAggressive = true;
    }
    rec->utf8 = e.attribute(QStringLiteral("utf8")).toLower() == QLatin1String("true");

    const int trunc = e.attribute(QStringLiteral("truncdomain")).toInt(&ok);
    rec->truncdomain = ok ? trunc : -1;

    rec->prestrip = childText(e, QStringLiteral("prestrip"), QString());
    rec->path = childText(e, QStringLiteral("path"), QString());
    const QDomElement adj = e.firstChildElement(QStringLiteral("ipadjustment"));
    if (!adj.isNull()) {
        rec->ipadjustment = adj.text();
        rec->ipadjustmentBackward = adj.attribute(QStringLiteral("order"), QStringLiteral("forward"))
                                    == QLatin1String("backward");
    }
    rec->domquery = childText(e, QStringLiteral("domquery"), QStringLiteral("%1"));
    rec->handlequery = childText(e, QStringLiteral("handlequery"), QStringLiteral("%1"));

    rec->domains = readList(e, QStringLiteral("domains"));
    rec->handles = readList(e, QStringLiteral("handles"));
    rec->ipblocks = readList(e, QStringLiteral("ipblocks"));
    rec->ip6blocks = readList(e, QStringLiteral("ip6blocks"));
    rec->referralmasks = readList(e, QStringLiteral("referralmasks"));
    rec->trashmasks = readList(e, QStringLiteral("trashmasks"));
    return rec;
}

void corvishConfig::buildIndex()
{
    index = std::make_unique<LookupIndex>();
    const QRegularExpression blockPattern = RegexHelpers::wholeMatchRegex(
        QStringLiteral("^(\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3})/(\\d{1,2})?$"));
    for (const ServerPtr &s : std::as_const(exactServers))
        index->exact << LookupIndex::make(s.get(), blockPattern);
    for (const ServerPtr &s : std::as_const(templateServers))
        index->templates << LookupIndex::make(s.get(), blockPattern);
    for (const QString &m : std::as_const(notFoundMaskList))
        index->notFound << LazyRegex(m, LazyRegex::Search, true);
}

void corvishConfig::clear()
{
    if (!loaded)
        return;
    index = std::make_unique<LookupIndex>();
    exactServers.clear();
    templateServers.clear();
    notFoundMaskList.clear();
    superServerRecord.reset();
    loaded = false;
}

void corvishConfig::reload()
{
    clear();
    load();
}

QList<const whoisServer *> corvishConfig::exactServerRecords() const
{
    QList<const whoisServer *> list;
    for (const ServerPtr &s : exactServers)
        list << s.get();
    return list;
}

QList<const whoisServer *> corvishConfig::templateServerRecords() const
{
    QList<const whoisServer *> list;
    for (const ServerPtr &s : templateServers)
        list << s.get();
    return list;
}

QStringList corvishConfig::invalidPatterns() const
{
    QStringList bad;
    auto check = [&bad](const QString &owner, const QString &pattern, const QString &shown) {
        if (!QRegularExpression(pattern).isValid())
            bad << owner + QStringLiteral(": ") + shown;
    };
    QList<ServerPtr> all = exactServers.values();
    all << templateServers;
    for (const ServerPtr &s : std::as_const(all)) {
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

// ---------------------------------------------------------------------------
// Lookups

const whoisServer *corvishConfig::findServer(const QString &host) const
{
    const auto it = exactServers.constFind(host);
    if (it != exactServers.constEnd())
        return it.value().get();
    for (const LookupIndex::Record &r : std::as_const(index->templates)) {
        if (r.name.matches(host))
            return r.server;
    }
    return nullptr;
}

const whoisServer *corvishConfig::serverForDomain(const QString &query, bool acceptDefault,
                                                  bool includeTemplates) const
{
    const whoisServer *best = nullptr;
    const whoisServer *fallback = nullptr;
    qsizetype bestLength = 0;
    auto walk = [&](const QList<LookupIndex::Record> &records) {
        for (const LookupIndex::Record &r : records) {
            for (const LookupIndex::DomainEntry &d : r.domains) {
                if (d.isDefault) {
                    if (acceptDefault)
                        fallback = r.server;
                    continue;
                }
                // Only a strictly longer entry can change the result.
                if (d.length <= bestLength)
                    continue;
                if (d.hasLiteral && !query.endsWith(d.literal))
                    continue;
                if (d.regex.matches(query)) {
                    best = r.server;
                    bestLength = d.length;
                }
            }
        }
    };
    walk(index->exact);
    if (includeTemplates)
        walk(index->templates);
    return best ? best : fallback;
}

const whoisServer *corvishConfig::serverForIPv4(const QString &query, bool acceptDefault,
                                                bool includeTemplates) const
{
    quint32 address = 0;
    if (!parseIPv4(query, address))
        address = 0;
    const whoisServer *best = nullptr;
    const whoisServer *fallback = nullptr;
    int bestLength = 0;
    auto walk = [&](const QList<LookupIndex::Record> &records) {
        for (const LookupIndex::Record &r : records) {
            for (const LookupIndex::BlockEntry &b : r.blocks) {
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
    walk(index->exact);
    if (!best && includeTemplates)
        walk(index->templates);
    return best ? best : fallback;
}

const whoisServer *corvishConfig::serverForHandle(const QString &handle, bool acceptDefault) const
{
    const whoisServer *fallback = nullptr;
    for (const LookupIndex::Record &r : std::as_const(index->exact)) {
        for (const LookupIndex::HandleEntry &h : r.handles) {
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

bool corvishConfig::isNotFoundAnswer(const QStringList &answer) const
{
    const QString text = answer.join(QLatin1Char('\n')).trimmed();
    if (text.isEmpty())
        return true;
    for (const LazyRegex &mask : std::as_const(index->notFound)) {
        if (mask.matches(text))
            return true;
    }
    return false;
}

quint32 corvishConfig::prefixToMask(int length)
{
    if (length <= 0 || length > 32)
        return 0;
    return quint32(0xFFFFFFFFu << (32 - length));
}

bool corvishConfig::parseIPv4(const QString &text, quint32 &address)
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

// ---------------------------------------------------------------------------
// User servers and the fallback server

void corvishConfig::serversList(QStringList &out)
{
    out.clear();
    for (const ServerPtr &s : std::as_const(exactServers)) {
        if (s->type < whoisServer::HttpGet)
            out << hostPortText(s->name, s->port);
    }
    loadUserServers();
    out << userServers;
    out.sort(Qt::CaseSensitive);
    for (const QString &preferred : preferredServers()) {
        const QString entry = normalizeServer(preferred);
        if (out.removeAll(entry) > 0)
            out.prepend(entry);
    }
}

void corvishConfig::loadUserServers()
{
    userServers.clear();
    userServers = Settings::value(Settings::Keys::userServers);
}

void corvishConfig::saveUserServers()
{
    Settings::setValue(Settings::Keys::userServers, userServers);
}

void corvishConfig::addUserServer(const QString &text)
{
    if (storeUserServer(text))
        hub.emitServersListChanged();
}

bool corvishConfig::storeUserServer(const QString &text)
{
    QStringList list;
    serversList(list);
    const QString entry = normalizeServer(text);
    if (entry == SmartServer || list.contains(entry))
        return false;
    // A text without a host ("", "   ", ":80") names no server.
    QString host;
    quint16 port = 0;
    splitHostPort(text, host, port);
    if (host.trimmed().isEmpty())
        return false;
    userServers << entry;
    saveUserServers();
    return true;
}

QString corvishConfig::normalizeServer(const QString &text)
{
    if (text == SmartServer)
        return text;
    QString host;
    quint16 port = 0;
    splitHostPort(text, host, port);
    return hostPortText(host, port);
}

void corvishConfig::splitHostPort(const QString &text, QString &host, quint16 &port)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        host = text.trimmed();
        port = 43;
        return;
    }
    host = text.left(colon);
    bool ok = false;
    const uint value = text.mid(colon + 1).toUInt(&ok);
    port = (ok && value > 0 && value <= 65535) ? quint16(value) : quint16(43);
}

const whoisServer *corvishConfig::fallbackServer()
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    if (value == DefaultEntry)
        return superServerRecord.get();
    QString host;
    quint16 port = 0;
    splitHostPort(value, host, port);
    if (host.trimmed().isEmpty())
        return nullptr;

    const whoisServer *rec = findServer(host);
    if (rec && rec->isExact && rec->port == port)
        return rec;

    customFallback = whoisServer();
    customFallback.name = host;
    customFallback.isExact = true;
    customFallback.port = port;
    if (rec) {
        customFallback.type = rec->type;
        customFallback.domquery = rec->domquery;
        customFallback.handlequery = rec->handlequery;
        customFallback.path = rec->path;
        customFallback.stripHtml = rec->stripHtml;
        customFallback.stripHtmlAggressive = rec->stripHtmlAggressive;
        customFallback.prestrip = rec->prestrip;
        customFallback.truncdomain = rec->truncdomain;
        customFallback.utf8 = rec->utf8;
        customFallback.referralmasks = rec->referralmasks;
        customFallback.ipblocks = rec->ipblocks;
        customFallback.ip6blocks = rec->ip6blocks;
        customFallback.handles = rec->handles;
        customFallback.domains = rec->domains;
        customFallback.trashmasks = rec->trashmasks;
    }
    return &customFallback;
}

QString corvishConfig::fallbackHostPort() const
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    if (value == DefaultEntry)
        return superServerRecord ? hostPortText(superServerRecord->name, superServerRecord->port) : QString();
    QString host;
    quint16 port = 0;
    splitHostPort(value, host, port);
    // A configured record is returned only when its name and port are these.
    return host.trimmed().isEmpty() ? QString() : hostPortText(host, port);
}

void corvishConfig::setFallbackServer(const QString &text)
{
    QString value = text;
    if (value != DefaultEntry && superServerRecord) {
        QString host;
        quint16 port = 0;
        splitHostPort(value, host, port);
        if (superServerRecord->name == host && superServerRecord->port == port)
            value = DefaultEntry;
    }
    Settings::setValue(Settings::Keys::fallbackServer, value);
    hub.emitFallbackHostChanged();
}

bool corvishConfig::fallbackExclusive() const
{
    return Settings::value(Settings::Keys::fallbackExclusive);
}

void corvishConfig::setFallbackExclusive(bool val)
{
    if (val == fallbackExclusive())
        return;
    Settings::setValue(Settings::Keys::fallbackExclusive, val);
    hub.emitFallbackExclusiveChanged();
}
