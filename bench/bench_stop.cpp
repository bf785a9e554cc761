// How fast work stops when nobody wants it any more: a request thread whose
// server trickles a byte every 500 ms, asked to stop; and a window holding
// such a request, closed. Neither may wait for the server.
#include <cstdio>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "benchutil.h"
#include "core/settings.h"
#include "core/threadretirement.h"
#include "engine/whoisthread.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QApplication app(argc, argv);
    useTestSettings();
    Settings::setValue(Settings::Keys::timeout, 10000);
    WhoisFixtureServer trickle(WhoisFixtureServer::Trickle);
    if (!trickle.start()) {
        std::printf("cannot start the trickling server\n");
        return 1;
    }
    const int runs = 11;
    bool ok = true;

    // The thread alone: stop() until the thread has finished.
    std::vector<double> threadMs;
    for (int i = 0; i < runs && ok; ++i) {
        whoisThread t;
        const qint64 before = trickle.bytesSent();
        t.request(QStringLiteral("127.0.0.1"), trickle.port(), QStringLiteral("example.com"));
        ok = QTest::qWaitFor([&] { return trickle.bytesSent() >= before + 2; }, 5000);
        QElapsedTimer timer;
        timer.start();
        t.stop();
        ok = ok && t.wait(5000);
        threadMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    // A form closing with such a request running: the destructor's time.
    std::vector<double> windowMs;
    for (int i = 0; i < runs && ok; ++i) {
        auto *form = new QWhoisRequestForm;
        form->show();
        auto *server = form->findChild<QComboBox *>(QStringLiteral("serverCombo"));
        auto *query = form->findChild<QComboBox *>(QStringLiteral("queryCombo"));
        server->setEditText(QStringLiteral("127.0.0.1:%1").arg(trickle.port()));
        query->setEditText(QStringLiteral("example.com"));
        const qint64 before = trickle.bytesSent();
        form->findChild<QPushButton *>(QStringLiteral("pb_Go"))->click();
        ok = QTest::qWaitFor([&] { return trickle.bytesSent() >= before + 2; }, 5000);
        QElapsedTimer timer;
        timer.start();
        delete form;
        windowMs.push_back(timer.nsecsElapsed() / 1e6);
    }
    finishRetiredThreads();
    if (!ok) {
        std::printf("a wait for the trickling server or the thread timed out\n");
        return 1;
    }
    std::sort(threadMs.begin(), threadMs.end());
    std::sort(windowMs.begin(), windowMs.end());
    reportAtMost("request thread stops, trickling server (worst of 11)", threadMs.back(), "ms", 100);
    reportAtMost("window with such a request closes (worst of 11)", windowMs.back(), "ms", 100);
    return threadMs.back() <= 100 && windowMs.back() <= 100 ? 0 : 1;
}
