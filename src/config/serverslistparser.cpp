#include "serverslistparser.h"

#include <QDomDocument>
#include <QDomElement>
#include <QFile>

#include "config/serversmodel.h"

namespace {
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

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

// One "server" element; null when it has no usable name or type. Sets
// isSuper when the element marks the super server.
ServersModel::Record parseServer(const QDomElement &e, bool &isSuper)
{
    isSuper = false;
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
    rec->rdap = e.attribute(QStringLiteral("rdap")).trimmed();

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

    isSuper = e.attribute(QStringLiteral("superserver")).toLower() == QLatin1String("true");

    const QString strip = e.attribute(QStringLiteral("stripHtml")).toLower();
    if (strip == QLatin1String("true")) {
        rec->stripHtml = true;
    } else if (strip == QLatin1String("stupid")) {
        rec->stripHtml = true;
        rec->stripHtmlAggressive = true;
    }
    rec->utf8 = e.attribute(QStringLiteral("utf8")).toLower() == QLatin1String("true");
    rec->charset = e.attribute(QStringLiteral("charset")).trimmed();
    rec->utf8query = e.attribute(QStringLiteral("utf8query")).toLower() == QLatin1String("true");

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

std::shared_ptr<const ServersModel> build(const QDomDocument &doc)
{
    const QDomElement root = doc.documentElement();
    ServersModel::Contents contents;

    contents.dated = root.hasAttribute(QStringLiteral("datetime"));
    if (contents.dated)
        contents.date = QDateTime::fromString(root.attribute(QStringLiteral("datetime")), DateFormat);

    // Exact servers are read before templates, so a marked template is the
    // super server when both mark one: the last one read wins.
    const QString serverTag = QStringLiteral("server");
    bool isSuper = false;
    const QDomElement exact = root.firstChildElement(QStringLiteral("exactservers"));
    for (QDomElement e = exact.firstChildElement(serverTag); !e.isNull(); e = e.nextSiblingElement(serverTag)) {
        if (!e.hasAttribute(QStringLiteral("exactname")))
            continue;
        if (ServersModel::Record rec = parseServer(e, isSuper)) {
            if (isSuper)
                contents.superServer = rec;
            contents.exact.insert(e.attribute(QStringLiteral("exactname")), rec);
        }
    }
    const QDomElement templ = root.firstChildElement(QStringLiteral("templservers"));
    for (QDomElement e = templ.firstChildElement(serverTag); !e.isNull(); e = e.nextSiblingElement(serverTag)) {
        if (!e.hasAttribute(QStringLiteral("regexname")))
            continue;
        if (ServersModel::Record rec = parseServer(e, isSuper)) {
            if (isSuper)
                contents.superServer = rec;
            contents.templates << rec;
        }
    }
    contents.notFoundMasks = readList(root, QStringLiteral("notfoundmasks"));
    return std::make_shared<const ServersModel>(std::move(contents));
}

QString parseError(const QString &message, int line, int column)
{
    return QStringLiteral("not well-formed XML at line %1, column %2: %3").arg(line).arg(column).arg(message);
}
}

std::shared_ptr<const ServersModel> ServersListParser::parse(const QByteArray &xml, QString *error)
{
    QDomDocument doc(QStringLiteral("corvishconfig"));
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(xml, &message, &line, &column)) {
        if (error)
            *error = parseError(message, line, column);
        return nullptr;
    }
    return build(doc);
}

std::shared_ptr<const ServersModel> ServersListParser::parseFile(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    QDomDocument doc(QStringLiteral("corvishconfig"));
    QString message;
    int line = 0, column = 0;
    if (!doc.setContent(&file, &message, &line, &column)) {
        if (error)
            *error = path + QStringLiteral(": ") + parseError(message, line, column);
        return nullptr;
    }
    return build(doc);
}
