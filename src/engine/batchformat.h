#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "engine/batchscheduler.h"

// The rows of a batch: the list read in, and one JSON line or CSV row per
// result, the same for the front end and the Batch window.
namespace BatchOutput {

// The queries of a list: one per line, blank lines and "#" comments
// skipped, each asked once (compared without case).
QStringList readQueries(const QByteArray &text);
// Duplicates are found by this form of a query.
QString queryKey(const QString &query);

// The JSON line (the record as --json writes it, with query, outcome,
// error and from_cache) and the CSV header and row, each without its line end.
QByteArray jsonLine(const BatchResult &result);
QByteArray csvHeader();
QByteArray csvRow(const BatchResult &result);
// One CSV cell, quoted as RFC 4180 wants and made safe for spreadsheets:
// a cell starting with = + - @ gets a "'" in front; line breaks become spaces.
QString csvCell(const QString &text);
// The CSV's cells of a result before quoting, one per columnNames() entry.
QStringList rowCells(const BatchResult &result);
QStringList columnNames();

} // namespace BatchOutput
