/*
 * Tests the main window class corvish from the outside: its defaults on a fresh settings store,
 * its actions, menus and toolbar, and the toolbar text toggle. It also covers the automatic
 * icon-only fallback when the window is narrow and the cascading of new windows. Other tests check
 * how Close and Exit write the window layout into the settings file, keeping hand-edited content
 * and leaving an oversized file untouched. Each test starts from cleared QSettings, and cleanup
 * deletes every top-level corvish still open, so windows made with new and never closed do not
 * reach the next test. URL opening is caught by a handler that records instead of launching
 * anything.
 */
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSettings>
#include <QTextBrowser>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "core/settings.h"
#include "gui/app/aboutdialog.h"
#include "gui/app/corvish.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/testsettings.h"

// Receives the URLs the program asks the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The URLs in the order open received them.
    QList<QUrl> urls;
public Q_SLOTS:
    // Registered as a URL handler by the slot name "open"; it only appends, so nothing is launched
    // during tests.
    void open(const QUrl &url) { urls << url; }
};

class TestCorvish : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    // Runs before each test so every window starts as on a fresh account.
    void init() { QSettings().clear(); }
    void cleanup();

    void defaultsOnFreshAccount();
    void actionsMenusAndToolbar_data();
    void actionsMenusAndToolbar();
    void storedIconOnlyStyleAndToggle();
    void narrowWindowShowsEveryActionAsIcon();
    void newWindowCascadesWithSameLayout();
    void closeStoresLayout();
    void exitStoresTheLayoutOfItsWindow();
    void closeKeepsTheRestOfTheFile();
    void closeLeavesAnUnusableFile();
    void pasteEnabledLeavesCopyAlone();
    void aboutBoxes();
    void helpAndSiteOpenTheSite();

private:
    static QAction *action(corvish *w, const char *name) { return w->findChild<QAction *>(name); }
    static QToolBar *toolBar(corvish *w) { return w->findChild<QToolBar *>("toolBar"); }
};

void TestCorvish::cleanup()
{
    // Collected through QPointer: a window destroyed before its turn leaves a null entry, and
    // deleting null does nothing.
    QList<QPointer<corvish>> windows;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *c = qobject_cast<corvish *>(w))
            windows << c;
    qDeleteAll(windows);
}

void TestCorvish::defaultsOnFreshAccount()
{
    auto *w = new corvish(0);
    QCOMPARE(w->windowTitle(), QString("Tallowmere Pro"));
    // Sized from the screen and centred in it (tst_mainwindow has the sizes).
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect placed(w->pos(), w->size());
    // On failure the message shows the window's placed rectangle as x,y widthxheight.
    QVERIFY2(area.contains(placed), qPrintable(QString("%1,%2 %3x%4").arg(placed.x()).arg(placed.y()).arg(placed.width()).arg(placed.height())));
    // Centred within one pixel, which allows for integer rounding when the free space is odd.
    QVERIFY(qAbs(placed.center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(placed.center().y() - area.center().y()) <= 1);
    QVERIFY(placed.width() >= int(area.width() * 0.6));
    QCOMPARE(toolBar(w)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(action(w, "actionHideViewTbText")->text(), QString("Hide Toolbar Text"));
    QVERIFY(!w->windowIcon().isNull());
    QCOMPARE(w->contextMenuPolicy(), Qt::NoContextMenu);
    // Delete-on-close is why the close tests below wait for a QPointer to become null before
    // reading the settings.
    QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(qobject_cast<QWhoisRequestForm *>(w->centralWidget()->findChild<QWhoisRequestForm *>("widget")));
    QCOMPARE(corvish::primaryWindow() != nullptr, true);
}

void TestCorvish::actionsMenusAndToolbar_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<bool>("icon");
    QTest::newRow("new") << "action_New_Window" << "&New Window" << "Ctrl+N" << true;
    QTest::newRow("batch") << "actionBatch_Lookup" << "&Batch Lookup..." << "Ctrl+B" << false;
    QTest::newRow("save") << "action_Save_Result" << "&Save Result..." << "Ctrl+S" << true;
    QTest::newRow("page setup") << "actionPage_Setup" << "Page Setup..." << "" << true;
    QTest::newRow("print") << "action_Print" << "&Print..." << "Ctrl+P" << true;
    QTest::newRow("close window") << "actionCloseWindow" << "&Close Window" << "Ctrl+W" << false;
    QTest::newRow("exit") << "actionE_xit" << "E&xit" << "Ctrl+Q" << false;
    QTest::newRow("cut") << "actionCut" << "Cut" << "Ctrl+X" << false;
    QTest::newRow("copy") << "actionCopy" << "Copy" << "Ctrl+C" << false;
    QTest::newRow("paste") << "actionPaste" << "Paste" << "Ctrl+V" << false;
    QTest::newRow("delete") << "actionDelete" << "Delete" << "Del" << false;
    QTest::newRow("clear answer") << "actionClear_Answer" << "Clear Answer" << "" << true;
    QTest::newRow("clear log") << "actionClear_Log" << "Clear Log" << "" << true;
    QTest::newRow("preferences") << "actionPreferences" << "Preferences..." << "" << true;
    QTest::newRow("find") << "actionFind" << "&Find..." << "Ctrl+F" << false;
    QTest::newRow("find next") << "actionFindNext" << "Find &Next" << "F3" << false;
    QTest::newRow("find previous") << "actionFindPrevious" << "Find Pre&vious" << "Shift+F3" << false;
    QTest::newRow("help") << "actionHelp" << "Help" << "F1" << false;
    QTest::newRow("about") << "actionAbout" << "About..." << "" << false;
    QTest::newRow("updates") << "actionUpdates" << "Check for &Updates" << "" << true;
}

void TestCorvish::actionsMenusAndToolbar()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, shortcut);
    QFETCH(bool, icon);
    auto *w = new corvish(0);
    QAction *a = action(w, qPrintable(name));
    QVERIFY(a);
    QCOMPARE(a->text(), text);
    QCOMPARE(a->shortcut().toString(), shortcut);
    QCOMPARE(!a->icon().isNull(), icon);
    // The edit actions use WidgetShortcut, so their keys act only while the widget holding the
    // action has focus and do not take over keys elsewhere in the window.
    if (name == "actionCut" || name == "actionCopy" || name == "actionPaste" || name == "actionDelete")
        QCOMPARE(a->shortcutContext(), Qt::WidgetShortcut);

    QStringList bar;
    // The toolbar and menu checks do not depend on the row; they are repeated with a new window
    // for each one.
    for (QAction *t : toolBar(w)->actions())
        bar << t->objectName();
    QCOMPARE(bar, (QStringList{"action_New_Window", "action_Save_Result", "actionClear_Answer", "actionClear_Log",
                               "actionPreferences", "actionUpdates", "actionPage_Setup", "action_Print"}));
    // The icon size follows the style's toolbar metric for this toolbar instead of a fixed size.
    const int iconSize = w->style()->pixelMetric(QStyle::PM_ToolBarIconSize, nullptr, toolBar(w));
    QCOMPARE(toolBar(w)->iconSize(), QSize(iconSize, iconSize));
    QVERIFY(!toolBar(w)->isMovable());
    QVERIFY(!toolBar(w)->isFloatable());

    QStringList menus;
    for (QAction *m : w->menuBar()->actions())
        menus << m->text();
    QCOMPARE(menus, (QStringList{"&File", "&Edit", "&View", "&Help"}));
    QStringList file;
    for (QAction *e : w->findChild<QMenu *>("menu_File")->actions())
        file << (e->isSeparator() ? QString("-") : e->objectName());
    QCOMPARE(file, (QStringList{"action_New_Window", "actionBatch_Lookup", "-", "action_Save_Result", "-",
                                "actionPage_Setup", "action_Print", "-", "actionCloseWindow", "actionE_xit"}));
}

void TestCorvish::storedIconOnlyStyleAndToggle()
{
    // 0 is Qt::ToolButtonIconOnly; the action's text then offers the opposite, showing the text.
    QSettings().setValue("layout/tbstyle", 0);
    auto *w = new corvish(0);
    QAction *toggle = action(w, "actionHideViewTbText");
    QCOMPARE(toolBar(w)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(toggle->text(), QString("Show Toolbar Text"));
    toggle->trigger();
    QCOMPARE(toolBar(w)->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QCOMPARE(toggle->text(), QString("Hide Toolbar Text"));
    // Not written until the window stores its layout.
    QCOMPARE(QSettings().value("layout/tbstyle").toInt(), 0);
    toggle->trigger();
    QCOMPARE(toolBar(w)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    w->close();
    // The second toggle returned to icon-only, so the stored value is 0 again after close.
    QCOMPARE(QSettings().value("layout/tbstyle").toInt(), 0);
}

// A window too narrow for the toolbar's texts shows every action as an
// icon, none behind the extension button; the user's style comes back when
// it is wide enough again and is the one stored.
void TestCorvish::narrowWindowShowsEveryActionAsIcon()
{
    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QToolBar *bar = toolBar(w);
    // True when every toolbar action has a visible button and the extension button is absent or
    // hidden, so nothing sits in the overflow menu.
    const auto everyActionShown = [bar] {
        for (QAction *a : bar->actions()) {
            QWidget *button = bar->widgetForAction(a);
            if (!button || !button->isVisible())
                return false;
        }
        auto *extension = bar->findChild<QToolButton *>("qt_toolbar_ext_button");
        return !extension || !extension->isVisible();
    };
    QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    // Width the toolbar wants with texts shown. For example, 900 pixels gives a 600-pixel window
    // below, too narrow for the texts.
    const int withText = bar->sizeHint().width();

    w->resize(withText * 2 / 3, w->height());
    QTRY_COMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QTRY_VERIFY(everyActionShown());
    // The forced icon-only style is not the user's choice: the toggle still offers to hide the
    // text.
    QCOMPARE(action(w, "actionHideViewTbText")->text(), QString("Hide Toolbar Text"));
    // With texts gone, each button still needs a tooltip to be identified.
    for (QAction *a : bar->actions())
        QVERIFY2(!a->toolTip().isEmpty(), qPrintable(a->objectName()));

    // 40 pixels of room over the text width lets the texts come back.
    w->resize(withText + 40, w->height());
    QTRY_COMPARE(bar->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    QTRY_VERIFY(everyActionShown());

    w->resize(withText * 2 / 3, w->height());
    QTRY_COMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QPointer<corvish> guard(w);
    w->close();
    QTRY_VERIFY(guard.isNull());
    // Closed while forced to icons, the window still stores 3 (Qt::ToolButtonTextUnderIcon), the
    // user's style.
    QCOMPARE(QSettings().value("layout/tbstyle").toInt(), int(Qt::ToolButtonTextUnderIcon));
}

void TestCorvish::newWindowCascadesWithSameLayout()
{
    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // The window is moved before the cascade so the shifted window stays on the screen.
    w->move(60, 50); // room for the cascade on the screen
    w->resize(640, 480);
    action(w, "actionHideViewTbText")->trigger();
    // Height of the frame above the client area. The new window is shifted by this amount on both
    // axes: with a 30-pixel frame, (60, 50) gives (90, 80).
    const int offset = w->geometry().y() - w->y();
    const QPoint origin = w->pos();
    // Top-levels snapshotted so the window made by New Window is the one not in this set.
    const QWidgetList tops = QApplication::topLevelWidgets();
    const QSet<QWidget *> before(tops.begin(), tops.end());
    action(w, "action_New_Window")->trigger();
    corvish *second = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (!before.contains(t) && qobject_cast<corvish *>(t))
            second = static_cast<corvish *>(t);
    QVERIFY(second);
    QVERIFY(second->isVisible());
    QCOMPARE(second->pos(), origin + QPoint(offset, offset));
    QCOMPARE(second->size(), QSize(640, 480));
    // The new window copies the live, unsaved icon-only style of the one it came from, as well as
    // its size.
    QCOMPARE(toolBar(second)->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QVERIFY(corvish::primaryWindow() != second);
}

void TestCorvish::closeStoresLayout()
{
    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->move(123, 145);
    w->resize(512, 384);
    QPointer<corvish> guard(w);
    w->close();
    QTRY_VERIFY(guard.isNull()); // deleted on close
    QSettings s;
    QCOMPARE(s.value("layout/pos").toPoint(), QPoint(123, 145));
    QCOMPARE(s.value("layout/size").toSize(), QSize(512, 384));
    // 3 is Qt::ToolButtonTextUnderIcon, the default style, stored even though it was never
    // changed.
    QCOMPARE(s.value("layout/tbstyle").toInt(), 3);
    QVERIFY(!s.value("layout/splitterSizes").toByteArray().isEmpty());
}

void TestCorvish::exitStoresTheLayoutOfItsWindow()
{
    QList<corvish *> windows;
    for (int i = 0; i < 3; ++i) {
        auto *w = new corvish(0);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
        // Each window gets a distinct layout so the stored one shows which window was used.
        w->move(100 + 50 * i, 120 + 30 * i);
        w->resize(700 + 20 * i, 500 + 10 * i);
        windows << w;
    }
    action(windows[1], "actionE_xit")->trigger();
    QSettings s;
    // Exit from the middle window stores its layout: 100 + 50 = 150, 120 + 30 = 150, and 700 + 20
    // by 500 + 10 gives 720 by 510.
    QCOMPARE(s.value("layout/pos").toPoint(), QPoint(150, 150));
    QCOMPARE(s.value("layout/size").toSize(), QSize(720, 510));
}

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    // An unreadable file yields a marker instead of empty bytes, so the comparisons fail visibly.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    // Pending QSettings changes are written first so they cannot later land over the bytes written
    // here.
    QSettings().sync();
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}
} // namespace

void TestCorvish::closeKeepsTheRestOfTheFile()
{
    // A file edited by hand: comments, blank lines, keys and values the
    // program does not know or cannot read.
    const QString path = Settings::fileName();
    // The layout section keeps tbstyle at 3, the value the window stores anyway, so only pos, size
    // and the splitter sizes differ after close.
    const QByteArray before = "; my settings\n"
                              "\n"
                              "[%General]\n"
                              "timeout=4000\n"
                              "chkupddisable=1 ; no checks\n"
                              "\n"
                              "[layout]\n"
                              "pos=@Point(10 20)\n"
                              "tbstyle=3\n"
                              "mystery=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aUnknown)\n"
                              "\n"
                              "[whois]\n"
                              "userservers\\1\\host=my.example:43\n"
                              "userservers\\size=1\n"
                              "unknown=keep\n";
    replaceFile(path, before);
    auto *w = new corvish(0);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    w->move(123, 145);
    w->resize(512, 384);
    QPointer<corvish> guard(w);
    w->close();
    QTRY_VERIFY(guard.isNull());
    // Only the window's own keys changed: the position in place, the size and
    // the splitter added to their section.
    QList<QByteArray> lines = readAll(path).split('\n');
    QByteArray splitter;
    // The splitter line is taken out before comparing because its bytes depend on the widget
    // sizes; it must still be present and written as a @ByteArray value.
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("splitterSizes=") && lines[i].contains("@ByteArray(")) { // quoted when it holds a comma
            splitter = lines.takeAt(i);
            break;
        }
    }
    QVERIFY(!splitter.isEmpty());
    QByteArray expected = before;
    // The existing pos line is rewritten in place.
    expected.replace("pos=@Point(10 20)\n", "pos=@Point(123 145)\n");
    // The new size key goes at the end of the layout section, after its last existing line,
    // leaving the rest of the file byte for byte the same.
    expected.replace("Unknown)\n", "Unknown)\nsize=@Size(512 384)\n");
    QCOMPARE(lines.join('\n'), expected);
    QCOMPARE(QSettings().value("layout/size").toSize(), QSize(512, 384));
}

void TestCorvish::closeLeavesAnUnusableFile()
{
    // Over the cap: not read, not written, and said in the window's log.
    const QString path = Settings::fileName();
    // 2 MiB of filler in a comment line puts the file over the 1 MiB cap reported in the log
    // below.
    const QByteArray big = "[layout]\npos=@Point(10 20)\n;" + QByteArray(2 * 1024 * 1024, 'x') + "\n";
    replaceFile(path, big);
    // Removes the oversized file at scope end so it does not reach the following tests.
    auto cleanUp = qScopeGuard([&] { QFile::remove(path); });
    auto *w = new corvish(0);
    // The file is not read at all, so its position key is ignored.
    QVERIFY(w->pos() != QPoint(10, 20)); // placed as at a first start, not from the file
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    const QString log = w->requestForm()->findChild<QTextBrowser *>("logTextBrowser")->toPlainText();
    QVERIFY2(log.contains("The settings file " + path + " is larger than 1 MiB"), qPrintable(log));
    QPointer<corvish> guard(w);
    w->move(50, 60);
    w->close();
    QTRY_VERIFY(guard.isNull());
    // The file is left untouched, yet the position set during the run is still returned by
    // Settings::value.
    QVERIFY(readAll(path) == big);
    // What the run changed is kept for the run.
    QCOMPARE(Settings::value(Settings::Keys::windowPos), QPoint(50, 60));
}

void TestCorvish::pasteEnabledLeavesCopyAlone()
{
    auto *w = new corvish(0);
    // Called by name through the meta-object; the Cut, Paste and Delete actions follow the form,
    // while Copy keeps its own state.
    QMetaObject::invokeMethod(w->requestForm(), "setPasteEnabled", Q_ARG(bool, false));
    QVERIFY(!action(w, "actionCut")->isEnabled());
    QVERIFY(!action(w, "actionPaste")->isEnabled());
    QVERIFY(!action(w, "actionDelete")->isEnabled());
    QVERIFY(action(w, "actionCopy")->isEnabled());
    QMetaObject::invokeMethod(w->requestForm(), "setPasteEnabled", Q_ARG(bool, true));
    QVERIFY(action(w, "actionCut")->isEnabled());
    QVERIFY(action(w, "actionPaste")->isEnabled());
    QVERIFY(action(w, "actionDelete")->isEnabled());
}

void TestCorvish::aboutBoxes()
{
    auto *w = new corvish(0);
    // Each trigger opens a new box as a child of the window, so two triggers give two boxes.
    action(w, "actionAbout")->trigger();
    action(w, "actionAbout")->trigger();
    const QList<AboutDialog *> boxes = w->findChildren<AboutDialog *>();
    QCOMPARE(boxes.size(), 2);
    QVERIFY(boxes[0]->isVisible());
    QCOMPARE(boxes[0]->windowTitle(), QString("About Tallowmere Pro"));
    QCOMPARE(boxes[0]->findChild<QLabel *>("label_3")->text(), QString("Version 2.2 build 177"));
    QVERIFY(!boxes[0]->findChild<QPushButton *>("pushButton")->text().isEmpty());
    QVERIFY(!boxes[0]->findChild<QLabel *>("label")->pixmap().isNull());

    // Close, and Escape, end a box (which then goes away).
    QPointer<AboutDialog> first = boxes[0];
    QPointer<AboutDialog> second = boxes[1];
    QVERIFY(QTest::qWaitForWindowExposed(first));
    auto *buttons = first->findChild<QDialogButtonBox *>("buttonBox");
    QVERIFY(buttons);
    QPushButton *close = buttons->button(QDialogButtonBox::Close);
    QVERIFY(close && close->isVisible());
    QTest::mouseClick(close, Qt::LeftButton);
    // Either hidden or already deleted passes here; the last check then requires both boxes to be
    // deleted.
    QTRY_VERIFY(first.isNull() || !first->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(second));
    QTest::keyClick(second, Qt::Key_Escape);
    QTRY_VERIFY(second.isNull() || !second->isVisible());
    QTRY_VERIFY(first.isNull() && second.isNull());
}

void TestCorvish::helpAndSiteOpenTheSite()
{
    // Set before the window is created so Help and the About box both use this site address.
    qputenv("TALLOWMERE_SITE_URL", "http://127.0.0.1:8099/");
    UrlCatcher catcher;
    // Both http opens go to the catcher. The handler is removed before the checks, while the
    // catcher still exists.
    QDesktopServices::setUrlHandler("http", &catcher, "open");
    auto *w = new corvish(0);
    action(w, "actionHelp")->trigger();
    action(w, "actionAbout")->trigger();
    auto *box = w->findChild<AboutDialog *>();
    QCOMPARE(box->findChild<QPushButton *>("pushButton")->text(), QString("http://127.0.0.1:8099"));
    QTest::mouseClick(box->findChild<QPushButton *>("pushButton"), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("http");
    // Help opens the help path under the site. The About button opens the site itself, without the
    // trailing slash, matching its text.
    QCOMPARE(catcher.urls, (QList<QUrl>{QUrl("http://127.0.0.1:8099/help/"), QUrl("http://127.0.0.1:8099")}));
}

QTEST_MAIN(TestCorvish)
#include "tst_corvish.moc"
