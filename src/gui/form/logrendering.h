#pragma once

#include <QString>
#include <QStringList>

#include "engine/requestevents.h"

// How the window's log shows the engine's events.

// Font fragment and colour name ("#rrggbb") of one kind of log line.
struct LogStyle {
    QString font;
    QString color;
};

struct LogStyles {
    // Referral lines take the information style.
    LogStyle information, warning, error;
    // From the settings; fonts default to the application font's.
    static LogStyles fromSettings();
};

// A log line as HTML: "> " and the words, escaped; a request's start in
// bold, a server asked and a smart request's answer taken in italics,
// referral, warning and error lines in their font and colour.
QString logLineHtml(const LogEvent &event, const LogStyles &styles);

// The lines that close a request in the log (a rule between requests).
QStringList requestEndLines();
