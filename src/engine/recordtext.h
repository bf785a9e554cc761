#pragma once

#include <QDate>
#include <QStringList>

#include "core/factrecord.h"

namespace facts {

// The record as aligned "Label: value" lines for a reader (the front end's
// --summary): the verdict and its evidence first, then each fact in the
// record's key order under a label in words ("Registrar", "Created",
// "Name servers"), then what could not be read. A list gives one value per
// line, the first beside the label, the rest under it in the value column.
// Dates show the day and how far it is from today ("2028-09-13 (in 1 year
// 8 months)"; the time of day is in the JSON form). A redacted fact reads
// "redacted". Plain text: control characters become spaces; the caller
// makes it safe for a terminal.
QStringList summaryLines(const Record &record, const QDate &today);

// "in 1 year 8 months", "25 years 9 months ago", "in 12 days", "today":
// whole months (a month not yet complete is not counted), days below one.
QString distanceText(const QDate &date, const QDate &today);

// The label of a key in words.
QString keyLabel(Key key);

} // namespace facts
