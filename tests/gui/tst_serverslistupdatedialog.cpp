/*
 * Runs the servers-list update against a local HTTP fixture that stands in for the site.
 * initTestCase points TALLOWMERE_SITE_URL at the fixture once. Before each test function, init
 * clears settings, stores oldList and serves newList at "/servers/", and a test may swap that
 * response. Tests press pbUpdate, follow the progress dialogs through QPointer until they delete
 * themselves, and then read the stored list, combo items and date label to see which list won.
 * Later tests destroy a WhoIsConfigUpdateThread, or run the built program, to time how quitting
 * waits on a download.
 */
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "config/pimplwhoisconfigupdatethread.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "gui/update/checkingservlistupdatesdialog.h"
#include "support/httpfixtureserver.h"
#include "support/serverslists.h"
#include "support/testsettings.h"

using Response = HttpFixtureServer::Response;
// QTest::addColumn<Response> and QFETCH can only carry Response rows once it is a declared
// metatype.
Q_DECLARE_METATYPE(HttpFixtureServer::Response)

// "Start Configuration Update" and the download at start against a loopback
// copy of the product web site (TALLOWMERE_SITE_URL): the progress dialog,
// the forms and preferences dialogs that reload the list, refused answers,
// a site that never answers, and quitting during a download.
class TestServersListUpdateDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void goodListReachesEveryFormAndDialog();
    void refusedAnswerIsReportedAndKeepsTheList_data();
    void refusedAnswerIsReportedAndKeepsTheList();
    void twoPressesDuringOneDownload();
    void silentSiteEndsTheDialogAtTheTimeLimit();
    void dialogClosesAtOnceDuringAHangingDownload();
    void quittingWaitsForTheDownload();
    void quittingDuringAHangingDownloadIsBounded();
    void programQuitWaitsForTheStartupDownload_data();
    void programQuitWaitsForTheStartupDownload();

private:
    // Collects the dialogs that are children at the moment of the call. QPointer lets a test
    // notice when a dialog has deleted itself without holding a dangling pointer.
    static QList<QPointer<CheckingServListUpdatesDialog>> progressDialogs(QWidget *parent);
    static QStringList items(QComboBox *box);
    static QComboBox *serverBox(QWhoisRequestForm &f) { return f.findChild<QComboBox *>("serverCombo"); }
    static QComboBox *fallbackBox(whoisPreferencesDialog &d) { return d.findChild<QComboBox *>("fallbackComboBox"); }
    static QString dateText(whoisPreferencesDialog &d) { return d.findChild<QLabel *>("labelDateTime")->text(); }

    HttpFixtureServer site;
    // The two lists differ in date, host and pattern, so combo items and the date label show which
    // one is loaded.
    const QByteArray oldList = ServersLists::document(
        "2020-01-01 00:00", ServersLists::server("whois.old.example", 43, "\\.old"));
    const QByteArray newList = ServersLists::document(
        "2031-02-03 04:05", ServersLists::server("whois.fresh.example", 43, "\\.fresh"));
};

QList<QPointer<CheckingServListUpdatesDialog>> TestServersListUpdateDialog::progressDialogs(QWidget *parent)
{
    QList<QPointer<CheckingServListUpdatesDialog>> out;
    for (CheckingServListUpdatesDialog *d : parent->findChildren<CheckingServListUpdatesDialog *>())
        out << d;
    return out;
}

QStringList TestServersListUpdateDialog::items(QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

void TestServersListUpdateDialog::initTestCase()
{
    useTestSettings();
    QVERIFY(site.start());
    qputenv("TALLOWMERE_SITE_URL", site.url(QString()).toUtf8());
    // Set once for the whole run, and cleanup leaves it as is. Tests then wait for result messages
    // to clear within QTRY's polling.
    CheckingServListUpdatesDialog::setMessageTime(300);
}

void TestServersListUpdateDialog::init()
{
    // Wiping settings first keeps one test's stored choices, such as a fallback server, from
    // leaking into the next test's checks.
    QSettings().clear();
    QVERIFY(ServersLists::write(oldList));
    site.setResponse("/servers/", Response::page(newList, 200, "text/xml"));
}

void TestServersListUpdateDialog::cleanup()
{
    // Puts back the 20000 ms download limit and 3000 ms quit grace, which some tests shrink before
    // they start a download.
    pimplWhoIsConfigUpdateThread::setTimeLimit(20000);
    pimplWhoIsConfigUpdateThread::setQuitGrace(3000);
    // Retired request threads go with the event loop's next turn.
    QTRY_COMPARE(pimplWhoIsConfigUpdateThread::instance(), nullptr);
}

void TestServersListUpdateDialog::goodListReachesEveryFormAndDialog()
{
    QWhoisRequestForm a, b;
    // Puts b on its first entry, so the check after the reload shows it still reads "Smart
    // (Automatic)" rather than some other server.
    serverBox(b)->setCurrentIndex(0);
    whoisPreferencesDialog prefs, other;
    prefs.show();
    QCOMPARE(dateText(prefs), QString("2020-01-01 00:00"));
    QVERIFY(items(serverBox(a)).contains("whois.old.example:43"));

    prefs.findChild<QPushButton *>("pbUpdate")->click();
    // The click runs synchronously and the progress dialog is a child of prefs, so it can already
    // be found here.
    const auto dialogs = progressDialogs(&prefs);
    QCOMPARE(dialogs.size(), 1);
    QPointer<CheckingServListUpdatesDialog> progress = dialogs.first();
    QVERIFY(progress->isVisible());
    QVERIFY(progress->isModal());
    QCOMPARE(progress->windowTitle(), QString("Checking for Servers List Updates"));
    QCOMPARE(progress->findChild<QLabel *>("label")->text(), QString("Checking for Updates...."));
    // QTRY_VERIFY spins the event loop, which lets the download finish and the dialog's deferred
    // deletion run.
    QTRY_VERIFY(progress.isNull()); // closed and deleted after success

    QCOMPARE(ServersLists::read(), newList);
    for (QWhoisRequestForm *f : {&a, &b}) {
        QVERIFY(items(serverBox(*f)).contains("whois.fresh.example:43"));
        QVERIFY(!items(serverBox(*f)).contains("whois.old.example:43"));
    }
    QCOMPARE(serverBox(b)->currentText(), QString("Smart (Automatic)"));
    for (whoisPreferencesDialog *d : {&prefs, &other}) {
        QCOMPARE(items(fallbackBox(*d)), QStringList{"whois.fresh.example:43"});
        QCOMPARE(dateText(*d), QString("2031-02-03 04:05"));
    }
    // Reloading stored no fallback server.
    QVERIFY(!Settings::contains(Settings::Keys::fallbackServer.name));
}

void TestServersListUpdateDialog::refusedAnswerIsReportedAndKeepsTheList_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("message");
    const QByteArray xhtml = "<?xml version=\"1.0\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
                             "<head><title>Login</title></head><body><p>Sign in first.</p></body></html>\n";
    QTest::newRow("XHTML page") << Response::page(xhtml, 200, "application/xhtml+xml")
                                << "The downloaded file is not a servers list. The current list is kept.";
    // Sends half the bytes with no Content-Length, so the client cannot spot the cut from headers
    // and must reject the body on content alone.
    Response cut = Response::page(newList.left(newList.size() / 2), 200, "text/xml");
    cut.withoutLength = true;
    QTest::newRow("truncated body") << cut
                                    << "The downloaded file is not a servers list. The current list is kept.";
    QTest::newRow("HTTP 500") << Response::page(newList, 500, "text/xml")
                              << "The site answered with status 500. The current list is kept.";
}

void TestServersListUpdateDialog::refusedAnswerIsReportedAndKeepsTheList()
{
    QFETCH(Response, response);
    QFETCH(QString, message);
    site.setResponse("/servers/", response);

    QWhoisRequestForm form;
    whoisPreferencesDialog prefs;
    prefs.show();
    prefs.findChild<QPushButton *>("pbUpdate")->click();
    QPointer<CheckingServListUpdatesDialog> progress = progressDialogs(&prefs).value(0);
    QVERIFY(progress);
    const auto label = [&progress] { return progress ? progress->findChild<QLabel *>("label")->text() : QString(); };
    // Stops waiting when either the message appears or the dialog vanishes. A dialog that closes
    // silently then fails at the next check instead of timing out here.
    QTRY_VERIFY(progress.isNull() || label() == message);
    QVERIFY2(progress, "closed without saying why");
    QCOMPARE(label(), message);
    // Once a refusal is shown, the progress bar is hidden and only the message remains.
    QVERIFY(!progress->findChild<QProgressBar *>("progressBar")->isVisible());
    QTRY_VERIFY(progress.isNull()); // and then it goes by itself

    QCOMPARE(ServersLists::read(), oldList);
    QCOMPARE(dateText(prefs), QString("2020-01-01 00:00"));
    QVERIFY(items(serverBox(form)).contains("whois.old.example:43"));
}

// Two presses during one download must raise two progress dialogs but only one request.
void TestServersListUpdateDialog::twoPressesDuringOneDownload()
{
    Response slow = Response::page(newList, 200, "text/xml");
    slow.delayMs = 800;
    site.setResponse("/servers/", slow);
    const int before = site.requestCount();

    whoisPreferencesDialog prefs;
    prefs.show();
    QPushButton *update = prefs.findChild<QPushButton *>("pbUpdate");
    update->click();
    // The first request must reach the site before the second press. The 800 ms delay then keeps
    // that download running while the button is pressed again.
    QVERIFY(site.waitForRequests(before + 1));
    update->click();
    const auto dialogs = progressDialogs(&prefs);
    QCOMPARE(dialogs.size(), 2);
    QTRY_VERIFY(dialogs[0].isNull() && dialogs[1].isNull());
    // With two dialogs, a count of before + 1 means the second press joined the running download
    // instead of starting its own.
    QCOMPARE(site.requestCount(), before + 1);
    QCOMPARE(ServersLists::read(), newList);
}

void TestServersListUpdateDialog::silentSiteEndsTheDialogAtTheTimeLimit()
{
    pimplWhoIsConfigUpdateThread::setTimeLimit(1500);
    site.setResponse("/servers/", Response::stalled());

    whoisPreferencesDialog prefs;
    prefs.show();
    QElapsedTimer clock;
    clock.start();
    prefs.findChild<QPushButton *>("pbUpdate")->click();
    QPointer<CheckingServListUpdatesDialog> progress = progressDialogs(&prefs).value(0);
    QVERIFY(progress);
    const auto label = [&progress] { return progress ? progress->findChild<QLabel *>("label")->text() : QString(); };
    // The explicit 10000 ms timeout leaves room for the 1500 ms limit plus the time it takes to
    // show the message.
    QTRY_VERIFY_WITH_TIMEOUT(progress.isNull() || label().contains("The current list is kept."), 10000);
    QVERIFY2(progress, "closed without saying why");
    // The 1400 ms floor keeps 100 ms of slack under the 1500 ms limit for timer granularity. The
    // elapsed time is printed if the check fails.
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(label(), QString("Could not download the servers list (timed out). The current list is kept."));
    QTRY_VERIFY(progress.isNull());
    QCOMPARE(ServersLists::read(), oldList);
    QCOMPARE(dateText(prefs), QString("2020-01-01 00:00"));
}

void TestServersListUpdateDialog::dialogClosesAtOnceDuringAHangingDownload()
{
    site.setResponse("/servers/", Response::stalled());
    // A short grace keeps the retired worker from holding up cleanup while the stalled request
    // hangs.
    pimplWhoIsConfigUpdateThread::setQuitGrace(200);
    whoisPreferencesDialog prefs;
    prefs.show();
    const int before = site.requestCount();
    prefs.findChild<QPushButton *>("pbUpdate")->click();
    QVERIFY(site.waitForRequests(before + 1));
    QPointer<CheckingServListUpdatesDialog> progress = progressDialogs(&prefs).value(0);
    QVERIFY(progress);

    // Escape closes it while the download hangs; nothing waits for the worker.
    QElapsedTimer clock;
    clock.start();
    QTest::keyClick(progress, Qt::Key_Escape);
    QTRY_VERIFY(progress.isNull());
    // Closing must not block on the worker. A join would hang until the grace or time limit ran
    // out.
    QVERIFY(clock.elapsed() < 1000);
    // The preferences dialog still works.
    QVERIFY(prefs.isVisible());
    // Changing the fallback combo shows the preferences dialog still responds after its child
    // dialog went away.
    prefs.findChild<QComboBox *>("fallbackComboBox")->setCurrentIndex(0);
    QCOMPARE(ServersLists::read(), oldList);
}

void TestServersListUpdateDialog::quittingWaitsForTheDownload()
{
    Response slow = Response::page(newList, 200, "text/xml");
    slow.delayMs = 700;
    site.setResponse("/servers/", slow);
    const int before = site.requestCount();
    {
        WhoIsConfigUpdateThread startup; // start-up's own, the last one at exit
        startup.startUpdate();
        QVERIFY(site.waitForRequests(before + 1));
    } // the last notifier goes: the worker waits for the download
    // No event-loop turn is needed here, unlike in cleanup. Destroying the last
    // WhoIsConfigUpdateThread already cleared the instance.
    QCOMPARE(pimplWhoIsConfigUpdateThread::instance(), nullptr);
    // The new list is on disk by the time the destructor returns, so the wait covered the whole
    // 700 ms download.
    QCOMPARE(ServersLists::read(), newList);
}

void TestServersListUpdateDialog::quittingDuringAHangingDownloadIsBounded()
{
    site.setResponse("/servers/", Response::stalled());
    // With a 500 ms grace, the destructor should return soon after 500 ms even though the site
    // never answers.
    pimplWhoIsConfigUpdateThread::setQuitGrace(500);
    const int before = site.requestCount();
    QElapsedTimer clock;
    {
        WhoIsConfigUpdateThread startup;
        startup.startUpdate();
        QVERIFY(site.waitForRequests(before + 1));
        clock.start();
    }
    // Far inside the 20-second time limit of the download itself.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // A lower bound of 400 ms rather than 500 ms allows for timer slack.
    QVERIFY(clock.elapsed() >= 400); // it did give the download its grace
    QCOMPARE(ServersLists::read(), oldList);
}

void TestServersListUpdateDialog::programQuitWaitsForTheStartupDownload_data()
{
    QTest::addColumn<bool>("stall");
    QTest::newRow("download ends after the window is gone") << false;
    QTest::newRow("site never answers") << true;
}

void TestServersListUpdateDialog::programQuitWaitsForTheStartupDownload()
{
    QFETCH(bool, stall);
    // The test runs the real program, found through TALLOWMERE_BINARY_DIR, and is skipped where
    // that build is missing.
    const QString program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-pro";
    if (!QFileInfo(program).isExecutable())
        QSKIP("the program is not built beside the tests");
    Response slow = Response::page(newList, 200, "text/xml");
    slow.delayMs = 1000;
    site.setResponse("/servers/", stall ? Response::stalled() : slow);
    // The primary window also asks "/versioncheck/"; only the list counts here.
    auto downloads = [this] {
        int n = 0;
        for (const auto &r : site.requests())
            n += r.path() == "/servers/";
        return n;
    };
    const int before = downloads();

    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A fresh HOME with the XDG overrides removed makes the program keep its data under the
    // temporary directory, where the list is read back below. The offscreen platform lets it run
    // without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.remove("XDG_DATA_HOME");
    env.remove("XDG_CONFIG_HOME");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TALLOWMERE_SITE_URL", site.url(QString()));
    env.insert("TALLOWMERE_STARTUP_PROBE", "1"); // quits as soon as the window shows
    QProcess p;
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, {});
    // 30 s bounds the whole run, including a start-up download that never ends.
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Exactly one list download per launch, in both rows.
    QCOMPARE(downloads(), before + 1);

    const QString list = home.path() + "/.local/share/Tallowmere Pro/serverslist.xml";
    QFile file(list);
    // The file must exist in both rows; in the stalled row it holds the seeded list rather than
    // newList.
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (stall) {
        // Given up after the grace, far inside the download's own limit; the
        // seeded list stays.
        QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(file.readAll() != newList);
    } else {
        // The response is held back 1000 ms, so an earlier exit would mean the program quit
        // without waiting for it.
        QVERIFY(clock.elapsed() >= 1000);
        QCOMPARE(file.readAll(), newList);
    }
}

// QTEST_MAIN builds the application object that the widgets and event loop need, then runs every
// private slot as a test.
QTEST_MAIN(TestServersListUpdateDialog)
#include "tst_serverslistupdatedialog.moc"
