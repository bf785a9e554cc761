#include "whoisserver.h"

#include "config/regexhelpers.h"

namespace {
QRegularExpression neverMatches()
{
    return QRegularExpression(QStringLiteral("("));
}
}

void whoisServer::compilePatterns()
{
    compiled = Patterns();
    compiled.referralmasks.reserve(referralmasks.size());
    for (const QString &mask : std::as_const(referralmasks))
        compiled.referralmasks << RegexHelpers::listPattern(mask, false, false);
    compiled.trashmasks.reserve(trashmasks.size());
    for (const QString &mask : std::as_const(trashmasks))
        compiled.trashmasks << RegexHelpers::listPattern(mask, false, true);
    // An empty text means "none", not "matches everywhere".
    compiled.prestrip = prestrip.isEmpty() ? neverMatches() : RegexHelpers::listPattern(prestrip, false, false);
    compiled.ipadjustment = ipadjustment.isEmpty() ? neverMatches()
                                                   : RegexHelpers::listPattern(ipadjustment, true, false);
}
