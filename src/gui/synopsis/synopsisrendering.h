#pragma once

#include <QString>

#include "synopsis/synopsistypes.h"

// The synopsis' values as the HTML of its sections. Every text from DNS or
// the routing service is escaped; the only links are the internal ones that
// switch the listed record (changesynopsis) or the address shown
// (changedns), and the map address.
namespace SynopsisRendering {

// The bodies of one listed record's sections, with its addressIndex shown.
// A section not shown is empty; valid is false when the record or its
// address index is out of range.
struct Sections {
    bool valid = false;
    QString table;    // e-mail or servers mode
    bool hasDns = false;
    QString dns;
    QString routing;
    QString location;
    QString intercept;
};
Sections sections(const SynopsisResult &result, int index);

// The e-mail (MX) or servers (SRV) table with row shownRow plain and every
// other row's host and address linking to its own record.
QString tableHtml(const SynopsisTable &table, bool servers, int shownRow);
QString dnsHtml(const SynopsisHostRecord &record, int addressIndex);
QString routingHtml(const SynopsisAddress &address);
QString locationHtml(const SynopsisAddress &address);
QString interceptHtml(const SynopsisAddress &address);

}
