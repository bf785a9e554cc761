/*
 * Turns the servers list XML into ServersModel::Contents in one streaming pass, then into a
 * shared, read-only ServersModel. readContents() tracks element depth: depth 1 is the root and its
 * datetime attribute, depth 2 selects the first exactservers, templservers and notfoundmasks
 * sections, depth 3 the server elements, and depth 4 their children, whose text is gathered
 * through the collect pointer. When a server element closes, parseServer() turns its attributes
 * and gathered texts into a record, or drops it. Only after the whole document has been read
 * without error are the records and notes moved into the contents; parse() and parseFile() then
 * wrap them in a model.
 */
#include "serverslistparser.h"

#include <array>
#include <optional>
#include <vector>

#include <QBuffer>
#include <QXmlStreamReader>

#include "core/atomicfile.h"

namespace {
// The root's datetime attribute is read with this format. A value that does not fit gives an
// invalid date, yet contents.dated still records that the attribute was present.
const QString DateFormat = QStringLiteral("yyyy-MM-dd HH:mm");

// The child elements of "server" that the record reads; only the first of
// each name counts.
enum Child { Prestrip, Path, IpAdjustment, DomQuery, HandleQuery, Domains, Handles, IpBlocks, Ip6Blocks,
             ReferralMasks, TrashMasks, ChildCount };
// Indexed by Child, so the order here must match the enum's; ChildCount sizes both this table and
// ServerElement::texts.
const char *const ChildNames[ChildCount] = {"prestrip", "path", "ipadjustment", "domquery", "handlequery",
                                            "domains", "handles", "ipblocks", "ip6blocks", "referralmasks",
                                            "trashmasks"};

// A linear search over the names; -1 marks an element the record does not use, which the caller
// ignores.
int childIndex(QStringView name)
{
    for (int i = 0; i < ChildCount; ++i) {
        if (name == QLatin1String(ChildNames[i]))
            return i;
    }
    return -1;
}

// A "server" element as read: its attributes and the whole text of each
// child element the record uses (absent when there is none).
struct ServerElement
{
    QXmlStreamAttributes attributes;
    // An empty optional means the child never appeared. An engaged but empty string means it
    // appeared with no text, and text() returns that empty string rather than the default: an
    // empty domquery element gives an empty template, not "%1".
    std::array<std::optional<QString>, ChildCount> texts;
    // Read from the order attribute of the first ipadjustment child only; parseServer uses it only
    // when that child was present.
    bool adjustmentBackward = false;

    bool has(const char *attribute) const { return attributes.hasAttribute(QLatin1String(attribute)); }
    QString attribute(const char *name) const { return attributes.value(QLatin1String(name)).toString(); }
    QString text(Child c, const QString &absent = QString()) const { return texts[c] ? *texts[c] : absent; }
};

// One line per entry; each trimmed line loses its first and last character,
// the delimiters. Blank lines give nothing.
QStringList readList(const std::optional<QString> &text)
{
    QStringList entries;
    if (!text)
        return entries;
    for (QStringView raw : QStringView(*text).split(QLatin1Char('\n'))) {
        const QStringView line = raw.trimmed();
        if (line.isEmpty())
            continue;
        // For the line "(.com)", mid(1, 4) leaves ".com". A line of one or two characters, such as
        // "()", yields an empty entry rather than being dropped.
        entries << (line.size() <= 2 ? QString() : line.mid(1, line.size() - 2).toString());
    }
    return entries;
}

// One "server" element; null when it has no usable name or type. Sets
// isSuper when the element marks the super server. What had to be changed
// to use the record goes to notes.
ServersModel::Record parseServer(const ServerElement &e, bool &isSuper, QStringList &notes)
{
    // Reset first, so a record rejected below still leaves isSuper false.
    isSuper = false;
    auto rec = std::make_shared<whoisServer>();
    // When both name attributes are present, exactname wins and the record is exact.
    if (e.has("exactname")) {
        rec->name = e.attribute("exactname");
        rec->isExact = true;
    } else if (e.has("regexname")) {
        rec->name = e.attribute("regexname");
        rec->isExact = false;
    } else {
        return nullptr;
    }
    if (!e.has("type"))
        return nullptr;
    rec->asnprefix = e.attribute("asnprefix");
    rec->rdap = e.attribute("rdap").trimmed();

    const QString type = e.attribute("type");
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
    // The type's default port is set first, so it stays in place when the port attribute is absent
    // or rejected.
    rec->port = whoisServer::defaultPort(rec->type);

    // Reads rec->name each time it is called, so every note names the record.
    auto server = [&rec] { return QStringLiteral("Server %1 in the servers list").arg(rec->name); };
    bool ok = false;
    if (e.has("port")) {
        const QString text = e.attribute("port");
        const qlonglong port = text.toLongLong(&ok);
        // Out of range would wrap when sent (99999 to 34463, -1 to 65535).
        if (ok && port >= 1 && port <= 65535)
            rec->port = int(port);
        else
            notes << QStringLiteral("%1: port \"%2\" is not a number from 1 to 65535; port %3 is used")
                         .arg(server(), text)
                         .arg(rec->port);
    }

    if (e.has("rate")) {
        const QString text = e.attribute("rate");
        if (!whoisServer::readRate(text, rec->rateQueries, rec->rateIntervalMs))
            notes << QStringLiteral("%1: rate \"%2\" is not a number of queries per interval (such as 10/min); "
                                    "the default limit applies")
                         .arg(server(), text);
    }
    if (e.has("connections")) {
        const QString text = e.attribute("connections");
        const int n = text.trimmed().toInt(&ok);
        if (ok && n >= 1 && n <= 64)
            rec->connections = n;
        else
            notes << QStringLiteral("%1: connections \"%2\" is not a number from 1 to 64; the default limit applies")
                         .arg(server(), text);
    }

    // Compared case-insensitively with "true"; an absent or other value gives false.
    isSuper = e.attribute("superserver").toLower() == QLatin1String("true");

    // "stupid" sets both flags; any other value leaves both flags at their defaults.
    const QString strip = e.attribute("stripHtml").toLower();
    if (strip == QLatin1String("true")) {
        rec->stripHtml = true;
    } else if (strip == QLatin1String("stupid")) {
        rec->stripHtml = true;
        rec->stripHtmlAggressive = true;
    }
    rec->utf8 = e.attribute("utf8").toLower() == QLatin1String("true");
    rec->charset = e.attribute("charset").trimmed();
    rec->utf8query = e.attribute("utf8query").toLower() == QLatin1String("true");

    // A missing or non-numeric attribute gives -1 (an empty attribute fails toInt); 0 and negative
    // numbers are kept as written.
    const int trunc = e.attribute("truncdomain").toInt(&ok);
    rec->truncdomain = ok ? trunc : -1;

    rec->prestrip = e.text(Prestrip);
    rec->path = e.text(Path);
    // Copied only when the child existed, so without it the record keeps whoisServer's defaults
    // for both fields.
    if (e.texts[IpAdjustment]) {
        rec->ipadjustment = *e.texts[IpAdjustment];
        rec->ipadjustmentBackward = e.adjustmentBackward;
    }
    // An absent template defaults to "%1", which sends the query unchanged.
    rec->domquery = e.text(DomQuery, QStringLiteral("%1"));
    rec->handlequery = e.text(HandleQuery, QStringLiteral("%1"));
    // A template without the marker would send itself instead of the query.
    for (const auto &[templ, element] : {std::pair{rec->domquery, "domquery"}, std::pair{rec->handlequery, "handlequery"}}) {
        if (!whoisServer::hasQueryMarker(templ))
            notes << QStringLiteral("%1: %2 \"%3\" has no %4 for the query; queries are sent as typed")
                         .arg(server(), QLatin1String(element), templ, QStringLiteral("%1"));
    }

    rec->domains = readList(e.texts[Domains]);
    rec->handles = readList(e.texts[Handles]);
    rec->ipblocks = readList(e.texts[IpBlocks]);
    rec->ip6blocks = readList(e.texts[Ip6Blocks]);
    rec->referralmasks = readList(e.texts[ReferralMasks]);
    rec->trashmasks = readList(e.texts[TrashMasks]);
    return rec;
}

// Holds a record until the pass ends, so the contents get records only from a document read
// without an XML error.
struct Parsed
{
    ServersModel::Record record;
    bool isSuper = false;
    // For a template record this is whatever exactname it carries, usually empty, and it is not
    // used.
    QString key; // exact servers: the "exactname"
};

QString xmlError(const QXmlStreamReader &reader)
{
    return QStringLiteral("not well-formed XML at line %1, column %2: %3")
        .arg(reader.lineNumber())
        .arg(reader.columnNumber())
        .arg(reader.errorString());
}

} // namespace

// The contents are reset first. On an XML error only dated and date may already have been set from
// the root; records and notes are added only at the end.
bool ServersListParser::readContents(const QByteArray &xml, ServersModel::Contents &contents, QString *error,
                                     QString *rootName, const QString *onlyServer)
{
    contents = ServersModel::Contents();
    if (xml.isEmpty()) {
        if (error)
            *error = QStringLiteral("the document is empty");
        return false;
    }
    // Read through a device, a few KiB at a time: given the bytes, the
    // reader turns the whole document into text at once first.
    QBuffer device;
    device.setData(xml);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    // As the list has always been read: names with a colon are plain names.
    reader.setNamespaceProcessing(false);

    enum Section { Other, Exact, Templates };
    Section section = Other;
    // A second element of one of these names matches no branch and leaves section at Other, so its
    // servers are ignored.
    bool seenExact = false, seenTemplates = false, seenNotFound = false;
    std::optional<QString> notFoundText;
    std::optional<ServerElement> server;
    QString *collect = nullptr; // the text being gathered, with every descendant's
    // Gathering stops at the end of the element that started it, so nested text is included:
    // <domains>a<b>c</b></domains> gathers "ac".
    qint64 collectDepth = 0;
    // Incremented at each start before the checks and decremented at each end after them, so both
    // cases compare against the element's own depth.
    qint64 depth = 0;
    std::vector<Parsed> exact, templates;
    QStringList notes;

    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            ++depth;
            const QStringView name = reader.qualifiedName();
            if (depth == 1) {
                if (rootName)
                    *rootName = name.toString();
                const QXmlStreamAttributes attributes = reader.attributes();
                contents.dated = attributes.hasAttribute(QLatin1String("datetime"));
                if (contents.dated)
                    contents.date = QDateTime::fromString(attributes.value(QLatin1String("datetime")).toString(),
                                                          DateFormat);
            } else if (depth == 2) {
                if (name == QLatin1String("exactservers") && !seenExact) {
                    seenExact = true;
                    section = Exact;
                } else if (name == QLatin1String("templservers") && !seenTemplates) {
                    seenTemplates = true;
                    section = Templates;
                } else if (name == QLatin1String("notfoundmasks") && !seenNotFound) {
                    seenNotFound = true;
                    notFoundText.emplace();
                    collect = &*notFoundText;
                    collectDepth = depth;
                }
            } else if (depth == 3 && section != Other && name == QLatin1String("server")) {
                server.emplace();
                server->attributes = reader.attributes();
            } else if (depth == 4 && server) {
                const int child = childIndex(name);
                // A repeated child name is skipped, keeping the first occurrence's text.
                if (child >= 0 && !server->texts[child]) {
                    server->texts[child].emplace();
                    collect = &*server->texts[child];
                    collectDepth = depth;
                    if (child == IpAdjustment)
                        server->adjustmentBackward = reader.attributes().value(QLatin1String("order"))
                                                     == QLatin1String("backward");
                }
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (collect && depth == collectDepth)
                collect = nullptr;
            if (depth == 3 && server) {
                Parsed p;
                const bool inExact = section == Exact;
                // Each section reads only the records named its own way.
                const bool wanted = !onlyServer || !inExact || server->attribute("exactname") == *onlyServer;
                // An exact section's server needs exactname and a template section's needs
                // regexname; otherwise the server is dropped without a note.
                if (wanted && server->has(inExact ? "exactname" : "regexname")) {
                    p.record = parseServer(*server, p.isSuper, notes);
                    if (p.record) {
                        // A later exact record with the same key replaces the earlier one when it
                        // is inserted into contents.exact.
                        p.key = server->attribute("exactname");
                        (inExact ? exact : templates).push_back(std::move(p));
                    }
                }
                // Cleared so that children of a later depth-3 element are not taken as this
                // server's.
                server.reset();
            } else if (depth == 2) {
                // Closing a section element returns to Other, so servers outside any section are
                // ignored.
                section = Other;
            }
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Text and CDATA below the element; white space alone between
            // markup is not text of the element.
            if (collect && (reader.isCDATA() || !reader.isWhitespace()))
                collect->append(reader.text());
            break;
        default:
            break;
        }
    }
    // This also catches a document that ends before its elements are closed.
    if (reader.hasError()) {
        if (error)
            *error = xmlError(reader);
        return false;
    }

    // Exact servers come before templates, whatever the order in the file, so
    // a marked template is the super server when both mark one: the last one
    // read wins.
    for (Parsed &p : exact) {
        if (p.isSuper)
            contents.superServer = p.record;
        contents.exact.insert(p.key, std::move(p.record));
    }
    for (Parsed &p : templates) {
        if (p.isSuper)
            contents.superServer = p.record;
        contents.templates << std::move(p.record);
    }
    // An absent or empty notfoundmasks element gives an empty list alike.
    contents.notFoundMasks = readList(notFoundText);
    contents.notes = notes;
    return true;
}

// The refusal note is added only when the reason from readRegularFile begins with "larger than";
// any other reason passes through unchanged, after the path.
bool ServersListParser::readFile(const QString &path, QByteArray &bytes, QString *error)
{
    QString why;
    if (!readRegularFile(path, MaxFileBytes, &bytes, &why)) {
        if (why.startsWith(QLatin1String("larger than")))
            why += QStringLiteral("; a list is refused, not cut");
        if (error)
            *error = path + QStringLiteral(": ") + why;
        return false;
    }
    // An empty file is reported here with its path, before readContents() would report it without
    // one.
    if (bytes.isEmpty()) {
        if (error)
            *error = path + QStringLiteral(": the file is empty");
        return false;
    }
    return true;
}

// No path is known here, so *error carries readContents' reason alone.
std::shared_ptr<const ServersModel> ServersListParser::parse(const QByteArray &xml, QString *error)
{
    ServersModel::Contents contents;
    if (!readContents(xml, contents, error))
        return nullptr;
    return std::make_shared<const ServersModel>(std::move(contents));
}

std::shared_ptr<const ServersModel> ServersListParser::parseFile(const QString &path, QString *error)
{
    QByteArray bytes;
    if (!readFile(path, bytes, error))
        return nullptr;
    ServersModel::Contents contents;
    QString why;
    // The reason is taken separately so the path can be prefixed; readFile's reasons already begin
    // with the path.
    if (!readContents(bytes, contents, &why)) {
        if (error)
            *error = path + QStringLiteral(": ") + why;
        return nullptr;
    }
    return std::make_shared<const ServersModel>(std::move(contents));
}
