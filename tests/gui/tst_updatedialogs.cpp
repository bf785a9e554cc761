/*
 * Tests the update check: the CheckingUpdatesDialog's busy and result states, the manual check
 * from a window's updates action, and the start-up check that the primary window runs once per
 * process. Every test runs against a local HttpFixtureServer whose address init exports as the
 * site URL. Modal dialogs block in their own event loop, so DialogDriver polls for them on a timer
 * and clicks their buttons. URLs the program opens are routed to UrlCatcher instead of a browser,
 * and NewVersionEventCounter counts the new-version events posted to a window. Each test starts
 * with cleared settings, a fresh server and no caught URLs. Cleanup deletes leftover windows,
 * undoes the watchdog change and stops the server.
 */
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QtTest>

#include <functional>

#include "gui/app/corvish.h"
#include "gui/update/checkingupdatesdialog.h"
#include "gui/update/newversionevent.h"
#include "gui/update/upgradedialog.h"
#include "gui/update/versionchecker.h"
#include "support/httpfixtureserver.h"
#include "support/testsettings.h"

using Response = HttpFixtureServer::Response;
// Registers Response with the meta-type system so it can be a QTest data column and be read with
// QFETCH.
Q_DECLARE_METATYPE(HttpFixtureServer::Response)

// Receives the URLs the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // Every URL handed over, in order.
    QList<QUrl> urls;
public Q_SLOTS:
    // A slot, because QDesktopServices invokes the handler by method name.
    void open(const QUrl &url) { urls << url; }
};

// Counts NewVersionEvents delivered to the object it watches.
class NewVersionEventCounter : public QObject
{
public:
    int count = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == NewVersionEvent::EventType)
            ++count;
        // Returning false lets the event still reach the window, so counting never changes
        // behaviour.
        return false;
    }
};

// Acts on modal dialogs from the event loop while exec() runs: polls every
// 20 ms for a visible dialog of type T and hands it to the action once.
template <typename T>
class DialogDriver : public QObject
{
public:
    using Action = std::function<bool(T *)>; // true: done with it
    explicit DialogDriver(Action action)
        : action(std::move(action))
    {
        // The 20 ms timer runs for as long as the driver lives, including inside exec() loops
        // started by the code under test.
        startTimer(20);
    }
    // Dialogs for which the action returned true.
    int handled = 0;

protected:
    void timerEvent(QTimerEvent *) override
    {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<T *>(w);
            // A dialog for which the action returns false is offered again on the next tick, so an
            // action can wait for a state such as a visible button.
            if (dialog && dialog->isVisible() && !seen.contains(dialog) && action(dialog)) {
                seen << dialog;
                ++handled;
            }
        }
    }

private:
    Action action;
    // QPointer entries turn null when their dialog is destroyed, so a later dialog built at the
    // same address is not taken as already seen.
    QList<QPointer<T>> seen;
};

// The "nothing newer" text, shared by several rows. It always opens with the running version.
static const QString NoNewerText =
    QStringLiteral("You are running version 2.2 build 177.\nNo newer version of the software was found.");

// Update dialogs and the start-up check against a loopback fixture of the
// product web site (TALLOWMERE_SITE_URL).
class TestUpdateDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void dialogWhileChecking();
    void dialogResult_data();
    void dialogResult();
    void manualCheckUpgradeOpensPage();
    void manualCheckIgnoreOpensNothing();
    void stalledCheckLeavesDialogResponsive();
    void startupOfferShownOnce();
    void startupOfferUpgradeOpensPage();
    void startupCurrentOrFailedShowsNothing_data();
    void startupCurrentOrFailedShowsNothing();
    void startupCheckDisabled_data();
    void startupCheckDisabled();
    void laterWindowIsNeverPrimary();

private:
    void serve(const Response &response);
    static QAction *updatesAction(corvish *w) { return w->findChild<QAction *>("actionUpdates"); }
    static QLabel *label(QWidget *d) { return d->findChild<QLabel *>("label"); }
    static QPushButton *button(QWidget *d, const char *name) { return d->findChild<QPushButton *>(name); }

    // Recreated in init for every test, so request counts start at zero.
    std::unique_ptr<HttpFixtureServer> site;
    UrlCatcher catcher;
};

void TestUpdateDialogs::initTestCase()
{
    useTestSettings();
    // Sends every http URL the program opens to catcher.open, so no browser starts and the tests
    // can check which page was asked for.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
}

void TestUpdateDialogs::init()
{
    QSettings().clear();
    catcher.urls.clear();
    site = std::make_unique<HttpFixtureServer>();
    QVERIFY(site->start());
    // Exported before any window or dialog is built, so every check the test starts goes to this
    // server.
    qputenv("TALLOWMERE_SITE_URL", site->url(QString()).toUtf8());
}

void TestUpdateDialogs::cleanup()
{
    // Windows are held by QPointer, so one deleted by another's deletion turns null and qDeleteAll
    // deletes nothing twice.
    QList<QPointer<QWidget>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<corvish *>(w))
            windows << w;
    qDeleteAll(windows);
    // Undoes the 300 ms watchdog that startupCurrentOrFailedShowsNothing sets.
    VersionChecker::setDefaultWatchdogInterval(0);
    site.reset();
}

void TestUpdateDialogs::serve(const Response &response)
{
    // Every test answers the check at /versioncheck/.
    site->setResponse("/versioncheck/", response);
}

void TestUpdateDialogs::dialogWhileChecking()
{
    // A stalled response keeps the dialog in its checking state for all the checks below.
    serve(Response::stalled());
    CheckingUpdatesDialog dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("Checking for Updates"));
    QCOMPARE(dialog.minimumSize(), QSize(350, 123));
    QCOMPARE(dialog.maximumSize(), QSize(350, 123));
    QCOMPARE(dialog.windowModality(), Qt::WindowModal);
    QCOMPARE(label(&dialog)->text(), QString("Checking for Updates...."));
    auto *bar = dialog.findChild<QProgressBar *>("progressBar");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 0); // busy
    QVERIFY(bar->isVisible());
    QVERIFY(!button(&dialog, "UpgradeButton")->isVisible());
    QCOMPARE(button(&dialog, "CancelButton")->text(), QString("Cancel"));
    // Shows that showing the dialog started a request.
    QVERIFY(site->waitForRequests(1));
}

void TestUpdateDialogs::dialogResult_data()
{
    QTest::addColumn<Response>("response");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("upgrade");
    QTest::addColumn<QString>("cancelText");
    // CRLF line ends still parse. Version 2.3 build 180 is newer than the running 2.2 build 177,
    // so Upgrade is offered and Cancel reads "Ignore".
    QTest::newRow("newer") << Response::page("2.3\r\n180\r\n", 200, "text/plain")
                           << "A newer version of Tallowmere is available.\n"
                              "Click \"Upgrade\" if you want to download version 2.3 ?"
                           << true << "Ignore";
    QTest::newRow("current") << Response::page("2.2\n177\n", 200, "text/plain") << NoNewerText << false << "OK";
    // A version line with a leading space yields no offer.
    QTest::newRow("leading space not offered")
        << Response::page(" 2.3\n180\n", 200, "text/plain") << NoNewerText << false << "OK";
    // A failed check says why, after the running version.
    QTest::newRow("404 says so") << Response::page("2.3\n180\n", 404, "text/plain")
                                 << "You are running version 2.2 build 177.\n"
                                    "Could not check for a newer version (The site answered with status 404)."
                                 << false << "OK";
    QTest::newRow("dropped says so") << Response::dropped()
                                     << "You are running version 2.2 build 177.\n"
                                        "Could not check for a newer version (Connection closed)."
                                     << false << "OK";
}

void TestUpdateDialogs::dialogResult()
{
    QFETCH(Response, response);
    QFETCH(QString, text);
    QFETCH(bool, upgrade);
    QFETCH(QString, cancelText);
    serve(response);
    CheckingUpdatesDialog dialog;
    dialog.show();
    // Waits up to 10 s for the check to finish and the label to change.
    QTRY_COMPARE_WITH_TIMEOUT(label(&dialog)->text(), text, 10000);
    QCOMPARE(button(&dialog, "UpgradeButton")->isVisible(), upgrade);
    QCOMPARE(button(&dialog, "CancelButton")->text(), cancelText);
    auto *bar = dialog.findChild<QProgressBar *>("progressBar");
    QVERIFY(!bar->isVisible());
    // After the result the bar leaves busy mode (0..0) and is hidden.
    QCOMPARE(bar->maximum(), 1);
}

void TestUpdateDialogs::manualCheckUpgradeOpensPage()
{
    // Turns off the start-up check, so the manual check makes the only request.
    QSettings().setValue("general/chkupddisable", 1);
    serve(Response::page("2.3\n180\n", 200, "text/plain"));
    auto *w = new corvish(0);
    w->show();
    // Returns false until Upgrade appears, so the driver waits through the checking state.
    DialogDriver<CheckingUpdatesDialog> driver([](CheckingUpdatesDialog *d) {
        QPushButton *upgrade = d->findChild<QPushButton *>("UpgradeButton");
        if (!upgrade->isVisible())
            return false; // still checking
        upgrade->click();
        return true;
    });
    updatesAction(w)->trigger(); // runs the dialog modally until the driver clicks
    QCOMPARE(driver.handled, 1);
    // Exactly one URL is opened: the server's upgrade page.
    QCOMPARE(catcher.urls, QList<QUrl>{QUrl(site->url("/upgrade/"))});
    QVERIFY(w->findChildren<CheckingUpdatesDialog *>().isEmpty()); // destroyed after use
}

void TestUpdateDialogs::manualCheckIgnoreOpensNothing()
{
    QSettings().setValue("general/chkupddisable", 1);
    serve(Response::page("2.3\n180\n", 200, "text/plain"));
    auto *w = new corvish(0);
    w->show();
    DialogDriver<CheckingUpdatesDialog> driver([](CheckingUpdatesDialog *d) {
        QPushButton *cancel = d->findChild<QPushButton *>("CancelButton");
        // The Cancel button reads "Ignore" only once a newer version has been found.
        if (cancel->text() != QLatin1String("Ignore"))
            return false;
        cancel->click();
        return true;
    });
    updatesAction(w)->trigger();
    QCOMPARE(driver.handled, 1);
    QVERIFY(catcher.urls.isEmpty());
}

void TestUpdateDialogs::stalledCheckLeavesDialogResponsive()
{
    // The site accepts the connection and never answers. The dialog keeps
    // working: its Cancel closes it at once, long before the 20 s watchdog,
    // and the abandoned check reports nothing afterwards.
    QSettings().setValue("general/chkupddisable", 1);
    serve(Response::stalled());
    auto *w = new corvish(0);
    w->show();
    HttpFixtureServer *fixture = site.get();
    QElapsedTimer clock;
    // Cancel is clicked only after the server has received the request, so the cancellation lands
    // mid-check.
    DialogDriver<CheckingUpdatesDialog> driver([fixture](CheckingUpdatesDialog *d) {
        if (fixture->requestCount() < 1)
            return false;
        d->findChild<QPushButton *>("CancelButton")->click();
        return true;
    });
    clock.start();
    updatesAction(w)->trigger();
    QCOMPARE(driver.handled, 1);
    // Half the default watchdog is the margin: a dialog that waited for the check would take far
    // longer.
    QVERIFY2(clock.elapsed() < VersionChecker::DefaultWatchdogMs / 2, "the dialog waited for the check");
    QVERIFY(catcher.urls.isEmpty());
    QVERIFY(w->findChildren<CheckingUpdatesDialog *>().isEmpty());
    // Only the window's own checker is left; none remains from the cancelled dialog.
    QVERIFY(w->findChildren<VersionChecker *>().size() == 1); // only the window's own
}

void TestUpdateDialogs::startupOfferShownOnce()
{
    serve(Response::page("2.3\r\n180\r\n", 200, "text/plain"));
    // Clears the per-process primary-window state, so the next window becomes primary and runs the
    // start-up check.
    corvish::resetPrimaryWindowForTesting();
    QString offered;
    QString title;
    // Records the offer's text and title, then declines it.
    DialogDriver<UpgradeDialog> driver([&](UpgradeDialog *d) {
        offered = d->findChild<QLabel *>("label")->text();
        title = d->windowTitle();
        d->findChild<QPushButton *>("IgnoreButton")->click();
        return true;
    });
    NewVersionEventCounter events;
    auto *w = new corvish(0);
    w->installEventFilter(&events);
    w->show();
    QVERIFY(w->isPrimaryWindow());
    // The manual action stays disabled until the start-up check reports.
    QVERIFY(!updatesAction(w)->isEnabled()); // while the check runs
    QTRY_COMPARE_WITH_TIMEOUT(driver.handled, 1, 10000);
    QCOMPARE(offered, QString("A newer version of Tallowmere is available.\nDo you want to download version 2.3 ?"));
    QCOMPARE(title, QString("Tallowmere Pro 2.0"));
    QCOMPARE(events.count, 1); // asked from the posted event
    QVERIFY(updatesAction(w)->isEnabled());
    // Once per process: a new window checks nothing and offers nothing.
    auto *second = new corvish(0);
    second->show();
    // Time for any request or dialog from the second window to show up.
    QTest::qWait(300);
    QCOMPARE(driver.handled, 1);
    QCOMPARE(site->requestCount(), 1);
    QVERIFY(catcher.urls.isEmpty());
}

void TestUpdateDialogs::startupOfferUpgradeOpensPage()
{
    // A version line without a build line is still offered.
    serve(Response::page("3.0\n", 200, "text/plain"));
    corvish::resetPrimaryWindowForTesting();
    DialogDriver<UpgradeDialog> driver([](UpgradeDialog *d) {
        d->findChild<QPushButton *>("UpgradeButton")->click();
        return true;
    });
    auto *w = new corvish(0);
    w->show();
    QTRY_COMPARE_WITH_TIMEOUT(driver.handled, 1, 10000);
    // QTRY_ because the URL may be opened after the click returns.
    QTRY_COMPARE(catcher.urls, QList<QUrl>{QUrl(site->url("/upgrade/"))});
    QVERIFY(w->findChildren<UpgradeDialog *>().isEmpty());
}

void TestUpdateDialogs::startupCurrentOrFailedShowsNothing_data()
{
    QTest::addColumn<Response>("response");
    QTest::newRow("current version") << Response::page("2.2\n177\n", 200, "text/plain");
    QTest::newRow("404") << Response::page("", 404, "text/plain");
    QTest::newRow("stalled, watchdog") << Response::stalled();
}

void TestUpdateDialogs::startupCurrentOrFailedShowsNothing()
{
    QFETCH(Response, response);
    serve(response);
    // A 300 ms watchdog ends the stalled row quickly.
    VersionChecker::setDefaultWatchdogInterval(300);
    corvish::resetPrimaryWindowForTesting();
    // Matches any dialog, so handled staying at 0 proves none was shown.
    DialogDriver<QDialog> driver([](QDialog *d) {
        d->reject();
        return true;
    });
    NewVersionEventCounter events;
    auto *w = new corvish(0);
    w->installEventFilter(&events);
    w->show();
    QVERIFY(!updatesAction(w)->isEnabled());
    // Enabled again when the check reports, whatever its result.
    QTRY_VERIFY_WITH_TIMEOUT(updatesAction(w)->isEnabled(), 10000);
    // Extra time for a late dialog or event to appear before the counts are checked.
    QTest::qWait(200);
    QCOMPARE(driver.handled, 0);
    QCOMPARE(events.count, 0);
    QCOMPARE(site->requestCount(), 1);
}

void TestUpdateDialogs::startupCheckDisabled_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::newRow("1") << QVariant(1);
    QTest::newRow("7") << QVariant(7);
    QTest::newRow("-1") << QVariant(-1);
}

void TestUpdateDialogs::startupCheckDisabled()
{
    QFETCH(QVariant, stored);
    // Each of the stored values 1, 7 and -1 must turn off the start-up check.
    QSettings().setValue("General/chkupddisable", stored);
    serve(Response::page("2.3\n180\n", 200, "text/plain"));
    corvish::resetPrimaryWindowForTesting();
    auto *w = new corvish(0);
    w->show();
    QVERIFY(w->isPrimaryWindow());
    QVERIFY(updatesAction(w)->isEnabled());
    QTest::qWait(300);
    QCOMPARE(site->requestCount(), 0);
    // No connection at all, not only no request.
    QCOMPARE(site->connections(), 0);
}

void TestUpdateDialogs::laterWindowIsNeverPrimary()
{
    // The primary window closes; windows made afterwards (one may well get
    // the same address) run no check and are not taken for it.
    serve(Response::page("2.2\n177\n", 200, "text/plain"));
    corvish::resetPrimaryWindowForTesting();
    auto *first = new corvish(0);
    QVERIFY(first->isPrimaryWindow());
    QCOMPARE(corvish::primaryWindow(), first);
    // The first window's check must finish before the window is deleted.
    QTRY_VERIFY_WITH_TIMEOUT(updatesAction(first)->isEnabled(), 10000);
    QCOMPARE(site->requestCount(), 1);
    const void *oldAddress = first;
    delete first;
    // Deleting the primary window leaves no primary window.
    QCOMPARE(corvish::primaryWindow(), nullptr);

    bool sameAddressSeen = false;
    for (int i = 0; i < 4; ++i) {
        auto *later = new corvish(0);
        // The allocator may reuse the deleted window's address. Four tries make that likely, and
        // the test records whether it happened.
        sameAddressSeen = sameAddressSeen || static_cast<const void *>(later) == oldAddress;
        QVERIFY(!later->isPrimaryWindow());
        QVERIFY(updatesAction(later)->isEnabled());
        QCOMPARE(corvish::primaryWindow(), nullptr);
        delete later;
    }
    QTest::qWait(300);
    // Still only the first window's request.
    QCOMPARE(site->requestCount(), 1);
    if (!sameAddressSeen)
        qInfo("no later window happened to get the primary window's address");
}

QTEST_MAIN(TestUpdateDialogs)
#include "tst_updatedialogs.moc"
