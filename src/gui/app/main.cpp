#include <QApplication>
#include <QTimer>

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

    // Start-up benchmark: leave as soon as the first window has been shown.
    if (qEnvironmentVariableIsSet("TALLOWMERE_STARTUP_PROBE"))
        QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });

    const int status = app.exec();
    // Workers of closed windows were asked to stop and end within a wait
    // slice or a resolver call; they must not outlive the application object.
    finishRetiredThreads();
    return status;
}
