#pragma once

#include <QString>

namespace facts {

// Which number comes first in a registry's dd/mm/yyyy-like dates. Only the
// registry's own form tells "03/04/2002" apart; without it such a date is
// not read.
enum class DayOrder { Unknown, DayFirst, MonthFirst };

// How a registry writes its dates, from the registry tables.
struct DateHint {
    DayOrder order = DayOrder::Unknown;
    // IANA zone of times written without a zone ("Asia/Shanghai"); UTC when empty.
    const char *zone = nullptr;
};

// A registry's date as ISO 8601: "2028-09-13T07:00:00Z" (UTC) when the text
// has a time, "2028-09-13" when it has none. Empty when the text is in no
// form the table knows, names a zone that could mean two offsets, or holds
// a day that does not exist: never a guess.
QString readDate(const QString &text, const DateHint &hint = {});

} // namespace facts
