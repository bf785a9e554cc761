#include "whoisserver.h"

#include "core/regexhelpers.h"

namespace {
QRegularExpression neverMatches()
{
    return QRegularExpression(QStringLiteral("("));
}
}

void whoisServer::compilePatterns(RegexHelpers::Cache *cache)
{
    auto compile = [cache](const QString &pattern, bool whole, bool caseInsensitive, bool bounded) {
        if (cache)
            return cache->get(pattern, whole, caseInsensitive, bounded);
        return bounded ? RegexHelpers::listPattern(pattern, whole, caseInsensitive)
                       : RegexHelpers::unboundedListPattern(pattern, whole, caseInsensitive);
    };
    compiled = Patterns();
    compiled.referralmasks.reserve(referralmasks.size());
    for (const QString &mask : std::as_const(referralmasks))
        compiled.referralmasks << compile(mask, false, false, true);
    compiled.trashmasks.reserve(trashmasks.size());
    for (const QString &mask : std::as_const(trashmasks))
        compiled.trashmasks << compile(mask, false, true, true);
    // An empty text means "none", not "matches everywhere". The prestrip
    // searches a whole page, not a line: no step limit.
    compiled.prestrip = prestrip.isEmpty() ? neverMatches() : compile(prestrip, false, false, false);
    compiled.ipadjustment = ipadjustment.isEmpty() ? neverMatches() : compile(ipadjustment, true, false, true);
}

namespace {
// Where the next "%1" marker starts at or after from, or -1.
qsizetype nextMarker(const QString &templ, qsizetype from)
{
    for (qsizetype i = templ.indexOf(QLatin1String("%1"), from); i >= 0; i = templ.indexOf(QLatin1String("%1"), i + 1)) {
        if (i + 2 >= templ.size() || !templ.at(i + 2).isDigit())
            return i;
    }
    return -1;
}
}

bool whoisServer::hasQueryMarker(const QString &templ)
{
    return nextMarker(templ, 0) >= 0;
}

QString whoisServer::fillQuery(const QString &templ, const QString &query)
{
    qsizetype at = nextMarker(templ, 0);
    if (at < 0)
        return query;
    QString out;
    out.reserve(templ.size() + query.size());
    qsizetype done = 0;
    while (at >= 0) {
        out += QStringView(templ).mid(done, at - done);
        out += query;
        done = at + 2;
        at = nextMarker(templ, done);
    }
    out += QStringView(templ).mid(done);
    return out;
}
