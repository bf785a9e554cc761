#include "siteaddress.h"

#include <QByteArray>

#include "buildsettings.h"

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
    const QString text = setting("TALLOWMERE_ROUTING_SERVER", TALLOWMERE_DEFAULT_ROUTING_SERVER);
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        return {text, 43};
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    return {text.left(colon), quint16(ok && port > 0 && port <= 65535 ? port : 43)};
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
