#include "appidentity.h"

#include <QCoreApplication>

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Kestrawn"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tallowmere.example"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallowmere Pro"));
}
