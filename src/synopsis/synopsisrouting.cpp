// Routing, location and intercept sections, from the Prefix WhoIs service.

#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include "core/clientidstring.h"
#include "core/settings.h"
#include "core/maplink.h"
#include "core/siteaddress.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"
#include "engine/rdapholder.h"
#include "synopsis/tlwsynopsisthread.h"

namespace {

// A routing reply is a few hundred bytes; a peer that never stops sending
// must not hold the worker for ever.
constexpr qint64 MaxReplyBytes = 1024 * 1024;

QRegularExpression keyPattern(const char *key)
{
    return QRegularExpression(QStringLiteral("^%1:(.*)$").arg(QLatin1String(key)),
                              QRegularExpression::CaseInsensitiveOption);
}

bool isZero(const QString &text)
{
    return text == QLatin1String("0.000000") || text == QLatin1String("-0.000000");
}

}

bool TlwSynopsisThread::routingSynopsis(SynopsisHostRecord *record, const QString &address, QString *organisation)
{
    if (stopRequested())
        return false;
    postProgress(tr("Generating routing synopsis..."));

    static const QRegularExpression originRx = keyPattern("origin-as");
    static const QRegularExpression prefixRx = keyPattern("prefix");
    static const QRegularExpression orgRx = keyPattern("org-name");
    static const QRegularExpression cityRx = keyPattern("city");
    static const QRegularExpression regionRx = keyPattern("region");
    static const QRegularExpression countryRx = keyPattern("country");
    static const QRegularExpression latRx = keyPattern("latitude");
    static const QRegularExpression lonRx = keyPattern("longitude");

    const QString request = QStringLiteral("app=%1\n%2").arg(clientIdString(true), address);
    const QPair<QString, quint16> server = routingServer();

    QString originAs = QStringLiteral("0");
    QString prefix = QStringLiteral("Unknown");
    *organisation = QStringLiteral("Unknown");
    QString rows;

    QString errorText;
    int errorCode = 0;
    QStringList lines;
    const int status = routingQuery(server.first, server.second, request, &errorText, &errorCode, &lines, &stopFlag);
    if (stopRequested())
        return false;
    if (status == 0) {
        QString latText, lonText;
        bool latValid = false, lonValid = false;
        int coordinates = 0;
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
        if (latValid && lonValid && isZero(latText) && isZero(lonText))
            latValid = lonValid = false;
        const bool coordinatesValid = latValid && lonValid;

        // Values from the reply are percent-encoded in the URL and the URL
        // is escaped as an attribute, so a reply cannot shape the link.
        QString linkOpen;
        QString mapSuffix;
        if (coordinatesValid) {
            const QString rec = input.emailMode ? input.emailAddress : input.analysedHost;
            const QString url = mapUrl(rec, address, latText, lonText);
            linkOpen = QStringLiteral("<a href=\"") + url.toHtmlEscaped() + QStringLiteral("\">");
            mapSuffix = QStringLiteral("&nbsp;").repeated(10) + linkOpen + tr("Show on Map") + QStringLiteral("</a>");
        }

        for (const QString &line : lines) {
            QRegularExpressionMatch m;
            if ((m = originRx.match(line)).hasMatch()) {
                originAs = m.captured(1);
            } else if ((m = prefixRx.match(line)).hasMatch()) {
                prefix = m.captured(1);
            } else if ((m = orgRx.match(line)).hasMatch()) {
                *organisation = m.captured(1);
            } else if ((m = cityRx.match(line)).hasMatch()) {
                rows += tr("<tr><td width=\"100\">City:</td><td><b>%1</b></td></tr>").arg(m.captured(1).toHtmlEscaped());
            } else if ((m = regionRx.match(line)).hasMatch()) {
                rows += tr("<tr><td width=\"100\">Region:</td><td><b>%1</b></td></tr>").arg(m.captured(1).toHtmlEscaped());
            } else if ((m = countryRx.match(line)).hasMatch()) {
                rows += tr("<tr><td width=\"100\">Country:</td><td><b>%1</b></td></tr>").arg(m.captured(1).toHtmlEscaped());
            } else if (coordinatesValid) {
                if ((m = lonRx.match(line)).hasMatch()) {
                    rows += tr("<tr><td width=\"100\">Longitude:</td><td><b>%1</b>%2</td></tr>")
                                .arg(linkOpen + m.captured(1).trimmed().toHtmlEscaped() + QStringLiteral("</a>"), mapSuffix);
                    mapSuffix.clear();
                } else if ((m = latRx.match(line)).hasMatch()) {
                    rows += tr("<tr><td width=\"100\">Latitude:</td><td><b>%1</b>%2</td></tr>")
                                .arg(linkOpen + m.captured(1).trimmed().toHtmlEscaped() + QStringLiteral("</a>"), mapSuffix);
                    mapSuffix.clear();
                }
            }
        }
        if (!rows.isEmpty()) {
            rows = QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">") + rows
                + QStringLiteral("</table>");
        }
    }

    // The routing service names no holder: the address's registry may, by RDAP.
    if (organisation->trimmed().isEmpty() || *organisation == QLatin1String("Unknown")) {
        const QString holder = RdapHolder::organisation(address, &stopFlag, Settings::value(Settings::Keys::timeout));
        if (stopRequested())
            return false;
        if (!holder.isEmpty())
            *organisation = holder;
    }

    record->locationSections.append(rows);
    record->routingSections.append(
        tr("The IP address <b>%1</b> is part of the network prefix <b>%2</b> whose origin autonomous system is <b>%3</b>.")
            .arg(address.toHtmlEscaped(), prefix.toHtmlEscaped(), originAs.toHtmlEscaped()));
    return true;
}

bool TlwSynopsisThread::interceptSynopsis(SynopsisHostRecord *record, const QString &organisation)
{
    if (stopRequested())
        return false;
    postProgress(tr("Generating intercept synopsis..."));
    record->interceptSections.append(tr("The best point of lawful intercept is within the facilities of <b>")
                                     + organisation.toHtmlEscaped() + QStringLiteral("</b>."));
    return true;
}

int TlwSynopsisThread::routingQuery(const QString &host, quint16 port, const QString &request,
                                    QString *errorText, int *errorCode, QStringList *lines, const StopFlag *stop)
{
    const LineExchange::Result r =
        LineExchange::run(host, port, QStringLiteral("%1\r\n").arg(request).toLatin1(),
                          Settings::value(Settings::Keys::timeout), MaxReplyBytes, stop);
    if (r.status != LineExchange::Ok) {
        if (r.status != LineExchange::Stopped) {
            if (errorCode)
                *errorCode = r.errorCode;
            if (errorText)
                *errorText = r.errorText;
        }
        return r.status;
    }

    // Every character kept (a city's name), by the rule answers are read by.
    const QString reply = AnswerCharset::decode(r.answer);
    if (lines)
        *lines = reply.split(QLatin1Char('\n'));
    return 0;
}
