#pragma once

#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

// Outside services. Each has a build default (buildsettings.h) and an
// environment variable of the same name that overrides it at run time.

// Base address of the product web site, without a trailing slash.
QString siteBaseUrl();
// The site's base address followed by a path such as "/help/".
QUrl siteUrl(const QString &path);
// Prefix WhoIs routing service as host and port.
QPair<QString, quint16> routingServer();
// The three preferred servers, "host:port" each, in order.
QStringList preferredServers();
