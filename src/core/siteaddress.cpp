#include "siteaddress.h"

#include <QByteArray>

#include "buildsettings.h"
#include "core/hostport.h"

namespace {
QString setting(const char *envName, const char *buildDefault)
{
    const QByteArray env = qgetenv(envName);
    if (!env.trimmed().isEmpty())
        return QString::fromUtf8(env).trimmed();
    return QString::fromUtf8(buildDefault);
}
}

QString siteBaseUrl()
{
    QString base = setting("TALLOWMERE_SITE_URL", TALLOWMERE_DEFAULT_SITE_URL);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QUrl siteUrl(const QString &path)
{
    return QUrl(siteBaseUrl() + path);
}

QPair<QString, quint16> routingServer()
{
    // Text that names no server leaves the host empty: the lookup then fails
    // with a reason rather than asking a host cut at the wrong colon.
    const HostPort server = HostPort::read(setting("TALLOWMERE_ROUTING_SERVER", TALLOWMERE_DEFAULT_ROUTING_SERVER));
    if (!server.isValid())
        return {QString(), 43};
    return {server.host, server.port};
}

QStringList preferredServers()
{
    QStringList list;
    const QStringList parts = setting("TALLOWMERE_PREFERRED_SERVERS", TALLOWMERE_DEFAULT_PREFERRED_SERVERS)
                                  .split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &p : parts)
        list << p.trimmed();
    return list;
}
