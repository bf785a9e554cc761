#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QTimer>

#include "core/siteaddress.h"
#include "config/whoisconfigupdatethread.h"
#include "core/appidentity.h"
#include "core/installpaths.h"
#include "core/threadretirement.h"
#include "gui/app/corvish.h"
#include "gui/app/displaystyles.h"
#include "gui/app/startup.h"

int main(int argc, char *argv[])
{
    if (const int status = Startup::answerInfoOptions(argc, argv); status >= 0)
        return status;
    QApplication app(argc, argv);
    setApplicationIdentity();
    // Ties the windows to the desktop entry and its icon.
    QGuiApplication::setDesktopFileName(applicationId());

    QString query;
    QString error;
    if (!Startup::parseQuery(QCoreApplication::arguments(), &query, &error)) {
        std::fprintf(stderr, "tallowmere-pro: %s\nTry 'tallowmere-pro --help'.\n", qPrintable(error));
        return 1;
    }
    Startup::openFirstWindow(query);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double shownAt = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    const double cpuToShown = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);

    // A servers list download at every start, begun by the event loop once
    // the first window is shown (its thread loads libcurl with TLS, a fifth
    // of a start); kept until the event loop ends (its end waits for a
    // download, bounded).
    WhoIsConfigUpdateThread serversListUpdate;
    if (!siteBaseUrl().isEmpty())
        QTimer::singleShot(0, &app, [&serversListUpdate] { serversListUpdate.startUpdate(); });

    // Start-up benchmark: leave as soon as the first window has been shown,
    // saying when (CLOCK_MONOTONIC, ms) and the CPU time spent by then (ms)
    // on standard output.
    if (qEnvironmentVariableIsSet("TALLOWMERE_STARTUP_PROBE")) {
        std::printf("shown %.3f\nshown-cpu %.3f\n", shownAt, cpuToShown);
        std::fflush(stdout);
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    }

    const int status = app.exec();
    // Workers of closed windows were asked to stop and end within a wait
    // slice or a resolver call; they must not outlive the application object.
    finishRetiredThreads();
    return status;
}
