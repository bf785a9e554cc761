#pragma once

#include <QString>

// A log line of the request thread as plain text: tags removed, entities
// decoded, the leading "> " kept. For the command-line front end, which
// writes the log to a terminal.
QString plainLogText(const QString &html);
