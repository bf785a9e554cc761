// The e-mail and servers sections: one variant of the table per listed
// record, in which that record's row is plain and every other row links to
// its own variant.

#include "core/settings.h"
#include "synopsis/hostresolver.h"
#include "synopsis/tlwsynopsisthread.h"

namespace {

QString linkCell(int b, const QString &text)
{
    return QStringLiteral("<a href=\"execscript.fun?name=changesynopsis&idx=%1\">%2</a>")
        .arg(QString::number(b), text);
}

// Host and address cells of row b, plain in variant b and linked elsewhere.
void appendNameCells(QStringList &variants, int b, const QString &name, const QString &address)
{
    for (int j = 0; j < variants.size(); ++j) {
        if (j == b) {
            variants[j] += QStringLiteral("<tr><td><i>%1</i></td>").arg(name);
            variants[j] += QStringLiteral("<td><i>%1</i></td>").arg(address);
        } else {
            variants[j] += QStringLiteral("<tr><td>%1</td>").arg(linkCell(b, name));
            variants[j] += QStringLiteral("<td>%1</td>").arg(linkCell(b, address));
        }
    }
}

void appendToAll(QStringList &variants, const QString &text)
{
    for (QString &v : variants)
        v += text;
}

}

bool TlwSynopsisThread::addressCell(const QString &host, QString *cell)
{
    // Bounded by the time-out; a stop is seen within a slice.
    QString address;
    const HostResolver::Lookup lookup =
        HostResolver::firstAddress(host, &address, Settings::value(Settings::Keys::timeout), &stopFlag);
    if (lookup == HostResolver::Lookup::Stopped || stopRequested())
        return false;
    *cell = lookup == HostResolver::Lookup::TimedOut ? QStringLiteral("unknown (lookup timed out)")
          : address.isEmpty()                        ? QStringLiteral("unknown")
                                                     : address;
    return true;
}

bool TlwSynopsisThread::emailSynopsis()
{
    postProgress(tr("Generating e-mail synopsis..."));
    result.preferredIndex = 0;
    const bool useMx = !input.mxRecords.isEmpty();
    const int n = useMx ? input.mxRecords.size() : input.aRecords.size();

    QString header;
    if (n > 1) {
        header = tr("Multiple mail exchangers were found for the e-mail address <b>") + input.emailAddress.toHtmlEscaped()
            + tr("</b>. All the records will be listed below, but only the mail exchanger with the highest preference (<b>")
            + input.analysedHost.toHtmlEscaped() + tr("</b>) will be used for the analysis.");
    } else {
        header = tr("One mail exchanger was found for the e-mail address <b>") + input.emailAddress.toHtmlEscaped()
            + QStringLiteral("</b>.");
    }
    header += QStringLiteral("<i>");
    header += tr("<br />Mail Exchangers (DNS MX records) for <b>%1</b>:</i>").arg(input.domain.toHtmlEscaped());
    header += QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    header += tr("<tr><td><i><b>Hostname</b></i></td>");
    header += tr("<td><i><b>IP Address</b></i></td>");
    header += tr("<td><i><b>Preference<br />(lower = more specific)</b></i></td></tr>");

    QStringList &variants = result.emailVariants;
    variants.clear();
    for (int i = 0; i < n; ++i)
        variants << header;

    for (int b = 0; b < n; ++b) {
        QString host;
        if (useMx) {
            const SynopsisMailServer &mx = input.mxRecords.at(b);
            host = mx.name;
            if (host == input.analysedHost)
                result.preferredIndex = b;
            QString address;
            if (!addressCell(host, &address))
                return false;
            appendNameCells(variants, b, host.toHtmlEscaped(), address.toHtmlEscaped());
            appendToAll(variants, QStringLiteral("<td><i>%1</i></td></tr>").arg(mx.priority));
        } else {
            host = input.aRecords.at(b).toString();
            if (host == input.analysedHost)
                result.preferredIndex = b;
            appendNameCells(variants, b, host.toHtmlEscaped(), host.toHtmlEscaped());
            appendToAll(variants, tr("<td><i>A-record only</i></td></tr>"));
        }
        if (stopRequested())
            return false;
        if (!dnsSynopsis(host))
            return false;
    }
    appendToAll(variants, QStringLiteral("</table>"));
    return true;
}

bool TlwSynopsisThread::serverSynopsis()
{
    postProgress(tr("Generating server synopsis..."));
    result.preferredIndex = 0;
    const bool useSrv = !input.srvRecords.isEmpty();
    const int n = useSrv ? input.srvRecords.size() : input.aRecords.size();

    QString header;
    if (n > 1) {
        header = tr("Multiple servers were found for the address <b>") + input.serverAddress.toHtmlEscaped()
            + tr("</b>. All the records will be listed below, but only the server with the highest preference (<b>")
            + input.analysedHost.toHtmlEscaped() + tr("</b>) will be used for the analysis.");
    } else {
        header = tr("One server was found for the address <b>") + input.serverAddress.toHtmlEscaped() + QStringLiteral("</b>.");
    }
    header += QStringLiteral("<i>");
    header += tr("<br />Servers (DNS SRV records) for <b>%1</b>:</i>").arg(input.domain.toHtmlEscaped());
    header += QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    header += tr("<tr><td><i><b>Hostname</b></i></td>");
    header += tr("<td><i><b>IP Address</b></i></td>");
    header += tr("<td><i><b>Priority<br />(lower = more specific)</b></i></td>");
    header += tr("<td><i><b>Weight<br />(higher = more specific)</b></i></td>");
    header += tr("<td><i><b>Port</b></i></td></tr>");

    QStringList &variants = result.serverVariants;
    variants.clear();
    for (int i = 0; i < n; ++i)
        variants << header;

    for (int b = 0; b < n; ++b) {
        QString host;
        if (useSrv) {
            const SynopsisServer &srv = input.srvRecords.at(b);
            host = srv.name;
            QString address;
            if (!addressCell(host, &address))
                return false;
            appendNameCells(variants, b, host.toHtmlEscaped(), address.toHtmlEscaped());
            if (host == input.analysedHost)
                result.preferredIndex = b;
            appendToAll(variants, QStringLiteral("<td><i>%1</i></td>").arg(srv.priority)
                                      + QStringLiteral("<td><i>%1</i></td>").arg(srv.weight)
                                      + QStringLiteral("<td><i>%1</i></td></tr>").arg(srv.port));
        } else {
            host = input.aRecords.at(b).toString();
            appendNameCells(variants, b, host.toHtmlEscaped(), host.toHtmlEscaped());
            appendToAll(variants, tr("<td><i>A-record only</i></td>") + tr("<td><i>A-record only</i></td>")
                                      + tr("<td><i>A-record only</i></td></tr>"));
            if (host == input.analysedHost)
                result.preferredIndex = b;
        }
        if (stopRequested())
            return false;
        if (!dnsSynopsis(host))
            return false;
    }
    appendToAll(variants, QStringLiteral("</table>"));
    return true;
}
