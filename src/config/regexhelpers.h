#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QString>

// The servers list and the request driver use Perl-like patterns in two ways:
// a pattern that must cover the whole subject, and a pattern searched for
// anywhere in it. These helpers build both forms the same way everywhere.
//
// A pattern that does not compile never matches. Compile once with
// wholeMatchRegex()/searchRegex() when the same pattern is used repeatedly.
namespace RegexHelpers {

// "\A(?:pattern)\z", or an invalid expression when the pattern alone does not
// compile (so an unbalanced pattern cannot escape the anchoring group).
QRegularExpression wholeMatchRegex(const QString &pattern, bool caseInsensitive = false);
QRegularExpression searchRegex(const QString &pattern, bool caseInsensitive = false);

// With a regex from the two functions above.
bool matchesWhole(const QRegularExpression &anchored, const QString &subject);
bool occursIn(const QRegularExpression &search, const QString &subject);

// One-off forms; the match gives the captures by number.
QRegularExpressionMatch wholeMatch(const QString &pattern, const QString &subject,
                                   bool caseInsensitive = false);
QRegularExpressionMatch search(const QString &pattern, const QString &subject,
                               bool caseInsensitive = false);

} // namespace RegexHelpers
