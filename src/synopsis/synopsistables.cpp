// The e-mail and servers tables: every record found, with the address of
// its host, and the host record of each in the same order.

#include "core/settings.h"
#include "synopsis/hostresolver.h"
#include "synopsis/tlwsynopsisthread.h"

// Looks up the first address of host for one table row, bounded by the time-out setting. A Found
// look-up with no address is marked NotFound. Returns false only on a stop, leaving row untouched.
bool TlwSynopsisThread::addressOf(const QString &host, SynopsisTableRow *row)
{
    // Bounded by the time-out; a stop is seen within a slice.
    QString address;
    const HostResolver::Lookup lookup =
        HostResolver::firstAddress(host, &address, Settings::value(Settings::Keys::timeout), &stopFlag);
    if (lookup == HostResolver::Lookup::Stopped || stopRequested())
        return false;
    row->address = address;
    row->lookup = lookup == HostResolver::Lookup::TimedOut ? SynopsisTableRow::Lookup::TimedOut
                : address.isEmpty()                        ? SynopsisTableRow::Lookup::NotFound
                                                           : SynopsisTableRow::Lookup::Found;
    return true;
}

// Builds the e-mail table from the MX records, or from the A records when there are none, then
// runs the DNS synopsis of each row's host. dnsSynopsis appends one host record each time it
// returns true, so row i and hostRecords[i] stay paired. Any false return abandons the run.
bool TlwSynopsisThread::emailSynopsis()
{
    postProgress(tr("Generating e-mail synopsis..."));
    result.preferredIndex = 0;
    const bool useMx = !input.mxRecords.isEmpty();
    const int n = useMx ? input.mxRecords.size() : input.aRecords.size();

    SynopsisTable &table = result.table;
    table = SynopsisTable();
    table.subject = input.emailAddress;
    table.domain = input.domain;
    table.analysedHost = input.analysedHost;

    for (int b = 0; b < n; ++b) {
        SynopsisTableRow row;
        if (useMx) {
            const SynopsisMailServer &mx = input.mxRecords.at(b);
            row.name = mx.name;
            row.priority = mx.priority;
            if (!addressOf(row.name, &row))
                return false;
        } else {
            // An A record row needs no look-up: its name is its address.
            row.name = input.aRecords.at(b).toString();
            row.address = row.name;
            row.addressRecordOnly = true;
        }
        // When several rows match, the last one is kept; when none match, row 0 stays.
        if (row.name == input.analysedHost)
            result.preferredIndex = b;
        table.rows.append(row);
        if (stopRequested())
            return false;
        if (!dnsSynopsis(row.name))
            return false;
    }
    return true;
}

// Works like emailSynopsis, using SRV records, with their weight and port, in place of MX records.
bool TlwSynopsisThread::serverSynopsis()
{
    postProgress(tr("Generating server synopsis..."));
    result.preferredIndex = 0;
    const bool useSrv = !input.srvRecords.isEmpty();
    const int n = useSrv ? input.srvRecords.size() : input.aRecords.size();

    SynopsisTable &table = result.table;
    table = SynopsisTable();
    table.subject = input.serverAddress;
    table.domain = input.domain;
    table.analysedHost = input.analysedHost;

    for (int b = 0; b < n; ++b) {
        SynopsisTableRow row;
        if (useSrv) {
            const SynopsisServer &srv = input.srvRecords.at(b);
            row.name = srv.name;
            row.priority = srv.priority;
            row.weight = srv.weight;
            row.port = srv.port;
            if (!addressOf(row.name, &row))
                return false;
        } else {
            row.name = input.aRecords.at(b).toString();
            row.address = row.name;
            row.addressRecordOnly = true;
        }
        if (row.name == input.analysedHost)
            result.preferredIndex = b;
        table.rows.append(row);
        if (stopRequested())
            return false;
        if (!dnsSynopsis(row.name))
            return false;
    }
    return true;
}
