#include "regexhelpers.h"

namespace RegexHelpers {
namespace {
QRegularExpression::PatternOptions optionsFor(bool caseInsensitive)
{
    return caseInsensitive ? QRegularExpression::CaseInsensitiveOption
                           : QRegularExpression::NoPatternOption;
}

// An always-invalid expression stands for "never matches".
QRegularExpression invalidRegex()
{
    return QRegularExpression(QStringLiteral("("));
}
}

QRegularExpression wholeMatchRegex(const QString &pattern, bool caseInsensitive)
{
    if (!QRegularExpression(pattern).isValid())
        return invalidRegex();
    QRegularExpression re(QRegularExpression::anchoredPattern(pattern), optionsFor(caseInsensitive));
    re.optimize();
    return re;
}

QRegularExpression searchRegex(const QString &pattern, bool caseInsensitive)
{
    QRegularExpression re(pattern, optionsFor(caseInsensitive));
    re.optimize();
    return re;
}

bool matchesWhole(const QRegularExpression &anchored, const QString &subject)
{
    return anchored.isValid() && anchored.match(subject).hasMatch();
}

bool occursIn(const QRegularExpression &search, const QString &subject)
{
    return search.isValid() && search.match(subject).hasMatch();
}

QRegularExpressionMatch wholeMatch(const QString &pattern, const QString &subject, bool caseInsensitive)
{
    const QRegularExpression re = wholeMatchRegex(pattern, caseInsensitive);
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

QRegularExpressionMatch search(const QString &pattern, const QString &subject, bool caseInsensitive)
{
    const QRegularExpression re = searchRegex(pattern, caseInsensitive);
    return re.isValid() ? re.match(subject) : QRegularExpressionMatch();
}

} // namespace RegexHelpers
