/*
 * Tests the main window, corvish, from start to finish: where its first window goes, how a saved
 * geometry is fitted back onto the screens, how query history is shared between windows and across
 * restarts, what the title shows, and how Help shows the guide. The placement rules are checked on
 * WindowPlacement directly. The first window on real screens is checked in child processes of this
 * same program, each started with one offscreen screen of a given size and scale. Tests that run a
 * query use go(), which sends the request to a local port with no listener and presses Go once the
 * button is ready. init clears the settings before each test and cleanup deletes every window
 * still open, so no test sees another's windows or history.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTabWidget>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "core/settings.h"
#include "gui/app/corvish.h"
#include "gui/app/guidewindow.h"
#include "gui/app/urllauncher.h"
#include "gui/app/windowplacement.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "gui/synopsis/tlwsynopsiswidget.h"
#include "support/gobutton.h"
#include "support/guidecopy.h"
#include "support/testsettings.h"

// The main window an analyst lives in: where the first window goes on
// screens of several sizes and scale factors, geometry and history across
// restarts, the title, and Help without a browser.
class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstGeometry_data();
    void firstGeometry();
    void fitted_data();
    void fitted();
    void firstWindowOnScreens_data();
    void firstWindowOnScreens();
    void firstWindowChild(); // run by firstWindowOnScreens in a process of its own
    void geometryRestoredInsideTheScreen_data();
    void geometryRestoredInsideTheScreen();
    void historyAcrossRestartsAndWindows();
    void historyCappedWithoutDuplicates();
    void historyClearedFromPreferences();
    void titleShowsTheQuery_data();
    void titleShowsTheQuery();
    void helpWithoutLauncherOpensTheGuide_data();
    void helpWithoutLauncherOpensTheGuide();
    void guideLinks();

private:
    static QString closedPort();
    static void go(corvish *w, const QString &query);
    static QStringList boxItems(corvish *w);
    QString guidePath;
};

void TestMainWindow::initTestCase()
{
    useTestSettings();
    // guidePath holds what putGuideBesideTest returns; the Help tests expect the window to open
    // exactly this file when no site is set.
    guidePath = putGuideBesideTest();
    QVERIFY(!guidePath.isEmpty());
}

void TestMainWindow::init()
{
    QSettings().clear();
    // Every test starts from empty settings with only this timeout value stored.
    Settings::setValue(Settings::Keys::timeout, 2000);
}

void TestMainWindow::cleanup()
{
    // Clearing the hook means a lambda that captured a finished test's local list is never called
    // by a later test.
    UrlLauncher::setHook({});
    // A QPointer turns any window already destroyed before its turn into null, and qDeleteAll
    // deleting null does nothing.
    QList<QPointer<corvish>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *c = qobject_cast<corvish *>(w))
            windows << c;
    qDeleteAll(windows);
}

QString TestMainWindow::closedPort()
{
    // With no port given, listen picks a free one; once s is destroyed on return, nothing listens
    // on that port, so a request sent there is refused.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    return QString::number(s.serverPort()); // closed again when s goes
}

void TestMainWindow::go(corvish *w, const QString &query)
{
    // These object names tie the tests to the form's widgets, so renaming one breaks every test
    // that uses go().
    auto *server = w->findChild<QComboBox *>("serverCombo");
    auto *box = w->findChild<QComboBox *>("queryCombo");
    auto *goButton = w->findChild<QPushButton *>("pb_Go");
    server->setEditText("127.0.0.1:" + closedPort());
    box->setEditText(query);
    // Waits up to 20 s for goIsBack, so the click starts a new request rather than landing while
    // an earlier one still runs.
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(goButton), 20000);
    QTest::mouseClick(goButton, Qt::LeftButton);
}

QStringList TestMainWindow::boxItems(corvish *w)
{
    // Reads the history from the request form, not from the combo box's own items.
    return w->requestForm()->queryHistory();
}

// --- placement rules ---------------------------------------------------------

void TestMainWindow::firstGeometry_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QSize>("needed");
    QTest::addColumn<QRect>("expected");
    // 60% of 1280x900 is 768x540, centred: x = (1280 − 768) / 2 = 256 and y = (900 − 540) / 2 =
    // 180.
    QTest::newRow("1280x900") << QRect(0, 0, 1280, 900) << QSize(700, 300) << QRect(256, 180, 768, 540);
    // 60% of 1024 is 614, less than the 700 the content needs, so the width is 700 at x = (1024 −
    // 700) / 2 = 162; the height stays 460 at y = 154.
    QTest::newRow("1024x768: the toolbar needs more than 60%")
        << QRect(0, 0, 1024, 768) << QSize(700, 300) << QRect(162, 154, 700, 460);
    // At scale 2 the logical area is 640x450, and its 60%, 384x270, is below the 560x300 needed,
    // so the needed size is centred at 40,75.
    QTest::newRow("1280x900 at scale 2") << QRect(0, 0, 640, 450) << QSize(560, 300) << QRect(40, 75, 560, 300);
    // Needed 700x420 exceeds the 512x384 area, so the window fills that area exactly from 0,0.
    QTest::newRow("1024x768 at scale 2: never larger than the screen")
        << QRect(0, 0, 512, 384) << QSize(700, 420) << QRect(0, 0, 512, 384);
    // The area's offset counts: 60% of 1232 is 739 once the fraction is dropped, and x = 48 +
    // (1232 − 739) / 2 rounds down to 294.
    QTest::newRow("panel on the left") << QRect(48, 0, 1232, 900) << QSize(100, 100) << QRect(294, 180, 739, 540);
    // A screen that starts at x 1920 adds that offset to the same rule: 1024 × 0.6 gives 614 high,
    // at y = (1024 − 614) / 2 = 205.
    QTest::newRow("second screen") << QRect(1920, 0, 1280, 1024) << QSize(100, 100)
                                   << QRect(2176, 205, 768, 614);
}

void TestMainWindow::firstGeometry()
{
    QFETCH(QRect, available);
    QFETCH(QSize, needed);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::firstGeometry(available, needed), expected);
}

void TestMainWindow::fitted_data()
{
    // Two screens side by side; fitted() receives the list plus, as its third argument, the first
    // screen as the primary.
    const QRect left(0, 0, 1280, 900);
    const QRect right(1280, 0, 1024, 768);
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("inside: kept") << QRect(100, 120, 800, 600) << QList<QRect>{left} << QRect(100, 120, 800, 600);
    // Off every screen, the rectangle keeps its size and moves against the primary's far edges: x
    // = 1280 − 800 = 480 and y = 900 − 600 = 300.
    QTest::newRow("off every screen: pulled onto the primary")
        << QRect(5000, 4000, 800, 600) << QList<QRect>{left, right} << QRect(480, 300, 800, 600);
    QTest::newRow("negative, off the top left") << QRect(-3000, -2000, 800, 600) << QList<QRect>{left}
                                                << QRect(0, 0, 800, 600);
    // Only the part past the right edge is undone: x becomes 1280 − 800 = 480 and y stays 100.
    QTest::newRow("half off the right edge") << QRect(900, 100, 800, 600) << QList<QRect>{left}
                                             << QRect(480, 100, 800, 600);
    // A rectangle larger than the screen is cut to the screen's own 1280x900.
    QTest::newRow("larger than the screen: shrunk") << QRect(0, 0, 2560, 1600) << QList<QRect>{left}
                                                    << QRect(0, 0, 1280, 900);
    // x 1500 to 2200 and y 100 to 600 lie wholly inside the right screen, which spans 1280 to 2304
    // by 0 to 768, so nothing moves.
    QTest::newRow("mostly on the second screen: stays there")
        << QRect(1500, 100, 700, 500) << QList<QRect>{left, right} << QRect(1500, 100, 700, 500);
    // Without the right screen, the same rectangle is pushed left until it ends at 1280: x = 1280
    // − 700 = 580.
    QTest::newRow("second screen gone") << QRect(1500, 100, 700, 500) << QList<QRect>{left}
                                        << QRect(580, 100, 700, 500);
}

void TestMainWindow::fitted()
{
    QFETCH(QRect, saved);
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, expected);
    QCOMPARE(WindowPlacement::fitted(saved, screens, screens.first()), expected);
}

// --- the first window on real (offscreen) screens ----------------------------

void TestMainWindow::firstWindowOnScreens_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QByteArray>("scale");
    QTest::newRow("1280x900") << 1280 << 900 << QByteArray("1");
    QTest::newRow("1024x768") << 1024 << 768 << QByteArray("1");
    QTest::newRow("1280x900 at scale 2") << 1280 << 900 << QByteArray("2");
    QTest::newRow("1024x768 at scale 2") << 1024 << 768 << QByteArray("2");
}

// The offscreen platform's screen is set per process, so each row runs
// firstWindowChild in a process of this program with that screen.
void TestMainWindow::firstWindowOnScreens()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QByteArray, scale);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath("screen.json");
    QFile f(config);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The offscreen platform reads this JSON: one screen of the row's size at 0,0, at 96 dpi with
    // device pixel ratio 1, and with window frame margins turned off.
    f.write(QStringLiteral("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": %1, \"height\": %2, "
                           "\"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}], \"windowFrameMargins\": false}")
                .arg(width)
                .arg(height)
                .toUtf8());
    f.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    // QT_SCALE_FACTOR scales the whole child application, so at 2 a 1280x900 screen appears as
    // 640x450 logical pixels.
    env.insert("QT_SCALE_FACTOR", QString::fromLatin1(scale));
    // This variable carries the expected physical size, and its presence tells firstWindowChild
    // that it is running as a child.
    env.insert("TST_MAINWINDOW_CHILD", QStringLiteral("%1x%2").arg(width).arg(height));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test binary with only firstWindowChild selected; QtTest accepts a test
    // function name as a command-line argument.
    child.start(QCoreApplication::applicationFilePath(), {"firstWindowChild"});
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    // Exit code 0 also follows a skip, so the child's PASS line is required as well.
    QVERIFY2(out.contains("PASS   : TestMainWindow::firstWindowChild()"), out.constData());
}

void TestMainWindow::firstWindowChild()
{
    const QByteArray screenSize = qgetenv("TST_MAINWINDOW_CHILD");
    // When run directly in the main process, without the variable, the function skips instead of
    // testing whatever screen that process has.
    if (screenSize.isEmpty())
        QSKIP("run by firstWindowOnScreens");
    const qreal scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR") ? qgetenv("QT_SCALE_FACTOR").toDouble() : 1.0;
    QScreen *screen = QGuiApplication::primaryScreen();
    // Logical size times the scale gives the physical size, for example 640x450 × 2 = 1280x900,
    // which must equal what the parent wrote.
    const QSize physical = screen->geometry().size() * scale;
    QCOMPARE(QStringLiteral("%1x%2").arg(physical.width()).arg(physical.height()).toLatin1(), screenSize);
    const QRect area = screen->availableGeometry();

    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QRect frame = w->frameGeometry();
    const QString where = QStringLiteral("window %1,%2 %3x%4 on %5x%6")
                              .arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height())
                              .arg(area.width()).arg(area.height());
    QVERIFY2(area.contains(frame), qPrintable(where));
    // Centred within one pixel, because halving an odd difference loses a fraction.
    QVERIFY2(qAbs(frame.center().x() - area.center().x()) <= 1 && qAbs(frame.center().y() - area.center().y()) <= 1,
             qPrintable(where));
    // About 60% of the screen, more only where the content needs it.
    QVERIFY2(frame.width() >= int(area.width() * 0.6) || frame.width() == area.width(), qPrintable(where));
    QVERIFY2(frame.height() >= int(area.height() * 0.6) || frame.height() == area.height(), qPrintable(where));

    // The query box takes the free width: at least 300 pixels of the screen.
    auto *query = w->findChild<QComboBox *>("queryCombo");
    // width() is in logical pixels; multiplying by the device pixel ratio gives screen pixels, so
    // the 300-pixel floor means the same at every scale.
    const int queryPixels = qRound(query->width() * w->devicePixelRatioF());
    QVERIFY2(queryPixels >= 300, qPrintable(where + QStringLiteral(": query box %1 px").arg(queryPixels)));
    QVERIFY(query->width() > w->findChild<QComboBox *>("serverCombo")->width());

    // The answer has about three quarters of the splitter.
    const QList<int> sizes = w->findChild<QSplitter *>("splitter")->sizes();
    QCOMPARE(sizes.size(), 2);
    // sizes[0] is the answer pane; for example 300 and 100 give 0.75, inside the accepted 0.68 to
    // 0.82.
    const double share = double(sizes[0]) / (sizes[0] + sizes[1]);
    QVERIFY2(share > 0.68 && share < 0.82, qPrintable(QString::number(share)));

    // From 1024 pixels of screen on, at any scale, every toolbar action
    // shows, none behind "»".
    if (physical.width() >= 1024) {
        auto *bar = w->findChild<QToolBar *>("toolBar");
        for (QAction *a : bar->actions()) {
            QWidget *button = bar->widgetForAction(a);
            QVERIFY2(button && button->isVisible(), qPrintable(a->text()));
        }
        // qt_toolbar_ext_button is the name QToolBar gives its overflow button; it must be absent
        // or hidden, besides each action's own button being visible.
        auto *extension = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        QVERIFY(!extension || !extension->isVisible());
    }
}

// --- restarts --------------------------------------------------------------

void TestMainWindow::geometryRestoredInsideTheScreen_data()
{
    QTest::addColumn<QPoint>("pos");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("kept");
    // Only the first row fits the screen as saved; the others must be moved or shrunk, so for them
    // only containment in the available area is checked.
    QTest::newRow("on the screen") << QPoint(30, 40) << QSize(640, 400) << true;
    QTest::newRow("off every screen") << QPoint(9000, 7000) << QSize(500, 300) << false;
    QTest::newRow("above and left") << QPoint(-4000, -4000) << QSize(500, 300) << false;
    QTest::newRow("larger than the screen") << QPoint(0, 0) << QSize(6000, 5000) << false;
}

void TestMainWindow::geometryRestoredInsideTheScreen()
{
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(bool, kept);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QByteArray splitterState;
    {
        auto *w = new corvish(0);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        auto *splitter = w->findChild<QSplitter *>("splitter");
        // Sizes unlike the default make the saved state distinctive, so the final comparison shows
        // that the state really came back.
        splitter->setSizes({100, 200});
        splitterState = splitter->saveState();
        QPointer<corvish> guard(w);
        w->close();
        // Polls until the guarded pointer turns null, so the closed window is gone before the next
        // one starts from the stored settings.
        QTRY_VERIFY(guard.isNull());
    }
    // What the next start reads, as another copy of the program wrote it.
    Settings::setValue(Settings::Keys::windowPos, pos);
    Settings::setValue(Settings::Keys::windowSize, size);

    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // frameGeometry includes any frame, so the whole window, not only its contents, must lie
    // within the available area.
    const QRect placed = w->frameGeometry();
    QVERIFY2(area.contains(placed), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(placed.x()).arg(placed.y())
                                                   .arg(placed.width()).arg(placed.height())));
    if (kept) {
        QCOMPARE(w->pos(), pos);
        QCOMPARE(w->size(), size);
    }
    // Only position and size were overwritten, so the splitter state saved by the closed window
    // must come back unchanged.
    QCOMPARE(w->findChild<QSplitter *>("splitter")->saveState(), splitterState);
}

void TestMainWindow::historyAcrossRestartsAndWindows()
{
    // Two windows of one process share a single history list.
    auto *first = new corvish(0);
    auto *second = new corvish(0);
    go(first, "127.0.0.1");
    // The other window of this process sees it at once.
    QCOMPARE(boxItems(second), QStringList{"127.0.0.1"});
    // The first request is allowed to finish before the second window runs its own.
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(first->findChild<QPushButton *>("pb_Go")), 20000);
    go(second, "localhost");
    // The newest query comes first, in both windows.
    QCOMPARE(boxItems(first), (QStringList{"localhost", "127.0.0.1"}));
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(second->findChild<QPushButton *>("pb_Go")), 20000);
    // Calling cleanup deletes both windows, as happens when the program quits.
    cleanup();

    // A restart: the list is read back from the settings file.
    QCOMPARE(QSettings().value("history/queries/1/query").toString(), QString("localhost"));
    auto *third = new corvish(0);
    QCOMPARE(boxItems(third), (QStringList{"localhost", "127.0.0.1"}));
    // A new window lists past queries, but its edit text starts empty.
    QVERIFY(third->findChild<QComboBox *>("queryCombo")->currentText().isEmpty());

    // Another copy of the program adds one: seen when the box gets focus.
    {
        QSettings other;
        // Written as QSettings writes arrays: entry 3 only counts once the size is also raised to
        // 3.
        other.setValue("history/queries/3/query", "from.other.example");
        other.setValue("history/queries/size", 3);
        other.sync();
    }
    auto *box = third->findChild<QComboBox *>("queryCombo");
    box->setEditText("typed");
    QFocusEvent focus(QEvent::FocusIn, Qt::OtherFocusReason);
    // Sending a focus-in event directly is enough to make the box read the stored list again; no
    // real focus change is needed.
    QCoreApplication::sendEvent(box, &focus);
    QCOMPARE(boxItems(third), (QStringList{"localhost", "127.0.0.1", "from.other.example"}));
    QCOMPARE(box->currentText(), QString("typed")); // what was typed stays
}

void TestMainWindow::historyCappedWithoutDuplicates()
{
    QStringList stored;
    // A hundred distinct entries, with q0 first as the newest.
    for (int i = 0; i < 100; ++i)
        stored << QStringLiteral("q%1.example").arg(i);
    Settings::setValue(Settings::Keys::queryHistory, stored);
    auto *w = new corvish(0);
    QCOMPARE(boxItems(w).size(), 100);

    // A query again moves to the top; nothing is twice in the list.
    go(w, "q50.example");
    QStringList expected = stored;
    // The same hundred entries with q50 taken from its place and put first, so the length stays
    // 100.
    expected.removeAll("q50.example");
    expected.prepend("q50.example");
    QCOMPARE(boxItems(w), expected);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(w->findChild<QPushButton *>("pb_Go")), 20000);

    // A new one pushes the oldest out.
    go(w, "127.0.0.1");
    QCOMPARE(boxItems(w).size(), 100);
    QCOMPARE(boxItems(w).first(), QString("127.0.0.1"));
    // q99, the oldest at the end, is the one dropped to keep the list at 100.
    QVERIFY(!boxItems(w).contains("q99.example"));
    // The stored list and the array size in the file must both agree with what the window shows.
    QCOMPARE(Settings::value(Settings::Keys::queryHistory), boxItems(w));
    QCOMPARE(QSettings().value("history/queries/size").toInt(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(w->findChild<QPushButton *>("pb_Go")), 20000);
}

void TestMainWindow::historyClearedFromPreferences()
{
    Settings::setValue(Settings::Keys::queryHistory, {"a.example", "b.example"});
    auto *w = new corvish(0);
    auto *other = new corvish(0);
    QCOMPARE(boxItems(w).size(), 2);
    whoisPreferencesDialog d(w);
    auto *clear = d.findChild<QPushButton *>("pbClearHistory");
    QVERIFY(clear && clear->isEnabled());
    // The label counts the stored queries.
    QCOMPARE(d.findChild<QLabel *>("historyCountLabel")->text(), QString("2 queries"));
    QTest::mouseClick(clear, Qt::LeftButton);
    // At once, also when the dialog is then cancelled.
    d.reject();
    QVERIFY(boxItems(w).isEmpty());
    // The other window, which the dialog was not opened for, is emptied too.
    QVERIFY(boxItems(other).isEmpty());
    QVERIFY(!clear->isEnabled());
    QVERIFY(Settings::value(Settings::Keys::queryHistory).isEmpty());
    QCOMPARE(QSettings().value("history/queries/size").toInt(), 0);
}

void TestMainWindow::titleShowsTheQuery_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("title");
    QTest::newRow("address") << "127.0.0.1" << QStringLiteral("127.0.0.1 \u2014 Tallowmere Pro");
    // Spaces around the query are trimmed before it goes into the title.
    QTest::newRow("spaces around") << "  localhost " << QStringLiteral("localhost \u2014 Tallowmere Pro");
    // 200 characters become the first 79 plus one ellipsis character, 80 in all, before the dash
    // and the application's name.
    QTest::newRow("long") << QString(200, QLatin1Char('a'))
                          << QString(79, QLatin1Char('a')) + QChar(0x2026) + QStringLiteral(" \u2014 Tallowmere Pro");
}

void TestMainWindow::titleShowsTheQuery()
{
    QFETCH(QString, query);
    QFETCH(QString, title);
    auto *w = new corvish(0);
    // Before any query, the title is the application's name alone.
    QCOMPARE(w->windowTitle(), QString("Tallowmere Pro"));
    go(w, query);
    QCOMPARE(w->windowTitle(), title);
    QTRY_VERIFY_WITH_TIMEOUT(goIsBack(w->findChild<QPushButton *>("pb_Go")), 20000);
}

// --- Help ------------------------------------------------------------------

void TestMainWindow::helpWithoutLauncherOpensTheGuide_data()
{
    QTest::addColumn<bool>("site");
    QTest::addColumn<bool>("realDesktop"); // no hook: the platform's own, with no launcher on PATH
    // In rows with the hook installed, it returns false, acting as a launcher that refuses; the
    // window must then show the guide itself.
    QTest::newRow("no site, launcher refuses") << false << false;
    QTest::newRow("site, launcher refuses") << true << false;
    QTest::newRow("no site, no launcher on PATH") << false << true;
}

void TestMainWindow::helpWithoutLauncherOpensTheGuide()
{
    QFETCH(bool, site);
    QFETCH(bool, realDesktop);
    const QByteArray oldSite = qgetenv("TALLOWMERE_SITE_URL");
    const QByteArray oldPath = qgetenv("PATH");
    // The scope guard resets both variables when the function leaves, including when a failed
    // QVERIFY returns early.
    auto restore = qScopeGuard([&] {
        qputenv("TALLOWMERE_SITE_URL", oldSite);
        qputenv("PATH", oldPath);
    });
    // With the site variable set, Help asks for "/help/" under it; otherwise it asks for the local
    // guide file.
    if (site)
        qputenv("TALLOWMERE_SITE_URL", "http://127.0.0.1:9");
    else
        qunsetenv("TALLOWMERE_SITE_URL");
    QList<QUrl> asked;
    if (realDesktop) {
        // An empty PATH and unset desktop variables leave no launcher on PATH and no desktop
        // session named.
        qputenv("PATH", "");
        for (const char *name : {"BROWSER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION",
                                 "GNOME_DESKTOP_SESSION_ID"})
            qunsetenv(name);
    } else {
        UrlLauncher::setHook([&](const QUrl &url) {
            asked << url;
            return false;
        });
    }
    auto *w = new corvish(0);
    w->findChild<QAction *>("actionHelp")->trigger();
    // The guide is found as a child of the window, which the final count relies on.
    auto *guide = w->findChild<GuideWindow *>();
    QVERIFY(guide);
    QVERIFY(guide->isVisible());
    const QString text = guide->browser()->toPlainText();
    QVERIFY2(text.contains("Tallowmere Pro user guide") && text.contains("RDAP"), qPrintable(text.left(300)));
    // The asked URLs can only be recorded when the hook is installed.
    if (!realDesktop)
        QCOMPARE(asked, site ? QList<QUrl>{QUrl("http://127.0.0.1:9/help/")}
                             : QList<QUrl>{QUrl::fromLocalFile(guidePath)});
    // Help again raises the same window.
    w->findChild<QAction *>("actionHelp")->trigger();
    // A second trigger still leaves exactly one GuideWindow child.
    QCOMPARE(w->findChildren<GuideWindow *>().size(), 1);
}

void TestMainWindow::guideLinks()
{
    QList<QUrl> asked;
    UrlLauncher::setHook([&](const QUrl &url) {
        asked << url;
        // Returning true reports every URL as opened, so each request is recorded and nothing is
        // opened.
        return true;
    });
    auto *w = new corvish(0);
    GuideWindow *guide = GuideWindow::showGuide(guidePath, w);
    QVERIFY(QTest::qWaitForWindowExposed(guide));
    // At 300 pixels high the guide must scroll; QTRY waits until the layout gives the scroll bar a
    // range.
    guide->resize(600, 300);
    QTextBrowser *view = guide->browser();
    QScrollBar *bar = view->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    QCOMPARE(bar->value(), 0);
    // A link within the guide moves in it and asks the desktop nothing.
    Q_EMIT view->anchorClicked(QUrl("#the-command-line-tallowmere-whois"));
    QVERIFY(bar->value() > 0);
    QVERIFY(asked.isEmpty());
    // Any other goes to the desktop.
    Q_EMIT view->anchorClicked(QUrl("https://example.com/elsewhere"));
    QCOMPARE(asked, QList<QUrl>{QUrl("https://example.com/elsewhere")});

    // A guide that cannot be read says so rather than showing nothing.
    QTemporaryDir dir;
    const QString fifo = dir.filePath("guide.html");
    // mkfifo creates a named pipe at the guide's path, which exists but is not a regular file; a
    // result of 0 means it was created.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    auto *other = new corvish(0);
    GuideWindow *broken = GuideWindow::showGuide(fifo, other);
    // Instead of a blank view, the window shows text containing "cannot be read".
    QVERIFY(broken->browser()->toPlainText().contains("cannot be read"));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
