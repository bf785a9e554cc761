/*
 * Compiles servers-list patterns under one set of options, optionally anchored and step-limited,
 * caches them by options and text, and caps the text they run over. Every public helper goes
 * through compile(), which returns an always-invalid expression for any pattern that fails. Every
 * match path checks isValid() first, so a bad pattern simply never matches. removeMatches() groups
 * lines into runs separated by overlong lines and applies all the patterns to each run's joined
 * text.
 */
#include "regexhelpers.h"

namespace RegexHelpers {
namespace {
// An always-invalid expression stands for "never matches".
QRegularExpression invalidRegex()
{
    return QRegularExpression(QStringLiteral("("));
}

bool matches(const QRegularExpression &re, const QString &subject)
{
    return re.isValid() && re.match(subject).hasMatch();
}

QRegularExpression compile(const QString &pattern, bool whole, bool caseInsensitive, bool bounded)
{
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QString full = whole ? QRegularExpression::anchoredPattern(pattern) : pattern;
    // PCRE2 takes the limit from the pattern's head; a lower one the pattern
    // sets itself still wins.
    if (bounded)
        full.prepend(QStringLiteral("(*LIMIT_MATCH=%1)").arg(MatchLimit));
    QRegularExpression re(full, options);
    // isValid() compiles it now, so a shared expression is only read by
    // match() later.
    if (!re.isValid())
        return invalidRegex();
    // Only a ")" can close the anchoring group early ("a)|(b"): then the
    // pattern must also compile alone. Compiling is the costly part of
    // loading a list, so the common case compiles once.
    if (whole && pattern.contains(QLatin1Char(')')) && !QRegularExpression(pattern).isValid())
        return invalidRegex();
    return re;
}
} // namespace

QRegularExpression listPattern(const QString &pattern, bool whole, bool caseInsensitive)
{
    return compile(pattern, whole, caseInsensitive, true);
}

QRegularExpression unboundedListPattern(const QString &pattern, bool whole, bool caseInsensitive)
{
    return compile(pattern, whole, caseInsensitive, false);
}

QRegularExpression Cache::get(const QString &pattern, bool whole, bool caseInsensitive, bool bounded)
{
    // The leading digit packs the three flags (whole 4, caseInsensitive 2, bounded 1), so an
    // anchored, case-sensitive, bounded "a" is keyed "5a". The digit is always one character, so
    // pattern text cannot pass for another flag combination.
    const QString key = QString::number(int(whole) * 4 + int(caseInsensitive) * 2 + int(bounded)) + pattern;
    const QMutexLocker lock(&mutex);
    auto it = compiled.constFind(key);
    if (it == compiled.constEnd())
        it = compiled.insert(key, compile(pattern, whole, caseInsensitive, bounded));
    return *it;
}

QString lineForPatterns(const QString &line)
{
    return line.size() > MaxLineLength ? line.left(MaxLineLength) : line;
}

QString textForPatterns(const QStringList &lines)
{
    QString text;
    qsizetype size = 0;
    for (const QString &line : lines)
        size += qMin(line.size(), MaxLineLength) + 1;
    text.reserve(size);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += QStringView(lines.at(i)).left(MaxLineLength);
    }
    return text;
}

QStringList removeMatches(const QStringList &lines, const QList<QRegularExpression> &patterns)
{
    QStringList out;
    out.reserve(lines.size());
    qsizetype start = 0;
    auto flush = [&](qsizetype end) {
        if (end <= start)
            return;
        QString text = lines.mid(start, end - start).join(QLatin1Char('\n'));
        for (const QRegularExpression &re : patterns) {
            if (re.isValid())
                text.remove(re);
        }
        // Splitting on "\n" again yields as many lines as the removals leave; a match that spans a
        // line end merges or drops lines.
        out << text.split(QLatin1Char('\n'));
    };
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // Overlong lines are never searched: each one flushes the run before it and is copied
        // unchanged, so no pattern can match across it.
        if (lines.at(i).size() > MaxLineLength) {
            flush(i);
            out << lines.at(i);
            start = i + 1;
        }
    }
    flush(lines.size());
    return out;
}

QRegularExpression wholeMatchRegex(const QString &pattern, bool caseInsensitive)
{
    return listPattern(pattern, true, caseInsensitive);
}

QRegularExpression searchRegex(const QString &pattern, bool caseInsensitive)
{
    return listPattern(pattern, false, caseInsensitive);
}

bool matchesWhole(const QRegularExpression &anchored, const QString &subject)
{
    return matches(anchored, subject);
}

bool occursIn(const QRegularExpression &search, const QString &subject)
{
    return matches(search, subject);
}

QRegularExpressionMatch wholeMatch(const QString &pattern, const QString &subject, bool caseInsensitive)
{
    const QRegularExpression re = listPattern(pattern, true, caseInsensitive);
    // A default-constructed match reports no match, so callers need not check the pattern
    // themselves.
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

QRegularExpressionMatch search(const QString &pattern, const QString &subject, bool caseInsensitive)
{
    const QRegularExpression re = listPattern(pattern, false, caseInsensitive);
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

} // namespace RegexHelpers
