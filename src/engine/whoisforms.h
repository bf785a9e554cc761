#pragma once

// The tables behind readWhoisAnswer: one form per registry format, each a
// list of labels and what they mean. Internal to whoisfacts.cpp and
// whoisforms.cpp.

#include "core/factdates.h"
#include "core/factrecord.h"

#include <QtGlobal>
#include <vector>

namespace facts::whois {

// Parts of an answer a label may belong to. Only the domain's or network's
// own lines (Top), the registrant or holder, the registrar and the abuse
// contact give facts; admin, tech, billing and the like are Other.
enum Sect : quint8 {
    Top = 1,
    Registrant = 2,
    Registrar = 4,
    Abuse = 8,
    Holder = 16,
    NsSet = 32, // a name-server block or object: only name servers are read there
    Route = 64, // a route object: only its origin is read
    Other = 128,
};
constexpr quint8 AnySect = 0xFF;

// Meanings beyond the record's keys.
enum Special : int {
    KRange = 100, // "a - b", "a/len" (also LACNIC's "190.190/15"): start, end, CIDRs
    KCidr,        // ARIN's "CIDR: a/len, b/len"
    KAsNumber,    // "AS64496", "64496", "64496 - 64511"
    KOrigin,      // a route's origin: belongs to the whole answer, not one network
    KRef,         // names the handle of a contact object of another part (RPSL)
    KIgnore,      // known, gives nothing (keeps a block from reading it as a value)
    KChanged,     // ISOC-IL: "who yyyymmdd (Changed|Assigned)"
};

enum Flag : quint16 {
    Block = 1,            // values may follow on the next (indented) lines
    Fallback = 2,         // only when nothing else gave the key
    SignedIfPresent = 4,  // any value means the delegation is signed
    StripHandle = 8,      // "Name (HANDLE)" -> "Name"
    GroupStart = 16,      // as an object's first line: a network or AS of its own
    ParenDate = 32,       // the date is in the last parentheses: "Connected (2027/05/31)"
    ParenHandle = 64,     // the value is what the parentheses hold: "NET192 (NET-192-0-0-0-0)"
    SplitCommas = 128,    // "REGISTERED, DELEGATED" is two values
    NoColon = 256,        // the label starts the line without a colon: "Record created on 2000-…"
};

struct Row {
    const char *label; // lower case, without dot leaders or parenthesised notes
    int key;           // a facts::Key or a Special
    quint8 sects = Top;
    quint16 flags = 0;
    quint8 target = 0; // for KRef: the part the named object belongs to
};

struct Named {
    const char *label;
    quint8 sect;
};

enum Option : quint8 {
    Rpsl = 1,             // objects apart by blank lines; contacts found by handle
    UntilBlank = 2,       // a block's values run to the next blank line at any indent
    IndentedSections = 4, // a part ends at the next line no deeper than its header
};

struct FormDef {
    const char *name;
    const char *tlds;    // space-separated
    const char *servers; // space-separated hosts
    const char *base;    // rows looked up after the form's own ("icann"), or nullptr
    DateHint dates;
    quint8 options = 0;
    std::vector<Row> rows;
    std::vector<Named> headers; // lines that open a part ("Registrant", "[Holder]", "% Registrar:")
    std::vector<Named> objects; // RPSL: an object's first label -> its part
    std::vector<const char *> handles; // RPSL: labels holding an object's own handle
};

const std::vector<FormDef> &formDefs();

} // namespace facts::whois
