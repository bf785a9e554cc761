/*
 * Handles the program's command line and its first window. answerInfoOptions scans the raw argv
 * before any application object exists. parseQuery then works on the argument list after the
 * toolkit has removed its options. openFirstWindow shows the window and leaves the query to
 * runQuery, which the event loop calls later. runQuery finds the query box and the Go button by
 * their object names.
 */
#include "startup.h"

#include <cstdio>
#include <cstring>

#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include "version.h"
#include "gui/app/corvish.h"

namespace {
const char HelpText[] =
    "Usage: tallowmere-pro [QUERY]\n"
    "\n"
    "Opens a Tallowmere Pro window. With QUERY (a domain name, URL, e-mail\n"
    "address, IPv4 address or network, AS number or registry handle) the\n"
    "window runs it at once, as if typed into the query box and Go pressed.\n"
    "Put -- before a query that starts with '-'.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and exit\n"
    "  -v, --version  show the version and exit\n"
    "\n"
    "The toolkit's own options (-platform, -style, ...) are accepted too.\n"
    "The command-line front end is tallowmere-whois.\n";
}

namespace Startup {

int answerInfoOptions(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        // Scanning stops at "--", so a query such as "-h" written after it is not taken as a
        // request for help.
        if (std::strcmp(arg, "--") == 0)
            break;
        // The first info option in the list wins: "-v -h" prints the version.
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (std::strcmp(arg, "-v") == 0 || std::strcmp(arg, "--version") == 0) {
            std::printf("tallowmere-pro %u.%u build %u\n", unsigned(VERSION_MAJOR), unsigned(VERSION_MINOR),
                        unsigned(VERSION_BUILD));
            return 0;
        }
    }
    return -1;
}

bool parseQuery(const QStringList &arguments, QString *query, QString *error)
{
    QStringList positional;
    bool optionsEnded = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (!optionsEnded && arg == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // A lone "-" has size 1 and is taken as a query. After "--", every argument is positional,
        // including a second "--".
        if (!optionsEnded && arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            *error = QStringLiteral("unknown option '%1'").arg(arg);
            return false;
        }
        positional << arg;
    }
    // For example, two unquoted words give two positionals, which is an error.
    if (positional.size() > 1) {
        *error = QStringLiteral("one query at a time (put a query with spaces in quotes)");
        return false;
    }
    *query = positional.isEmpty() ? QString() : positional.first().trimmed();
    return true;
}

corvish *openFirstWindow(const QString &query)
{
    auto *window = new corvish(0);
    window->show();
    if (!query.isEmpty()) {
        QPointer<corvish> guard(window);
        // The query runs from the event loop after the window is shown, so a modal dialog opened
        // by Go runs inside that loop. The guard skips the run if the window is gone by then.
        QTimer::singleShot(0, window, [guard, query] {
            if (guard)
                runQuery(guard, query);
        });
    }
    return window;
}

void runQuery(corvish *window, const QString &query)
{
    auto *queryBox = window->findChild<QComboBox *>(QStringLiteral("queryCombo"));
    auto *go = window->findChild<QPushButton *>(QStringLiteral("pb_Go"));
    // If either widget is missing, the query is dropped without a message.
    if (!queryBox || !go)
        return;
    queryBox->setEditText(query);
    // When Go is disabled, the text is left typed in the box but is not run.
    if (go->isEnabled())
        go->click();
}

} // namespace Startup
