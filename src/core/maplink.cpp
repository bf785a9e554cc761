/*
 * Builds the map link: the template comes from the environment or the build setting, and its four
 * placeholders are replaced by percent-encoded values in a single left-to-right scan.
 */
#include "maplink.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

#include "installsettings.h"

namespace {
QString percent(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}
}

QString mapUrlTemplate()
{
    const QByteArray env = qgetenv("TALLOWMERE_MAP_URL");
    // A variable that is set but holds only blanks falls back to the build default.
    if (!env.trimmed().isEmpty())
        return QString::fromUtf8(env).trimmed();
    return QStringLiteral(TALLOWMERE_DEFAULT_MAP_URL);
}

QString fillMapUrl(const QString &urlTemplate, const QString &host, const QString &address, const QString &lat,
                   const QString &lon)
{
    static const QRegularExpression placeholder(QStringLiteral("\\{(host|address|lat|lon)\\}"));
    QString out;
    qsizetype from = 0;
    auto it = placeholder.globalMatch(urlTemplate);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // Copies the literal text between the previous placeholder and this one; for
        // "x/{lat},{lon}" with lat "1.5" the output grows by "x/", then "1.5", then ",", then the
        // encoded lon.
        out += urlTemplate.mid(from, m.capturedStart() - from);
        const QString key = m.captured(1);
        if (key == QLatin1String("host"))
            out += percent(host);
        else if (key == QLatin1String("address"))
            out += percent(address);
        else if (key == QLatin1String("lat"))
            out += percent(lat);
        else
            out += percent(lon);
        from = m.capturedEnd();
    }
    out += urlTemplate.mid(from);
    return out;
}

QString mapUrl(const QString &host, const QString &address, const QString &lat, const QString &lon)
{
    return fillMapUrl(mapUrlTemplate(), host, address, lat, lon);
}
