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
}

QRegularExpression listPattern(const QString &pattern, bool whole, bool caseInsensitive)
{
    QRegularExpression::PatternOptions options = QRegularExpression::DotMatchesEverythingOption;
    if (caseInsensitive)
        options |= QRegularExpression::CaseInsensitiveOption;
    QRegularExpression re(whole ? QRegularExpression::anchoredPattern(pattern) : pattern, options);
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
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

QRegularExpressionMatch search(const QString &pattern, const QString &subject, bool caseInsensitive)
{
    const QRegularExpression re = listPattern(pattern, false, caseInsensitive);
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

} // namespace RegexHelpers
