#pragma once

#include <QString>
#include <QStringList>

class corvish;

// The program's command line: tallowmere-pro [--help] [--version] [QUERY].
namespace Startup {

// --help and --version, answered before the application object exists so
// they work without a display. Returns the exit status, or -1 to go on.
int answerInfoOptions(int argc, char **argv);

// The query named on a command line whose toolkit options are already
// taken out. False with an error text on a usage error.
bool parseQuery(const QStringList &arguments, QString *query, QString *error);

// The first window: created, shown and, with a query, asked to run it as
// soon as the event loop runs (Go may open a modal dialog).
corvish *openFirstWindow(const QString &query);

// Types the query into the window's query box and presses Go.
void runQuery(corvish *window, const QString &query);

} // namespace Startup
