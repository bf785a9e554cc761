/*
 * Starts the GUI: sets the application identity, shows the main window, and runs the event loop
 * until it quits.
 */
#include <QApplication>

#include "app/appidentity.h"
#include "app/corvish.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    setApplicationIdentity();

    auto *window = new corvish(0);
    window->show();
    QObject::connect(&app, &QApplication::lastWindowClosed, &app, &QApplication::quit);

    return app.exec();
}
