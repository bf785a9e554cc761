/*
 * Builds the identification string from the version constants and the system's product name, in a
 * long or a short form.
 */
#include "clientidstring.h"

#include <QSysInfo>

QString osName()
{
    return QSysInfo::prettyProductName();
}

QString clientIdString(bool shortForm)
{
    // Only major and minor go here; each form adds the build number itself.
    const QString version = QStringLiteral("%1.%2").arg(unsigned(VERSION_MAJOR)).arg(unsigned(VERSION_MINOR));
    if (shortForm)
        return QStringLiteral("Tallowpro") + version + QStringLiteral(".%1").arg(VERSION_BUILD) + QLatin1Char(' ') + osName();
    return QStringLiteral("Tallowpro/") + version + QLatin1Char(' ') + osName() + QStringLiteral(" Build: %1").arg(VERSION_BUILD);
}
