#include <QApplication>
#include <QTimer>

#include "config/whoisconfigupdatethread.h"
#include "core/appidentity.h"
#include "core/threadretirement.h"
#include "gui/app/corvish.h"
#include "gui/app/displaystyles.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();
    publishDefaultFontFragment();

    auto *window = new corvish(0);
    window->show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);

    // A servers list download at every start, once the first window shows;
    // kept until the event loop ends (its end waits for a download, bounded).
    WhoIsConfigUpdateThread serversListUpdate;
    serversListUpdate.startUpdate();

    // Start-up benchmark: leave as soon as the first window has been shown.
    if (qEnvironmentVariableIsSet("TALLOWMERE_STARTUP_PROBE"))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });

    const int status = app.exec();
    // Workers of closed windows were asked to stop and end within a wait
    // slice or a resolver call; they must not outlive the application object.
    finishRetiredThreads();
    return status;
}
