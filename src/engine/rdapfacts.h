#pragma once

#include <QByteArray>
#include <QJsonObject>

#include "core/factrecord.h"

namespace facts {

// The facts of one RDAP answer (a domain, IP network, autnum, entity or
// nameserver object), each with src as its source. Dates become isoUtc()
// (a date without a time stays a date); a date no form reads is kept in
// unread. Status strings become EPP words ("client transfer prohibited" ->
// clientTransferProhibited; "active" stays active). Facts named by the
// answer's "redacted" member (RFC 9537, by name or JSONPath) or holding a
// placeholder ("REDACTED FOR PRIVACY") are marked redacted, with no value.
//
// The verdict of the answer alone: Registered when it holds an object,
// NotRegistered for an error object with errorCode 404, RateLimited for
// 429, Unknown otherwise (not JSON, another error); evidence says why, and
// evidenceSource is src. The query is left to the caller.
Record readRdapAnswer(const QByteArray &json, const Source &src);
Record readRdapAnswer(const QJsonObject &answer, const Source &src);

// An RDAP status string as an EPP word: the RFC 8056 pairs, other phrases
// in camel case ("transfer prohibited" -> transferProhibited), a trailing
// URL dropped; "active" stays active.
QString eppStatus(const QString &rdapStatus);

// An RDAP date (RFC 3339, also with a space for the "T", fractions of any
// length, "+hhmm" offsets, or a date alone) in the record's form; empty when
// it cannot be read.
QString rdapDate(const QString &text);

} // namespace facts
