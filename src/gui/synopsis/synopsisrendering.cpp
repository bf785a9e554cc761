/*
 * Turns an already gathered SynopsisResult into HTML strings, one per section, and does no look-up
 * of its own. sections() checks the record index and renders the MX or SRV table with that
 * record's row plain. It then asks dnsHtml for the record's chosen address and, when the record
 * has addresses, routingHtml, locationHtml and interceptHtml for that one address. The helpers in
 * the anonymous namespace supply the escaping, the placeholder for blank values and the
 * changesynopsis link format, so table cells link the same way in every row.
 */
#include "synopsisrendering.h"

#include <QCoreApplication>

namespace {

// The texts keep the context they were first translated in.
QString tr(const char *text)
{
    return QCoreApplication::translate("TlwSynopsisThread", text);
}

// Every value from DNS or a reply passes through here before it goes inside markup, so a name that
// holds < or & shows as text and does not change the table.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Whitespace-only text counts as blank: a prefix of "  " renders as the fallback. Text with any
// other character is returned untrimmed.
QString orUnknown(const QString &text, const QString &unknown)
{
    return text.trimmed().isEmpty() ? unknown : text;
}

// b is the target record's index, so clicking row 2's host or address asks for record 2. text is
// inserted as is, so callers pass it already escaped.
QString linkCell(int b, const QString &text)
{
    return QStringLiteral("<a href=\"execscript.fun?name=changesynopsis&idx=%1\">%2</a>").arg(QString::number(b), text);
}

// Only Found shows the stored address; both failure states replace it with fixed wording and
// row.address is ignored.
QString addressCell(const SynopsisTableRow &row)
{
    switch (row.lookup) {
    case SynopsisTableRow::Lookup::TimedOut:
        return QStringLiteral("unknown (lookup timed out)");
    case SynopsisTableRow::Lookup::NotFound:
        return QStringLiteral("unknown");
    case SynopsisTableRow::Lookup::Found:
        break;
    }
    return row.address;
}

// Builds the intro sentence and the column headings. servers picks the SRV wording and five
// columns; otherwise the MX wording and three columns are used. The plural sentence is used only
// for more than one row. The returned string leaves the table open for tableHtml to add rows and
// close it.
QString header(const SynopsisTable &table, bool servers)
{
    const QString subject = esc(table.subject);
    const QString host = esc(table.analysedHost);
    QString out;
    if (servers) {
        if (table.rows.size() > 1) {
            out = tr("Multiple servers were found for the address <b>") + subject
                + tr("</b>. All the records will be listed below, but only the server with the highest preference (<b>")
                + host + tr("</b>) will be used for the analysis.");
        } else {
            out = tr("One server was found for the address <b>") + subject + QStringLiteral("</b>.");
        }
        out += QStringLiteral("<i>");
        // domain is escaped before substitution, and arg() runs after translation so a translator
        // can move the %1 placeholder.
        out += tr("<br />Servers (DNS SRV records) for <b>%1</b>:</i>").arg(esc(table.domain));
    } else {
        if (table.rows.size() > 1) {
            out = tr("Multiple mail exchangers were found for the e-mail address <b>") + subject
                + tr("</b>. All the records will be listed below, but only the mail exchanger with the highest "
                     "preference (<b>")
                + host + tr("</b>) will be used for the analysis.");
        } else {
            out = tr("One mail exchanger was found for the e-mail address <b>") + subject + QStringLiteral("</b>.");
        }
        out += QStringLiteral("<i>");
        out += tr("<br />Mail Exchangers (DNS MX records) for <b>%1</b>:</i>").arg(esc(table.domain));
    }
    out += QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">");
    out += tr("<tr><td><i><b>Hostname</b></i></td>");
    out += tr("<td><i><b>IP Address</b></i></td>");
    if (servers) {
        out += tr("<td><i><b>Priority<br />(lower = more specific)</b></i></td>");
        out += tr("<td><i><b>Weight<br />(higher = more specific)</b></i></td>");
        out += tr("<td><i><b>Port</b></i></td></tr>");
    } else {
        out += tr("<td><i><b>Preference<br />(lower = more specific)</b></i></td></tr>");
    }
    return out;
}

} // namespace

namespace SynopsisRendering {

// shownRow is compared with each row index, so a value outside 0..rows-1, such as -1, leaves every
// row linked.
QString tableHtml(const SynopsisTable &table, bool servers, int shownRow)
{
    QString out = header(table, servers);
    for (int b = 0; b < table.rows.size(); ++b) {
        const SynopsisTableRow &row = table.rows.at(b);
        const QString name = esc(row.name);
        const QString address = esc(addressCell(row));
        if (b == shownRow) {
            out += QStringLiteral("<tr><td><i>%1</i></td>").arg(name);
            out += QStringLiteral("<td><i>%1</i></td>").arg(address);
        } else {
            out += QStringLiteral("<tr><td>%1</td>").arg(linkCell(b, name));
            out += QStringLiteral("<td>%1</td>").arg(linkCell(b, address));
        }
        // An address-only row fills each numeric column with the same note (three cells for
        // servers, one for mail), so each row has as many cells as the header.
        if (row.addressRecordOnly) {
            out += servers ? tr("<td><i>A-record only</i></td>") + tr("<td><i>A-record only</i></td>")
                                 + tr("<td><i>A-record only</i></td></tr>")
                           : tr("<td><i>A-record only</i></td></tr>");
        } else if (servers) {
            // Priority, weight and port are formatted by arg() and inserted without escaping.
            out += QStringLiteral("<td><i>%1</i></td>").arg(row.priority) + QStringLiteral("<td><i>%1</i></td>").arg(row.weight)
                + QStringLiteral("<td><i>%1</i></td></tr>").arg(row.port);
        } else {
            out += QStringLiteral("<td><i>%1</i></td></tr>").arg(row.priority);
        }
    }
    out += QStringLiteral("</table>");
    return out;
}

// An unresolved or timed-out name returns its stored message as the whole section. Any other
// non-Found state, or a j outside the address list, returns an empty string; with three addresses,
// j = 3 gives nothing.
QString dnsHtml(const SynopsisHostRecord &record, int j)
{
    using Dns = SynopsisHostRecord::Dns;
    if (record.dns == Dns::NotResolved || record.dns == Dns::TimedOut)
        return esc(record.message);
    if (record.dns != Dns::Found || j < 0 || j >= record.addresses.size())
        return QString();

    const QList<SynopsisAddress> &addresses = record.addresses;
    QString text;
    // When the query was itself an address, the intro sentence and the forward row are left out,
    // and the table starts with the reverse (PTR) row.
    if (!record.addressQuery) {
        const QString first = esc(addresses.first().address);
        if (addresses.size() > 1) {
            text = tr("Multiple DNS address records were found for the hostname <b>%1</b>. ").arg(esc(record.host))
                + tr("All the records will be listed below, but the first record (<b>%1</b>) will be used for the "
                     "analysis.")
                      .arg(first);
        } else {
            text = tr("One DNS address record was found for the hostname <b>%1</b> (<b>%2</b>).").arg(esc(record.host), first);
        }
    }
    text += QStringLiteral("<table border=\"0\" cellspacing=\"0\" cellpadding=\"3\">");
    if (!record.addressQuery) {
        QString addressList;
        // Address j is shown plain and every other address links through changedns with its own
        // index.
        for (int k = 0; k < addresses.size(); ++k) {
            if (k == j)
                addressList += QStringLiteral("%1<br>").arg(esc(addresses.at(k).address));
            else
                addressList += QStringLiteral("<a href=\"execscript.fun?name=changedns&idx=%1\">%2</a><br>")
                                   .arg(QString::number(k), esc(addresses.at(k).address));
        }
        // The heading follows the families the record saw: without IPv6 it reads A-records, with
        // IPv6 but no IPv4 it reads AAAA-records, and with both the combined label is used. With
        // neither flag set, the A-records label is used.
        const QString forward = !record.hasIpv6 ? tr("<tr><td><b><i>Forward DNS (A-records)</i></b></td><td>")
                              : !record.hasIpv4 ? tr("<tr><td><b><i>Forward DNS (AAAA-records)</i></b></td><td>")
                                                : tr("<tr><td><b><i>Forward DNS (A and AAAA records)</i></b></td><td>");
        text += forward + QStringLiteral("<i>%1</i></td></tr>").arg(addressList);
    }
    text += tr("<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td>")
        + QStringLiteral("<i>%1</i>").arg(esc(record.officialName));
    QString alternateNames;
    // Aliases are joined with <br>, with none before the first. The label is singular for exactly
    // one alias, and the row is left out when there are no aliases.
    for (int k = 0; k < record.aliases.size(); ++k)
        alternateNames += (k == 0 ? QStringLiteral("<i>%1</i>") : QStringLiteral("<br><i>%1</i>")).arg(esc(record.aliases.at(k)));
    if (record.aliases.size() == 1)
        text += tr("</td></tr><tr><td><b><i>Alternate Name</i></b></td><td>") + alternateNames;
    else if (record.aliases.size() > 1)
        text += tr("</td></tr><tr><td><b><i>Alternate Names</i></b></td><td>") + alternateNames;
    text += QStringLiteral("</td></tr></table>");
    return text;
}

// A blank prefix shows as Unknown and a blank origin AS as 0, so the sentence always has three
// bold values.
QString routingHtml(const SynopsisAddress &a)
{
    return tr("The IP address <b>%1</b> is part of the network prefix <b>%2</b> whose origin autonomous system is <b>%3</b>.")
        .arg(esc(a.address), esc(orUnknown(a.prefix, QStringLiteral("Unknown"))),
             esc(orUnknown(a.originAsText, QStringLiteral("0"))));
}

// Adds one row per location line, in the given order. When a map URL exists, the longitude and
// latitude values link to it. The Show on Map link goes only after whichever of those two rows
// comes first, because mapSuffix is cleared after its first use.
QString locationHtml(const SynopsisAddress &a)
{
    // The URL is escaped as an attribute: a reply cannot shape the link.
    const QString linkOpen = a.mapUrl.isEmpty() ? QString() : QStringLiteral("<a href=\"") + esc(a.mapUrl) + QStringLiteral("\">");
    const QString linkClose = a.mapUrl.isEmpty() ? QString() : QStringLiteral("</a>");
    QString mapSuffix;
    if (!a.mapUrl.isEmpty())
        mapSuffix = QStringLiteral("&nbsp;").repeated(10) + linkOpen + tr("Show on Map") + linkClose;

    QString rows;
    for (const SynopsisLocationLine &line : a.location) {
        const QString value = esc(line.value);
        switch (line.field) {
        case SynopsisLocationLine::City:
            rows += tr("<tr><td width=\"100\">City:</td><td><b>%1</b></td></tr>").arg(value);
            break;
        case SynopsisLocationLine::Region:
            rows += tr("<tr><td width=\"100\">Region:</td><td><b>%1</b></td></tr>").arg(value);
            break;
        case SynopsisLocationLine::Country:
            rows += tr("<tr><td width=\"100\">Country:</td><td><b>%1</b></td></tr>").arg(value);
            break;
        case SynopsisLocationLine::Longitude:
            rows += tr("<tr><td width=\"100\">Longitude:</td><td><b>%1</b>%2</td></tr>").arg(linkOpen + value + linkClose, mapSuffix);
            mapSuffix.clear();
            break;
        case SynopsisLocationLine::Latitude:
            rows += tr("<tr><td width=\"100\">Latitude:</td><td><b>%1</b>%2</td></tr>").arg(linkOpen + value + linkClose, mapSuffix);
            mapSuffix.clear();
            break;
        }
    }
    // With no location lines the section is empty, not an empty table.
    if (rows.isEmpty())
        return QString();
    return QStringLiteral("<table border=\"0\" width=\"100%\" cellspacing=\"0\" cellpadding=\"0\">") + rows
        + QStringLiteral("</table>");
}

// A blank organisation is shown as Unknown.
QString interceptHtml(const SynopsisAddress &a)
{
    return tr("The best point of lawful intercept is within the facilities of <b>")
        + esc(orUnknown(a.organisation, QStringLiteral("Unknown"))) + QStringLiteral("</b>.");
}

// The index is checked first; out of range, valid stays false and nothing is filled. The table is
// filled next, and e-mail mode wins if both mode flags are set. Then addressIndex is checked: it
// must be 0 for a record without addresses and in range otherwise.
Sections sections(const SynopsisResult &result, int index)
{
    Sections out;
    if (index < 0 || index >= result.hostRecords.size())
        return out;
    if (result.shownEmailMode)
        out.table = tableHtml(result.table, false, index);
    else if (result.shownServerMode)
        out.table = tableHtml(result.table, true, index);

    const SynopsisHostRecord &r = result.hostRecords.at(index);
    const int a = r.addressIndex;
    // An empty address list with index 0 passes, while index 1 returns here; with two addresses,
    // index 2 returns here. The table is already set at this point, but valid stays false.
    if (r.addresses.isEmpty() ? a != 0 : (a < 0 || a >= r.addresses.size()))
        return out;
    out.valid = true;
    // hasDns is false only for NoReverseEntry; the routing, location and intercept sections are
    // still filled in that case.
    out.hasDns = r.dns != SynopsisHostRecord::Dns::NoReverseEntry;
    out.dns = dnsHtml(r, a);
    // The note is prepended only when there is a DNS section to show and the result records that
    // DNS was asked directly.
    if (out.hasDns && result.dnsAskedDirectly)
        out.dns.prepend(QStringLiteral("<i>%1</i><br>")
                            .arg(tr("DNS was asked directly, not through the proxy that carries the other "
                                    "connections.")));
    // A record without addresses gets the DNS section alone.
    if (r.addresses.isEmpty())
        return out;
    const SynopsisAddress &address = r.addresses.at(a);
    out.routing = routingHtml(address);
    out.location = locationHtml(address);
    out.intercept = interceptHtml(address);
    return out;
}

}
