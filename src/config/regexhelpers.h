#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>

// Every pattern of the servers list (domain, handle and template names,
// referral, trash and not-found masks, prestrip, ipadjustment) is compiled by
// one rule, listPattern(): the lists were written for an engine whose "."
// also matches line ends, and masks run over whole multi-line answers.
//
// A pattern that does not compile never matches: its expression is invalid,
// and the match helpers below treat an invalid expression as no match.
namespace RegexHelpers {

// whole: the pattern must cover the whole subject ("\A(?:pattern)\z");
// otherwise it is searched for anywhere. The pattern is checked alone first,
// so an unbalanced one cannot escape the anchoring group.
QRegularExpression listPattern(const QString &pattern, bool whole, bool caseInsensitive);

// Shorthands for listPattern(pattern, true/false, caseInsensitive).
QRegularExpression wholeMatchRegex(const QString &pattern, bool caseInsensitive = false);
QRegularExpression searchRegex(const QString &pattern, bool caseInsensitive = false);

// With a compiled list pattern: false for an invalid one.
bool matchesWhole(const QRegularExpression &anchored, const QString &subject);
bool occursIn(const QRegularExpression &search, const QString &subject);

// One-off forms; the match gives the captures by number (no match for an
// invalid pattern).
QRegularExpressionMatch wholeMatch(const QString &pattern, const QString &subject,
                                   bool caseInsensitive = false);
QRegularExpressionMatch search(const QString &pattern, const QString &subject,
                               bool caseInsensitive = false);

} // namespace RegexHelpers
