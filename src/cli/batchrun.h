#pragma once

#include "engine/requestcontext.h"
#include <QString>
#include <QStringList>

#include "engine/batchformat.h"
#include "engine/batchscheduler.h"

// tallowmere-whois --batch: a list of queries through the BatchScheduler,
// one output line (JSON) or row (CSV) per query, written whole or not at
// all, so that a rerun with the same --output resumes where a stopped,
// killed or crashed run left off.
struct BatchOptions
{
    QString input;   // a file, or "-" for standard input
    QString output;  // empty: standard output
    bool csv = false;
    int jobs = 8;
    int protocol = -1; // a Settings::Protocol value; -1 reads the setting
    bool quiet = false;
    RequestContext::CacheUse cacheUse = RequestContext::CacheUse::Use;
};

// The exit status: 0 every query got a final outcome, 3 some stayed rate
// limited, 2 the input or output could not be used, 130 interrupted.
int runBatch(const BatchOptions &options);

namespace BatchOutput {

// The cells of one CSV line (no line breaks inside: csvCell writes none).
QStringList readCsvLine(const QString &line);

// Queries (queryKey) that an earlier run's output holds with a final
// outcome ("ok", "not registered", "error"); "rate limited" ones are asked
// again. Only whole lines count. False, with why, when the text is not
// this program's output of that kind.
bool finishedQueries(const QByteArray &text, bool csv, QStringList *keys, QString *why);

} // namespace BatchOutput
