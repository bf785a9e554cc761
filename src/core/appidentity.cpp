/*
 * Sets the organization and application names that Qt derives the settings store and per-user
 * folders from.
 */
#include "appidentity.h"

#include <QCoreApplication>

#include "appnames.h"

void setApplicationIdentity()
{
    QCoreApplication::setOrganizationName(QStringLiteral(TALLOWMERE_ORGANIZATION_NAME));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tallowmere.example"));
    QCoreApplication::setApplicationName(QStringLiteral(TALLOWMERE_APPLICATION_NAME));
}
