// The e-mail and servers sections: one variant of the table per listed
// record, in which that record's row is plain and every other row links to
// its own variant.

#include "synopsis/hostresolver.h"
#include "gui/synopsis/tlwsynopsisthread.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {

// The idx parameter carries row b's record index.
QString linkCell(int b, const QString &text)
{
    return QStringLiteral("<a href=\"execscript.fun?name=changesynopsis&idx=%1\">%2</a>")
        .arg(QString::number(b), text);
}

// Host and address cells of row b, plain in variant b and linked elsewhere.
void appendNameCells(QStringList &variants, int b, const QString &name, const QString &address)
{
    // Appends one <tr> opening and two cells to every variant, so all variants grow by one row in
    // step. The following appendToAll call adds the remaining cells and closes the row.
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

// Appends the same text to every variant: the cells that do not depend on which row is plain, and
// the closing tag.
void appendToAll(QStringList &variants, const QString &text)
{
    for (QString &v : variants)
        v += text;
}

// Resolves host through HostResolver and takes its first address; when there is none, the cell
// reads unknown. The caller escapes the result.
QString addressCell(const QString &host)
{
    const QString address = HostResolver::firstAddress(host);
    return address.isEmpty() ? QStringLiteral("unknown") : address;
}

}

// Builds one table variant per listed row and, for each row in order, runs dnsSynopsis, so on
// success hostRecords gains one record per row in row order. Rows come from the MX records when
// there are any; otherwise they come from the A records, whose address is both the host and the
// address cell. Returns false as soon as a stop is requested or dnsSynopsis fails, leaving the
// variants unfinished.
bool TlwSynopsisThread::emailSynopsis()
{
    postProgress(tr("Generating e-mail synopsis..."));
    widget->preferredIndex = 0;
    const bool useMx = !mxRecords.isEmpty();
    const int n = useMx ? mxRecords.size() : aRecords.size();

    QString header;
    if (n > 1) {
        header = tr("Multiple mail exchangers were found for the e-mail address <b>") + emailAddress.toHtmlEscaped()
            + tr("</b>. All the records will be listed below, but only the mail exchanger with the highest preference (<b>")
            + analysedHost.toHtmlEscaped() + tr("</b>) will be used for the analysis.");
    } else {
        header = tr("One mail exchanger was found for the e-mail address <b>") + emailAddress.toHtmlEscaped()
            + QStringLiteral("</b>.");
    }
    header += QStringLiteral("<i>");
    header += tr("<br />Mail Exchangers (DNS MX records) for <b>%1</b>:</i>").arg(domain.toHtmlEscaped());
    header += QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    header += tr("<tr><td><i><b>Hostname</b></i></td>");
    header += tr("<td><i><b>IP Address</b></i></td>");
    header += tr("<td><i><b>Preference<br />(lower = more specific)</b></i></td></tr>");

    // The variants start as n copies of the header, one per row; three MX records give three
    // identical headers.
    QStringList &variants = widget->emailVariants;
    variants.clear();
    for (int i = 0; i < n; ++i)
        variants << header;

    for (int b = 0; b < n; ++b) {
        QString host;
        if (useMx) {
            const SynopsisMailServer &mx = mxRecords.at(b);
            host = mx.name;
            // preferredIndex starts at 0 and ends as the last row whose host equals analysedHost.
            if (host == analysedHost)
                widget->preferredIndex = b;
            appendNameCells(variants, b, host.toHtmlEscaped(), addressCell(host).toHtmlEscaped());
            appendToAll(variants, QStringLiteral("<td><i>%1</i></td></tr>").arg(mx.priority));
        } else {
            host = aRecords.at(b).toString();
            if (host == analysedHost)
                widget->preferredIndex = b;
            appendNameCells(variants, b, host.toHtmlEscaped(), host.toHtmlEscaped());
            appendToAll(variants, tr("<td><i>A-record only</i></td></tr>"));
        }
        // Checking for a stop between rows ends an aborted run after the current row's cells,
        // before that row's DNS work.
        if (stopRequested())
            return false;
        if (!dnsSynopsis(host))
            return false;
    }
    appendToAll(variants, QStringLiteral("</table>"));
    return true;
}

// Works like emailSynopsis with SRV rows and five columns. Address-only rows fill priority, weight
// and port with the same note, and preferredIndex again ends as the last row that matches
// analysedHost.
bool TlwSynopsisThread::serverSynopsis()
{
    postProgress(tr("Generating server synopsis..."));
    widget->preferredIndex = 0;
    const bool useSrv = !srvRecords.isEmpty();
    const int n = useSrv ? srvRecords.size() : aRecords.size();

    QString header;
    if (n > 1) {
        header = tr("Multiple servers were found for the address <b>") + serverAddress.toHtmlEscaped()
            + tr("</b>. All the records will be listed below, but only the server with the highest preference (<b>")
            + analysedHost.toHtmlEscaped() + tr("</b>) will be used for the analysis.");
    } else {
        header = tr("One server was found for the address <b>") + serverAddress.toHtmlEscaped() + QStringLiteral("</b>.");
    }
    header += QStringLiteral("<i>");
    header += tr("<br />Servers (DNS SRV records) for <b>%1</b>:</i>").arg(domain.toHtmlEscaped());
    header += QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    header += tr("<tr><td><i><b>Hostname</b></i></td>");
    header += tr("<td><i><b>IP Address</b></i></td>");
    header += tr("<td><i><b>Priority<br />(lower = more specific)</b></i></td>");
    header += tr("<td><i><b>Weight<br />(higher = more specific)</b></i></td>");
    header += tr("<td><i><b>Port</b></i></td></tr>");

    QStringList &variants = widget->serverVariants;
    variants.clear();
    for (int i = 0; i < n; ++i)
        variants << header;

    for (int b = 0; b < n; ++b) {
        QString host;
        if (useSrv) {
            const SynopsisServer &srv = srvRecords.at(b);
            host = srv.name;
            appendNameCells(variants, b, host.toHtmlEscaped(), addressCell(host).toHtmlEscaped());
            if (host == analysedHost)
                widget->preferredIndex = b;
            appendToAll(variants, QStringLiteral("<td><i>%1</i></td>").arg(srv.priority)
                                      + QStringLiteral("<td><i>%1</i></td>").arg(srv.weight)
                                      + QStringLiteral("<td><i>%1</i></td></tr>").arg(srv.port));
        } else {
            host = aRecords.at(b).toString();
            appendNameCells(variants, b, host.toHtmlEscaped(), host.toHtmlEscaped());
            appendToAll(variants, tr("<td><i>A-record only</i></td>") + tr("<td><i>A-record only</i></td>")
                                      + tr("<td><i>A-record only</i></td></tr>"));
            if (host == analysedHost)
                widget->preferredIndex = b;
        }
        if (stopRequested())
            return false;
        if (!dnsSynopsis(host))
            return false;
    }
    // The closing tag is added only after every row has succeeded.
    appendToAll(variants, QStringLiteral("</table>"));
    return true;
}
