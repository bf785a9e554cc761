/*
 * Checks the theme's light and dark colour sets with Qt Test: the contrast-ratio helper against
 * known values, every text and background pair the sets and colour defaults produce reaching
 * 4.5:1, and frame images whose panel pixels equal the set's view colour. It also checks how the
 * choice of set follows the application palette or the stored theme setting, and how that reaches
 * forms, the synopsis widget, the preferences dialog and the default colours. Each test starts
 * from cleared settings. Cleanup brings back the default palette and the unset theme, then
 * reapplies the theme, so one test's set never leaks into the next. Widget tests build the real
 * widgets and read back palettes, fonts or grabbed pixels.
 */
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QSettings>
#include <QTextBlock>
#include <QTabWidget>
#include <QTextBrowser>
#include <QtTest>

#include "core/settings.h"
#include "gui/app/theme.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/rawtextview.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "gui/synopsis/funtextbrowser.h"
#include "gui/synopsis/tlwsynopsiswidget.h"
#include "support/testsettings.h"

// The light and dark colour sets: every text against its background at
// least 4.5:1, the dark set under a dark palette or when chosen, and colours
// the user chose left as they are.
class TestTheme : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test. init then clears every stored setting before each test
    // function and each data row, so every row starts from defaults.
    void initTestCase() { useTestSettings(); }
    void init() { QSettings().clear(); }
    void cleanup();

    void contrastRatio_data();
    void contrastRatio();
    void pairsAreReadable_data();
    void pairsAreReadable();
    void framesMatchTheSet_data();
    void framesMatchTheSet();
    void darkPaletteChoosesTheDarkSet();
    void settingOverridesThePalette_data();
    void settingOverridesThePalette();
    void userColoursStay();
    void preferencesChooseTheTheme();
    void synopsisDrawsTheSetsFrames();
    void viewsShowTheFocusEdge_data();
    void viewsShowTheFocusEdge();

private:
    static QPalette darkPalette();
    static QColor strip(bool dark, const QString &prefix);
};

// The palette and the theme key are reset before Theme::apply(), so apply sees the restored state
// rather than the one the test left behind.
void TestTheme::cleanup()
{
    QApplication::setPalette(QPalette());
    Settings::remove(Settings::Keys::theme.name);
    Theme::apply();
}

// A palette with dark backgrounds and light text in four roles. The tests rely on Theme::isDark
// accepting it, and darkPaletteChoosesTheDarkSet checks that.
QPalette TestTheme::darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
    p.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    p.setColor(QPalette::Base, QColor(0x1f, 0x1f, 0x1f));
    p.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    return p;
}

// Reads one pixel, row 16, from a section's top frame image "<prefix>_t.png" in the set's image
// path, and uses it as the title strip colour. If the image fails to load, the result is an
// invalid QColor, which pairsAreReadable rejects.
QColor TestTheme::strip(bool dark, const QString &prefix)
{
    const QImage image(Theme::colors(dark).synopsisImages + prefix + "_t.png");
    return image.isNull() ? QColor() : QColor(image.pixel(0, 16));
}

void TestTheme::contrastRatio_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    // The rows fix the scale: 21 for black on white in either order, 1 for equal colours, and
    // #767676 on white just above the 4.5 bar that pairsAreReadable uses. #00a000 on white, at
    // 3.48, would fail that bar.
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("same") << QColor("#777777") << QColor("#777777") << 1.0;
    QTest::newRow("either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("grey #767676 on white, the 4.5 line") << QColor("#767676") << QColor(Qt::white) << 4.54;
    QTest::newRow("old green log line on white") << QColor("#00a000") << QColor(Qt::white) << 3.48;
}

void TestTheme::contrastRatio()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    // The expected ratios are rounded to two decimals, hence the 0.01 tolerance. On failure the
    // message prints the computed ratio.
    QVERIFY2(qAbs(Theme::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(Theme::contrastRatio(a, b))));
}

void TestTheme::pairsAreReadable_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    using namespace Settings::Keys;
    // Each pair is added once per set, named like "dark: links". key() reads a ColorKey's built-in
    // default for that set, not any stored value, so these rows test the defaults.
    for (const bool dark : {false, true}) {
        const char *set = dark ? "dark" : "light";
        const Theme::Colors &c = Theme::colors(dark);
        auto key = [dark](const Settings::ColorKey &k) { return QColor::fromRgb(dark ? k.darkDefaultValue : k.defaultValue); };
        auto row = [set](const char *what) -> QTestData & { return QTest::addRow("%s: %s", set, what); };
        row("view text") << c.viewText << c.view;
        row("links") << c.link << c.view;
        row("visited links") << c.linkVisited << c.view;
        // The view text is also the synopsis title text, so it must read on each section's title
        // strip colour.
        for (const char *section : {"eml", "dns", "rou", "reg", "int"})
            QTest::addRow("%s: synopsis title on %s", set, section) << c.viewText << strip(dark, section);
        row("answer header") << key(chunkHeaderFG) << key(chunkHeaderBG);
        row("answer content") << key(chunkContentFG) << key(chunkContentBG);
        // Answer content text can also sit directly on the view, so it must read there as well as
        // on its own background.
        row("answer content on the view") << key(chunkContentFG) << c.view;
        row("log information") << key(infMsgColor) << c.view;
        row("log warning") << key(wrnMsgColor) << c.view;
        row("log error") << key(errMsgColor) << c.view;
    }
}

void TestTheme::pairsAreReadable()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    // An invalid colour, such as a frame image that did not load, fails here instead of yielding a
    // meaningless ratio.
    QVERIFY(text.isValid() && background.isValid());
    const double ratio = Theme::contrastRatio(text, background);
    // The failure message reads like "#767676 on #ffffff: 4.54:1".
    QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3:1").arg(text.name(), background.name()).arg(ratio)));
}

void TestTheme::framesMatchTheSet_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// The panel inside the frame images is the set's view colour, so a panel
// reads as one surface with the body the view paints.
void TestTheme::framesMatchTheSet()
{
    QFETCH(bool, dark);
    const Theme::Colors &c = Theme::colors(dark);
    const QImage left(c.synopsisImages + "left.png");
    const QImage right(c.synopsisImages + "right.png");
    const QImage bottom(c.synopsisImages + "bottom.png");
    // The left image is 10×1. Its column 9 and the right image's column 0 are the edges that meet
    // the body, so those pixels must be the view colour.
    QCOMPARE(left.size(), QSize(10, 1));
    QCOMPARE(QColor(left.pixel(9, 0)), c.view);
    QCOMPARE(QColor(right.pixel(0, 0)), c.view);
    QCOMPARE(QColor(bottom.pixel(0, 5)), c.view);
    for (const char *section : {"eml", "dns", "rou", "reg", "int"}) {
        QCOMPARE(QImage(c.synopsisImages + section + "_lt.png").size(), QSize(10, 32));
        // Row 31 of each section's top strip must also be the view colour, so the strip joins the
        // body without a seam.
        QCOMPARE(QColor(QImage(c.synopsisImages + section + "_t.png").pixel(0, 31)), c.view);
    }
}

void TestTheme::darkPaletteChoosesTheDarkSet()
{
    QWhoisRequestForm form;
    auto *log = form.findChild<QTextBrowser *>("logTextBrowser");
    // With no theme stored and the default palette, the light set is in use.
    QCOMPARE(log->palette().color(QPalette::Base), Theme::colors(false).view);
    QVERIFY(!Theme::darkInUse());

    // The desktop turns dark while the window is open.
    QApplication::setPalette(darkPalette());
    // With the theme unset, the decision follows the palette: isDark judges it, and darkInUse
    // agrees.
    QVERIFY(Theme::isDark(QApplication::palette()));
    QVERIFY(Theme::darkInUse());
    // QTRY_ keeps the event loop running in case the form restyles after setPalette returns.
    QTRY_COMPARE(log->palette().color(QPalette::Base), Theme::colors(true).view);
    QCOMPARE(form.findChild<RawTextView *>("rawTextBrowser")->palette().color(QPalette::Text),
             Theme::colors(true).viewText);
    // The colour defaults switch too: an unstored key now returns its darkDefaultValue.
    QVERIFY(Settings::darkDefaults());
    QCOMPARE(Settings::value(Settings::Keys::chunkContentBG), Settings::Keys::chunkContentBG.darkDefaultValue);

    // A window made under it starts dark; back to light again.
    QWhoisRequestForm second;
    QCOMPARE(second.findChild<QTextBrowser *>("answerTextBrowser")->palette().color(QPalette::Base),
             Theme::colors(true).view);
    // Going back to the default palette must return both the open form and the defaults to light.
    QApplication::setPalette(QPalette());
    QTRY_COMPARE(log->palette().color(QPalette::Base), Theme::colors(false).view);
    QVERIFY(!Settings::darkDefaults());
}

void TestTheme::settingOverridesThePalette_data()
{
    // The theme is stored as an int. The last column is the expected outcome: the setting wins
    // over the desktop unless it is ThemeSystem.
    QTest::addColumn<int>("theme");
    QTest::addColumn<bool>("darkDesktop");
    QTest::addColumn<bool>("dark");
    QTest::newRow("system, light desktop") << int(Settings::ThemeSystem) << false << false;
    QTest::newRow("system, dark desktop") << int(Settings::ThemeSystem) << true << true;
    QTest::newRow("light on a dark desktop") << int(Settings::ThemeLight) << true << false;
    QTest::newRow("dark on a light desktop") << int(Settings::ThemeDark) << false << true;
}

void TestTheme::settingOverridesThePalette()
{
    QFETCH(int, theme);
    QFETCH(bool, darkDesktop);
    QFETCH(bool, dark);
    // The setting is stored before the palette changes and before the form is built, so the form
    // starts in the chosen set.
    Settings::setValue(Settings::Keys::theme, theme);
    if (darkDesktop)
        QApplication::setPalette(darkPalette());
    QCOMPARE(Theme::darkInUse(), dark);
    QWhoisRequestForm form;
    // The default colours and the form's views must follow the same decision as darkInUse.
    QCOMPARE(Settings::darkDefaults(), dark);
    QCOMPARE(form.findChild<QTextBrowser *>("answerTextBrowser")->palette().color(QPalette::Base),
             Theme::colors(dark).view);
}

void TestTheme::userColoursStay()
{
    // A colour stored by the user before the dark theme is chosen.
    Settings::setValue(Settings::Keys::infMsgColor, 0xff336699u);
    Settings::setValue(Settings::Keys::theme, int(Settings::ThemeDark));
    QWhoisRequestForm form;
    QVERIFY(Settings::darkDefaults());
    // The stored colour is kept, while the unstored warning colour follows the dark default.
    QCOMPARE(Settings::value(Settings::Keys::infMsgColor), 0xff336699u);
    QCOMPARE(Settings::value(Settings::Keys::wrnMsgColor), Settings::Keys::wrnMsgColor.darkDefaultValue);
}

void TestTheme::preferencesChooseTheTheme()
{
    QWhoisRequestForm form;
    auto *answer = form.findChild<QTextBrowser *>("answerTextBrowser");
    {
        // Scoped so the dialog is destroyed right after OK. The checks below see only what OK
        // stored and applied.
        whoisPreferencesDialog d;
        auto *combo = d.findChild<QComboBox *>("themeComboBox");
        QVERIFY(combo);
        // The combo's three indices equal the Settings theme values, so an index can be stored and
        // read back as the theme.
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->currentIndex(), int(Settings::ThemeSystem));
        combo->setCurrentIndex(Settings::ThemeDark);
        d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    }
    QCOMPARE(Settings::value(Settings::Keys::theme), int(Settings::ThemeDark));
    // The form that was already open is restyled dark when OK is clicked.
    QCOMPARE(answer->palette().color(QPalette::Base), Theme::colors(true).view);
    // The colours left alone are not stored: they go on following the theme.
    QSettings s;
    for (const QString &key : s.allKeys())
        QVERIFY2(!key.startsWith("palette/"), qPrintable(key));
    QCOMPARE(Settings::value(Settings::Keys::chunkHeaderBG), Settings::Keys::chunkHeaderBG.darkDefaultValue);

    // A new dialog shows the stored theme again.
    whoisPreferencesDialog again;
    QCOMPARE(again.findChild<QComboBox *>("themeComboBox")->currentIndex(), int(Settings::ThemeDark));
}

void TestTheme::synopsisDrawsTheSetsFrames()
{
    for (const bool dark : {false, true}) {
        // Theme::apply() is called here because a stored theme changes nothing until it is
        // applied; no palette change drives it.
        Settings::setValue(Settings::Keys::theme, dark ? int(Settings::ThemeDark) : int(Settings::ThemeLight));
        Theme::apply();
        TlwSynopsisWidget w;
        w.resize(400, 200);
        w.insertSection("TITLE", "rou", "<p>body text <a href=\"http://127.0.0.1/\">a link</a></p>");
        auto *browser = w.findChild<FunTextBrowser *>("SynopsisTextBrowser");
        // Links in the set's colour, not the application palette's.
        bool sawLink = false;
        // Walks every fragment of every block, checking the colour of each anchor.
        for (QTextBlock b = browser->document()->begin(); b.isValid(); b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat f = it.fragment().charFormat();
                if (f.isAnchor()) {
                    sawLink = true;
                    QCOMPARE(f.foreground().color(), Theme::colors(dark).link);
                }
            }
        }
        // Guards against the loop passing without ever meeting the link.
        QVERIFY(sawLink);
        browser->show();
        const QImage shot = browser->grab().toImage();
        const QColor expected = strip(dark, "rou");
        // The other set's strip colour must appear nowhere in the grab, so frames from the wrong
        // set are caught.
        const QColor other = strip(!dark, "rou");
        bool sawOwn = false;
        bool sawOther = false;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c(shot.pixel(x, y));
                sawOwn = sawOwn || c == expected;
                sawOther = sawOther || c == other;
            }
        }
        QVERIFY2(sawOwn && !sawOther, dark ? "dark" : "light");
        // Five pixels above the bottom edge, in the middle, lies the body, which must be painted
        // in the set's view colour.
        QCOMPARE(QColor(shot.pixel(shot.width() / 2, shot.height() - 5)), Theme::colors(dark).view);
    }
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this file.
QTEST_MAIN(TestTheme)
#include "tst_theme.moc"

void TestTheme::viewsShowTheFocusEdge_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("other");
    // 11 is the synopsis browser's own pixel size. A restyle must not replace it with the theme's
    // font.
    QTest::addColumn<int>("ownPixelSize"); // the view's own font size, 0 for none
    QTest::newRow("answer") << "answerTextBrowser" << "logTextBrowser" << 0;
    QTest::newRow("raw answer") << "rawTextBrowser" << "logTextBrowser" << 0;
    QTest::newRow("log") << "logTextBrowser" << "answerTextBrowser" << 0;
    QTest::newRow("summary") << "summaryTable" << "logTextBrowser" << 0;
    QTest::newRow("synopsis") << "SynopsisTextBrowser" << "logTextBrowser" << 11;
}

// Each view draws an edge in the set's focus colour while it has the
// keyboard focus, and the muted one otherwise; a view's own font stays.
void TestTheme::viewsShowTheFocusEdge()
{
    QFETCH(QString, view);
    QFETCH(QString, other);
    QFETCH(int, ownPixelSize);
    QWhoisRequestForm form;
    form.resize(700, 500);
    form.show();
    form.activateWindow();
    // Keyboard focus only moves inside an active window, so the test waits for activation before
    // setting focus.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // Each tab once, as a user looking at them (some are built when first shown).
    auto *tabs = form.findChild<QTabWidget *>("tabWidget");
    QVERIFY(tabs);
    // Visiting every tab builds the views that are created on first show, so findChild can reach
    // them.
    for (int i = 0; i < tabs->count(); ++i)
        tabs->setCurrentIndex(i);
    auto *target = form.findChild<QWidget *>(view);
    auto *elsewhere = form.findChild<QWidget *>(other);
    QVERIFY(target);
    QVERIFY(elsewhere);
    // Then shows the tab that holds the target, so it can be painted and focused.
    for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(target))
            tabs->setCurrentIndex(i);
    }
    // The synopsis shows its browser once it has something to show.
    for (QWidget *w = target; w && w != &form; w = w->parentWidget())
        w->setVisible(true);
    QVERIFY(target->isVisible());
    const Theme::Colors &set = Theme::current();
    // Samples the leftmost pixel column at half height, where the edge is drawn.
    auto edge = [](QWidget *w) { return w->grab().toImage().pixelColor(0, w->height() / 2); };

    target->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(target->hasFocus());
    QCOMPARE(edge(target), set.focus);

    elsewhere->setFocus(Qt::OtherFocusReason);
    QTRY_VERIFY(elsewhere->hasFocus());
    QCOMPARE(edge(target), set.muted);
    if (ownPixelSize > 0)
        QCOMPARE(target->font().pixelSize(), ownPixelSize);

    // A second theme change keeps the view's own font too.
    QMetaObject::invokeMethod(&form, "applyTheme");
    QCOMPARE(edge(target), set.muted);
    if (ownPixelSize > 0)
        QCOMPARE(target->font().pixelSize(), ownPixelSize);
}
