#pragma once

#include <QString>

// A log line of the request thread as plain text: tags removed, entities
// decoded, the leading "> " kept. For the command-line front end, which
// writes the log to a terminal.
QString plainLogText(const QString &html);

// Text for a terminal: control characters other than tab, line feed and
// carriage return (escape sequences among them) become "?", so a server's
// answer cannot move the cursor, retitle the window or the like.
QString terminalSafeText(const QString &text);
