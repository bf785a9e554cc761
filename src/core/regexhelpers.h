#pragma once

#include <QRegularExpression>
#include <QRegularExpressionMatch>
#include <QHash>
#include <QMutex>
#include <QList>
#include <QString>
#include <QStringList>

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
//
// A list may hold a pattern that backtracks without end on some text
// ("(a+)+$"). Each match of such an expression gives up after MatchLimit
// steps of the engine and then does not match; patterns that run over answers
// see at most MaxLineLength characters of each line (lineForPatterns). One bad
// pattern so costs a fraction of a millisecond per line, not seconds.
QRegularExpression listPattern(const QString &pattern, bool whole, bool caseInsensitive);
// The same without the step limit, for a pattern that must search a whole
// page (prestrip).
QRegularExpression unboundedListPattern(const QString &pattern, bool whole, bool caseInsensitive);

inline constexpr int MatchLimit = 10000;

// Equal patterns compiled once: lists repeat masks on many records. Records
// compile theirs when a request first reads them, in any thread: get() takes
// a lock.
class Cache
{
public:
    QRegularExpression get(const QString &pattern, bool whole, bool caseInsensitive, bool bounded = true);

private:
    QMutex mutex;
    QHash<QString, QRegularExpression> compiled;
};
inline constexpr qsizetype MaxLineLength = 4096;

// What patterns see of one answer line: its first MaxLineLength characters.
QString lineForPatterns(const QString &line);
// The lines as whole-answer masks search them: each cut to MaxLineLength,
// joined with "\n".
QString textForPatterns(const QStringList &lines);
// The lines with every match of the patterns removed. Runs of lines are
// joined with "\n" and searched together, so a pattern may remove several
// lines; a line longer than MaxLineLength is kept as it is and ends a run.
QStringList removeMatches(const QStringList &lines, const QList<QRegularExpression> &patterns);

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
