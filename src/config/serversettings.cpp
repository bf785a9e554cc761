#include "serversettings.h"

#include "config/serversmodel.h"
#include "core/settings.h"
#include "core/siteaddress.h"

const QString ServerSettings::SmartServer = QStringLiteral("Smart (Automatic)");

namespace {
const QString DefaultEntry = QStringLiteral("default");

QString hostPortText(const QString &host, int port)
{
    return QStringLiteral("%1:%2").arg(host).arg(port);
}
}

QString ServerSettings::normalizeServer(const QString &text)
{
    if (text == SmartServer)
        return text;
    QString host;
    quint16 port = 0;
    splitHostPort(text, host, port);
    return hostPortText(host, port);
}

void ServerSettings::splitHostPort(const QString &text, QString &host, quint16 &port)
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
        if (s->type < whoisServer::HttpGet)
            out << hostPortText(s->name, s->port);
    }
    out << userServers;
    out.sort(Qt::CaseSensitive);
    putPreferredFirst(out, false);
    return out;
}

void ServerSettings::putPreferredFirst(QStringList &list, bool offerAbsent)
{
    // Each one in the build's order goes to the front, so the last ends first.
    for (const QString &preferred : preferredServers()) {
        const QString entry = normalizeServer(preferred);
        if (list.removeAll(entry) > 0 || offerAbsent)
            list.prepend(entry);
    }
}

bool ServerSettings::storeUserServer(const ServersModel &model, const QString &text)
{
    const QString entry = normalizeServer(text);
    if (entry == SmartServer)
        return false;
    // A text without a host ("", "   ", ":80") names no server.
    QString host;
    quint16 port = 0;
    splitHostPort(text, host, port);
    if (host.trimmed().isEmpty())
        return false;
    // Under the settings lock: another running copy may add its own server
    // between the read and the write.
    return Settings::update(Settings::Keys::userServers, [&](QStringList &users) {
        if (serversList(model, users).contains(entry))
            return false;
        users << entry;
        return true;
    });
}

std::shared_ptr<const whoisServer> ServerSettings::fallbackServer(const std::shared_ptr<const ServersModel> &model)
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    if (value == DefaultEntry) {
        const whoisServer *super = model ? model->superServer() : nullptr;
        return super ? std::shared_ptr<const whoisServer>(model, super) : nullptr;
    }
    QString host;
    quint16 port = 0;
    splitHostPort(value, host, port);
    if (host.trimmed().isEmpty())
        return nullptr;

    const whoisServer *rec = model ? model->findServer(host) : nullptr;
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
    custom->compilePatterns();
    return custom;
}

QString ServerSettings::fallbackHostPort(const ServersModel &model)
{
    const QString value = Settings::value(Settings::Keys::fallbackServer);
    if (value == DefaultEntry) {
        const whoisServer *super = model.superServer();
        return super ? hostPortText(super->name, super->port) : QString();
    }
    QString host;
    quint16 port = 0;
    splitHostPort(value, host, port);
    // Whether the record is the model's or a borrowed copy, it carries
    // this host and port.
    return host.trimmed().isEmpty() ? QString() : hostPortText(host, port);
}

void ServerSettings::storeFallbackServer(const ServersModel &model, const QString &text)
{
    QString value = text;
    const whoisServer *super = model.superServer();
    if (value != DefaultEntry && super) {
        QString host;
        quint16 port = 0;
        splitHostPort(value, host, port);
        if (super->name == host && super->port == port)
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
    if (value == fallbackExclusive())
        return false;
    Settings::setValue(Settings::Keys::fallbackExclusive, value);
    return true;
}
