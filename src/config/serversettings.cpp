/*
 * Keeps the user's servers, the fallback server and the fallback-exclusive flag in Settings, and
 * turns a ServersModel into the texts of the server box. Every entry that is stored or compared
 * goes through normalizeServer() first, so two spellings of one server count as one entry.
 * serversList() gathers the model's servers and the user's, sorts them, then putPreferredFirst()
 * reorders the head; storeUserServer() checks a new entry against that same list. fallbackServer()
 * turns the stored text into a record: the model's own, or a new one for that host and port.
 */
#include "serversettings.h"

#include "config/serversmodel.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "core/siteaddress.h"

const QString ServerSettings::SmartServer = QStringLiteral("Smart (Automatic)");

namespace {
const QString DefaultEntry = QStringLiteral("default");
}

QString ServerSettings::normalizeServer(const QString &text)
{
    if (text == SmartServer)
        return text;
    const HostPort server = HostPort::read(text);
    return server.isValid() ? server.toString() : text.trimmed();
}

QStringList ServerSettings::userServers()
{
    return Settings::value(Settings::Keys::userServers);
}

void ServerSettings::setUserServers(const QStringList &servers)
{
    Settings::setValue(Settings::Keys::userServers, servers);
}

QStringList ServerSettings::serversList(const ServersModel &model, const QStringList &userServers)
{
    QStringList out;
    for (const whoisServer *s : model.exactServers()) {
        // Records whose type is HttpGet or later in the enum are not offered as host:port texts.
        if (s->type < whoisServer::HttpGet)
            out << HostPort::format(s->name, s->port);
    }
    out << userServers;
    // Duplicates are not removed here; storeUserServer() is what keeps an already offered entry
    // out of the user list.
    out.sort(Qt::CaseSensitive);
    putPreferredFirst(out, false);
    return out;
}

void ServerSettings::putPreferredFirst(QStringList &list, bool offerAbsent)
{
    // Each one in the build's order goes to the front, so the last ends first.
    for (const QString &preferred : preferredServers()) {
        const QString entry = normalizeServer(preferred);
        // removeAll() drops every copy and only one is put back. With list [a, P1, b] and
        // preferred [P1, P2]: P1 moves to the head, giving [P1, a, b]; P2 is added only with
        // offerAbsent, giving [P2, P1, a, b].
        if (list.removeAll(entry) > 0 || offerAbsent)
            list.prepend(entry);
    }
}

bool ServerSettings::storeUserServer(const ServersModel &model, const QString &text)
{
    // Neither "Smart (Automatic)" nor text that names no server (":80",
    // "host:0", "a:b:c").
    if (text == SmartServer || !HostPort::read(text).isValid())
        return false;
    const QString entry = normalizeServer(text);
    // Under the settings lock: another running copy may add its own server
    // between the read and the write.
    return Settings::update(Settings::Keys::userServers, [&](QStringList &users) {
        // The check uses the list built from the users list as it was just read under the lock, so
        // a text the model already offers is refused as well.
        if (serversList(model, users).contains(entry))
            return false;
        users << entry;
        return true;
    });
}

std::shared_ptr<const whoisServer> ServerSettings::fallbackServer(const std::shared_ptr<const ServersModel> &model)
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    // Storing "default" makes the model's current super server the fallback at each read. The
    // aliasing shared_ptr points at that record but shares ownership of the whole model; a null
    // model gives null.
    if (value == DefaultEntry) {
        const whoisServer *super = model ? model->superServer() : nullptr;
        return super ? std::shared_ptr<const whoisServer>(model, super) : nullptr;
    }
    const HostPort server = HostPort::read(value);
    if (!server.isValid())
        return nullptr;
    const QString &host = server.host;
    const quint16 port = server.port;

    const whoisServer *rec = model ? model->findServer(host) : nullptr;
    // A record is used as it is only when it is exact and on the same port. A setting of
    // "host:4343" with the model's record on port 43 gives a new record on 4343 that borrows the
    // settings listed below.
    if (rec && rec->isExact && rec->port == port)
        return std::shared_ptr<const whoisServer>(model, rec);

    auto custom = std::make_shared<whoisServer>();
    custom->name = host;
    custom->isExact = true;
    custom->port = port;
    if (rec) {
        custom->type = rec->type;
        custom->domquery = rec->domquery;
        custom->handlequery = rec->handlequery;
        custom->path = rec->path;
        custom->stripHtml = rec->stripHtml;
        custom->stripHtmlAggressive = rec->stripHtmlAggressive;
        custom->prestrip = rec->prestrip;
        custom->truncdomain = rec->truncdomain;
        custom->utf8 = rec->utf8;
        custom->charset = rec->charset;
        custom->utf8query = rec->utf8query;
        custom->referralmasks = rec->referralmasks;
        custom->ipblocks = rec->ipblocks;
        custom->ip6blocks = rec->ip6blocks;
        custom->handles = rec->handles;
        custom->domains = rec->domains;
        custom->trashmasks = rec->trashmasks;
    }
    // The new record's patterns are compiled here, for the borrowed copies as well as for a plain
    // record.
    custom->compilePatterns();
    return custom;
}

QString ServerSettings::fallbackHostPort(const ServersModel &model)
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    if (value == DefaultEntry) {
        const whoisServer *super = model.superServer();
        return super ? HostPort::format(super->name, super->port) : QString();
    }
    // Whether the record is the model's or a borrowed copy, it carries
    // this host and port.
    const HostPort server = HostPort::read(value);
    return server.isValid() ? server.toString() : QString();
}

void ServerSettings::storeFallbackServer(const ServersModel &model, const QString &text)
{
    QString value = text;
    const whoisServer *super = model.superServer();
    // An entry that is the super server's host and port is stored as "default" instead, so it
    // follows the model's super server.
    if (value != DefaultEntry && super) {
        const HostPort server = HostPort::read(value);
        if (server.isValid() && super->name == server.host && super->port == server.port)
            value = DefaultEntry;
    }
    Settings::setValue(Settings::Keys::fallbackServer, value);
}

bool ServerSettings::fallbackExclusive()
{
    return Settings::value(Settings::Keys::fallbackExclusive);
}

bool ServerSettings::storeFallbackExclusive(bool value)
{
    // An unchanged value is not written again, and the caller is told that nothing changed.
    if (value == fallbackExclusive())
        return false;
    Settings::setValue(Settings::Keys::fallbackExclusive, value);
    return true;
}
