#include "core/factplaceholders.h"


namespace facts {

namespace {

// Whole values (after trimming, case-blind, runs of white space as one).
const char *const exactPlaceholders[] = {
    "redacted",
    "redacted for privacy",
    "redacted for privacy purposes",
    "redacted | eu data subject",
    "data protected",
    "data redacted",
    "not disclosed",
    "non-public data",
    "gdpr masked",
    "statutory masking enabled",
    "private",
    "hidden",
    "withheld",
    "withheld for privacy",
    "not available",
    "n/a",
    "personal data, can not be publicly disclosed according to applicable laws.",
    "data protected, not disclosed",
    "(not disclosed)",
    "not published",
    "ano nymous",
    "private person",
};

// Beginnings of longer notices written where a value would be.
const char *const placeholderPrefixes[] = {
    "please query the rdds service of the registrar of record",
    "please query the whois service of the registrar of record",
    "select request email form at",
    "select contact domain holder link at",
    "redacted for privacy",
    "redacted for gdpr",
    "data protected",
    "not disclosed",
    "gdpr masked",
    "the registrant contact has been redacted",
    "contact information redacted",
    "not shown",
    "not available from registry",
};

// One pass without a regular expression: the WHOIS reader calls this for
// every value of an answer.
QString normalised(const QString &value)
{
    QString out;
    out.reserve(value.size());
    bool space = false;
    for (QChar c : value) {
        if (c.isSpace()) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out += QLatin1Char(' ');
        space = false;
        out += c.toLower();
    }
    return out;
}

} // namespace

bool isPlaceholder(const QString &value)
{
    const QString v = normalised(value);
    if (v.isEmpty())
        return false;
    for (const char *p : exactPlaceholders)
        if (v == QLatin1String(p))
            return true;
    for (const char *p : placeholderPrefixes)
        if (v.startsWith(QLatin1String(p)))
            return true;
    return false;
}

} // namespace facts
