/*
 * Turns a server record's pattern texts into compiled expressions, fills query templates and reads
 * rate texts. compilePatterns() copies the texts into a shared PatternSource, and patterns()
 * compiles them on its first call, once, through std::call_once. Copies of a record share that
 * source, so the record and its copies compile once between them. fillQuery() and readRate() are
 * static and share no state.
 */
#include "whoisserver.h"

#include <mutex>

#include "core/regexhelpers.h"

namespace {
// An unbalanced "(" does not compile, so this expression never matches; an empty prestrip or
// ipadjustment text gets it.
QRegularExpression neverMatches()
{
    return QRegularExpression(QStringLiteral("("));
}
}

// The texts compilePatterns() was given and, once compiled, their patterns.
struct whoisServer::PatternSource
{
    QStringList referralmasks;
    QStringList trashmasks;
    QString prestrip;
    QString ipadjustment;
    std::shared_ptr<RegexHelpers::Cache> cache; // until compiled
    std::once_flag once;
    Patterns compiled;
};

// Takes a snapshot of the texts: later edits to the record do not reach patterns(). Calling it
// again replaces the source and drops any patterns already compiled.
void whoisServer::compilePatterns(std::shared_ptr<RegexHelpers::Cache> cache)
{
    auto source = std::make_shared<PatternSource>();
    source->referralmasks = referralmasks;
    source->trashmasks = trashmasks;
    source->prestrip = prestrip;
    source->ipadjustment = ipadjustment;
    source->cache = std::move(cache);
    patternSource = std::move(source);
}

const whoisServer::Patterns &whoisServer::patterns() const
{
    // A record that never had compilePatterns() gets this shared default set.
    static const Patterns none;
    if (!patternSource)
        return none;
    PatternSource &source = *patternSource;
    // Threads that ask at the same time wait for the one compile; every later call returns the
    // same compiled set.
    std::call_once(source.once, [&source] {
        auto compile = [&source](const QString &pattern, bool whole, bool caseInsensitive, bool bounded) {
            // With a cache, equal pattern texts with equal flags are shared between records;
            // without one, the bounded flag picks the step-limited or the unlimited form.
            if (source.cache)
                return source.cache->get(pattern, whole, caseInsensitive, bounded);
            return bounded ? RegexHelpers::listPattern(pattern, whole, caseInsensitive)
                           : RegexHelpers::unboundedListPattern(pattern, whole, caseInsensitive);
        };
        Patterns &compiled = source.compiled;
        compiled.referralmasks.reserve(source.referralmasks.size());
        for (const QString &mask : std::as_const(source.referralmasks))
            compiled.referralmasks << compile(mask, false, false, true);
        compiled.trashmasks.reserve(source.trashmasks.size());
        for (const QString &mask : std::as_const(source.trashmasks))
            compiled.trashmasks << compile(mask, false, true, true);
        // An empty text means "none", not "matches everywhere". The prestrip
        // searches a whole page, not a line: no step limit.
        compiled.prestrip =
            source.prestrip.isEmpty() ? neverMatches() : compile(source.prestrip, false, false, false);
        compiled.ipadjustment =
            source.ipadjustment.isEmpty() ? neverMatches() : compile(source.ipadjustment, true, false, true);
        // The cache is released once compiling is done, so a record does not keep it alive.
        source.cache.reset();
    });
    return source.compiled;
}

namespace {
// Where the next "%1" marker starts at or after from, or -1.
qsizetype nextMarker(const QString &templ, qsizetype from)
{
    // A "%1" followed by a digit is skipped. For "%10 %1" the hit at 0 is followed by "0", so the
    // search goes on and returns 4.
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
    // With no marker the template's text is dropped and the query is sent alone.
    if (at < 0)
        return query;
    QString out;
    out.reserve(templ.size() + query.size());
    qsizetype done = 0;
    while (at >= 0) {
        out += QStringView(templ).mid(done, at - done);
        out += query;
        // The search resumes after the marker in the template, never in the output, so a "%1"
        // inside the query is not replaced. "-T dn %1" with "a" gives "-T dn a".
        done = at + 2;
        at = nextMarker(templ, done);
    }
    out += QStringView(templ).mid(done);
    return out;
}

namespace {

constexpr int MaxQueries = 100000;
constexpr qint64 MaxIntervalMs = qint64(7) * 24 * 3600 * 1000;

qint64 unitMs(const QString &unit)
{
    if (unit == QLatin1String("ms"))
        return 1;
    if (unit == QLatin1String("s") || unit == QLatin1String("sec"))
        return 1000;
    if (unit == QLatin1String("min") || unit == QLatin1String("m"))
        return 60 * 1000;
    if (unit == QLatin1String("h"))
        return 3600 * 1000;
    if (unit == QLatin1String("d"))
        return 24 * 3600 * 1000;
    // An unknown unit gives 0, which readRate() rejects.
    return 0;
}

} // namespace

bool whoisServer::readRate(const QString &text, int &queries, qint64 &intervalMs)
{
    // Lowercasing lets "10/MIN" through.
    const QString t = text.trimmed().toLower();
    const qsizetype slash = t.indexOf(QLatin1Char('/'));
    // Rejects text with no slash, and text whose slash comes first (no count).
    if (slash <= 0)
        return false;
    bool ok = false;
    const int n = t.left(slash).trimmed().toInt(&ok);
    if (!ok || n < 1 || n > MaxQueries)
        return false;
    const QString per = t.mid(slash + 1).trimmed();
    qsizetype digits = 0;
    while (digits < per.size() && per.at(digits).isDigit())
        ++digits;
    qint64 count = 1;
    if (digits > 0) {
        // At most six digits keeps count times unit far inside qint64 before the 7-day check.
        if (digits > 6)
            return false;
        count = per.left(digits).toLongLong(&ok);
        if (!ok || count < 1)
            return false;
    }
    // For "1800/15min": n is 1800, per is "15min", digits is 2, count is 15, unit is 60000, so
    // intervalMs is 900000. For "10/min" count stays 1.
    const qint64 unit = unitMs(per.mid(digits).trimmed());
    // The cap is 604800000 ms, so "8d" fails.
    if (unit == 0 || count * unit > MaxIntervalMs)
        return false;
    // The outputs are written only on success.
    queries = n;
    intervalMs = count * unit;
    return true;
}

