#pragma once

#include "core/factrecord.h"

#include <QString>
#include <QStringList>

namespace facts {

// Reads one server's WHOIS answer into a partial record: the facts its
// labels give (by the tables of its registry's form, see whoisfacts.cpp),
// each with base as its source and the line it came from; placeholders as
// redacted facts; dates it cannot read in `unread`; the object's kind from
// the answer's shape; and the verdict with its evidence.
//
// queryTld is the queried name's top-level domain ("uk", ".uk" or "co.uk";
// empty for addresses and AS numbers). It picks the registry's form; without
// one the server's host and then the answer's shape decide.
//
// Verdict: a rate-limit or access-denied text gives RateLimited, a registry's
// not-found text NotRegistered (both matched at a line's start, and only when
// the answer holds no facts beyond the name it echoes), a domain, network or
// AS fact Registered; anything else Unknown.
Record readWhoisAnswer(const QStringList &lines, const Source &base, const QString &queryTld);

// The name of the table readWhoisAnswer would use ("icann", "uk", "rpsl",
// "arin", ...): for tests and the log.
QString whoisFormName(const QStringList &lines, const Source &base, const QString &queryTld);

} // namespace facts
