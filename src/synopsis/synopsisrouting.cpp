// Routing, location and intercept values, from the Prefix WhoIs service.

#include <QRegularExpression>

#include "core/settings.h"
#include "core/maplink.h"
#include "engine/rdapholder.h"
#include "engine/routinglookup.h"
#include "net/lineexchange.h"
#include "synopsis/tlwsynopsisthread.h"

namespace {

// Builds a case-insensitive "^key:(.*)$" pattern; group 1 is everything after the colon, spaces
// included.
QRegularExpression keyPattern(const char *key)
{
    return QRegularExpression(QStringLiteral("^%1:(.*)$").arg(QLatin1String(key)),
                              QRegularExpression::CaseInsensitiveOption);
}

// Only these exact texts count as zero; "0" or "0.0" would not.
bool isZero(const QString &text)
{
    return text == QLatin1String("0.000000") || text == QLatin1String("-0.000000");
}

}

// Fills entry from the routing service's reply for entry->address. When no usable organisation
// comes back, it then asks the registry by RDAP. Returns false only when a stop is seen after one
// of the blocking calls. A failed routing exchange still returns true, with the routing fields
// left empty.
bool TlwSynopsisThread::routingSynopsis(SynopsisAddress *entry)
{
    if (stopRequested())
        return false;
    postProgress(tr("Generating routing synopsis..."));

    // Built once, on the first call.
    static const QRegularExpression originRx = keyPattern("origin-as");
    static const QRegularExpression prefixRx = keyPattern("prefix");
    static const QRegularExpression orgRx = keyPattern("org-name");
    static const QRegularExpression cityRx = keyPattern("city");
    static const QRegularExpression regionRx = keyPattern("region");
    static const QRegularExpression countryRx = keyPattern("country");
    static const QRegularExpression latRx = keyPattern("latitude");
    static const QRegularExpression lonRx = keyPattern("longitude");

    const QString &address = entry->address;
    const RoutingLookup::Single single = RoutingLookup::lookup(address, &stopFlag);
    const int status = single.exchange.status;
    const QStringList &lines = single.exchange.lines;
    if (stopRequested())
        return false;
    if (status == 0) {
        entry->routingServer = single.server;
        QString latText, lonText;
        bool latValid = false, lonValid = false;
        int coordinates = 0;
        // The first pass looks for the position only. It stops after two key matches, and the
        // continue keeps a longitude line from being tried as latitude.
        for (const QString &line : lines) {
            if (coordinates >= 2)
                break;
            QRegularExpressionMatch m = lonRx.match(line);
            if (m.hasMatch()) {
                lonText = m.captured(1).trimmed();
                lonText.toDouble(&lonValid);
                ++coordinates;
                continue;
            }
            m = latRx.match(line);
            if (m.hasMatch()) {
                latText = m.captured(1).trimmed();
                latText.toDouble(&latValid);
                ++coordinates;
            }
        }
        // A reply of 0.000000 for both counts as no position, so no map link or coordinate lines
        // are made for it.
        if (latValid && lonValid && isZero(latText) && isZero(lonText))
            latValid = lonValid = false;
        const bool coordinatesValid = latValid && lonValid;
        if (coordinatesValid) {
            // The values are percent-encoded in the address.
            const QString rec = input.emailMode ? input.emailAddress : input.analysedHost;
            entry->mapUrl = mapUrl(rec, address, latText, lonText);
        }

        // The second pass takes at most one field from each line, tried in this order. Location
        // lines keep the reply's order, and coordinate lines are added only with a usable
        // position.
        for (const QString &line : lines) {
            QRegularExpressionMatch m;
            if ((m = originRx.match(line)).hasMatch()) {
                // A repeated key overwrites: the last origin-as, prefix or org-name line wins.
                entry->originAsText = m.captured(1);
            } else if ((m = prefixRx.match(line)).hasMatch()) {
                entry->prefix = m.captured(1);
            } else if ((m = orgRx.match(line)).hasMatch()) {
                entry->organisation = m.captured(1);
            } else if ((m = cityRx.match(line)).hasMatch()) {
                entry->location.append({SynopsisLocationLine::City, m.captured(1)});
            } else if ((m = regionRx.match(line)).hasMatch()) {
                entry->location.append({SynopsisLocationLine::Region, m.captured(1)});
            } else if ((m = countryRx.match(line)).hasMatch()) {
                entry->location.append({SynopsisLocationLine::Country, m.captured(1)});
            } else if (coordinatesValid) {
                if ((m = lonRx.match(line)).hasMatch())
                    entry->location.append({SynopsisLocationLine::Longitude, m.captured(1).trimmed()});
                else if ((m = latRx.match(line)).hasMatch())
                    entry->location.append({SynopsisLocationLine::Latitude, m.captured(1).trimmed()});
            }
        }
        entry->originAs = originAsNumbers(entry->originAsText);
    }

    // The routing service names no holder: the address's registry may, by RDAP.
    if (entry->organisation.trimmed().isEmpty() || entry->organisation == QLatin1String("Unknown")) {
        // RDAP is asked with the time-out setting. An empty answer keeps what the routing service
        // gave, "Unknown" included.
        const QString holder = RdapHolder::organisation(address, &stopFlag, Settings::value(Settings::Keys::timeout));
        if (stopRequested())
            return false;
        if (!holder.isEmpty())
            entry->organisation = holder;
    }
    return true;
}

bool TlwSynopsisThread::interceptSynopsis()
{
    // Only reports progress; returns false only when a stop has been asked for.
    if (stopRequested())
        return false;
    postProgress(tr("Generating intercept synopsis..."));
    return true;
}

int TlwSynopsisThread::routingQuery(const QString &host, quint16 port, const QString &request,
                                    QString *errorText, int *errorCode, QStringList *lines, const StopFlag *stop)
{
    // Returns the exchange status, 0 on success. Out-parameters may be null. Lines are written
    // only on success, and error values only on a failure other than a stop.
    const RoutingLookup::Exchange x = RoutingLookup::exchange(host, port, request, stop);
    if (x.status != 0) {
        // A stop reports nothing: the caller's values stay as they were.
        if (x.status != LineExchange::Stopped) {
            if (errorCode)
                *errorCode = x.errorCode;
            if (errorText)
                *errorText = x.errorText;
        }
        return x.status;
    }
    if (lines)
        *lines = x.lines;
    return 0;
}
