#pragma once

#include <QString>

// The "Show on Map" address: the template of the build setting
// TALLOWMERE_MAP_URL (the environment variable of the same name overrides
// it) with {host}, {address}, {lat} and {lon} replaced by the
// percent-encoded values. host is the analysed host or e-mail address,
// address the IP address.
QString mapUrlTemplate();
QString mapUrl(const QString &host, const QString &address, const QString &lat, const QString &lon);
// Fills a given template; the placeholders are replaced in one pass, so a
// value never reads as a placeholder.
QString fillMapUrl(const QString &urlTemplate, const QString &host, const QString &address, const QString &lat,
                   const QString &lon);
