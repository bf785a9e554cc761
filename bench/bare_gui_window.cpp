// The least window Qt allows for a text client, for bench_rendering to set
// the program's start beside: a QApplication, a QMainWindow with a
// QTextBrowser, shown; says when it was shown (CLOCK_MONOTONIC, ms) and the
// CPU time spent by then, as the program does for the benchmark, and leaves
// from the event loop's first turn.
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QMainWindow>
#include <QTextBrowser>
#include <QTimer>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QTextBrowser);
    window.resize(800, 600);
    window.show();
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const double shownAt = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    std::printf("shown %.3f\nshown-cpu %.3f\n", shownAt, now.tv_sec * 1e3 + now.tv_nsec / 1e6);
    std::fflush(stdout);
    QTimer::singleShot(0, &app, [] { QCoreApplication::exit(0); });
    return app.exec();
}
