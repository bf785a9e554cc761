/*
 * Drives whoisPreferencesDialog through its widgets, found by object name, and checks what reaches
 * the settings store, the request forms, the global signal hub and a fresh dialog. initTestCase
 * prepares the test settings and writes a servers list with two ordinary servers and one super
 * server. init clears QSettings before every test and data row, so each dialog starts from
 * defaults unless the test stores something first. Colour and font choices go through pickers
 * installed on the dialog, so a swatch or font button gets a fixed answer with no real dialog.
 * Most tests change widgets, press Ok or Cancel in the button box, then read the values back.
 */
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include "config/corvishconfig.h"
#include "core/settings.h"
#include "gui/app/corvish.h"
#include "gui/app/displaystyles.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "support/answerevents.h"
#include "support/serverslists.h"
#include "support/testsettings.h"

// The preferences dialog with the colour and font pickers replaced
// by answers of the test's choosing, so no real modal dialog ever opens.
class TestPreferencesDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once: the servers list written here is what every dialog's fallback list and date label
    // are built from.
    void initTestCase();
    // Runs before each test and each data row, so values one test stores never reach the next.
    void init();

    void opensWithStoredValues();
    void swatch();
    void storedTimeoutOutOfRangeIsShownAndSavedInRange_data();
    void storedTimeoutOutOfRangeIsShownAndSavedInRange();
    void cancelKeepsEverythingButTheFallbackChanges();
    void typedBareHostIsStoredWithPort();
    void typedServerAlreadyOfferedAddsNothing();
    void typedServerIsReadAsTheServerBoxReadsIt_data();
    void typedServerIsReadAsTheServerBoxReadsIt();
    void okTellsEveryFormAndNewChunksUseTheNewStyle();
    void colourReplacementActsOnTheStyleSheetText();
    void cancelledPickersChangeNothing();
    void valuesAreReadBackAfterARestart();
    void listChangeWhileOpenKeepsTheFallback();
    void preferencesActionOpensTheDialog();
    void networkTabStoresTheProxyOnOkOnly();

private:
    template <typename T>
    static T *child(QObject &o, const char *name)
    {
        // Searches every descendant of o by object name; a missing name stops the run with qFatal,
        // naming the widget, instead of failing later on a null pointer.
        T *w = o.findChild<T *>(name);
        if (!w)
            qFatal("no child %s", name);
        return w;
    }
    static QStringList items(QComboBox *box)
    {
        // Texts of all entries in display order, so whole lists can be compared with QCOMPARE or
        // searched with contains and count.
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
    static void pickColor(whoisPreferencesDialog &d, const char *button, const QColor &color)
    {
        // The installed picker answers color whatever colour it is offered and stays installed, so
        // a later click on any swatch gets the same answer; the click runs it at once, so the
        // dialog holds the new colour when this returns.
        d.setColorPicker([color](QWidget *, const QColor &) { return std::optional<QColor>(color); });
        child<QToolButton>(d, button)->click();
    }
    static void pickFont(whoisPreferencesDialog &d, const char *button, const QFont &font)
    {
        // Same as pickColor, but font buttons are QPushButtons while colour buttons are
        // QToolButtons.
        d.setFontPicker([font](QWidget *, const QFont &) { return std::optional<QFont>(font); });
        child<QPushButton>(d, button)->click();
    }
    static void press(whoisPreferencesDialog &d, QDialogButtonBox::StandardButton which)
    {
        // Clicks the dialog's own standard button, so its Ok or Cancel handling runs as it would
        // for a user.
        child<QDialogButtonBox>(d, "buttonBox")->button(which)->click();
    }
    // Every stored key outside the "whois" group, with its value.
    static QMap<QString, QVariant> storedOutsideWhois();
};

QMap<QString, QVariant> TestPreferencesDialog::storedOutsideWhois()
{
    // Maps each key to its value; two such maps are equal only when the same keys hold equal
    // values, so an added or removed key also fails a comparison.
    QSettings s;
    QMap<QString, QVariant> out;
    for (const QString &key : s.allKeys())
        if (!key.startsWith("whois/"))
            out.insert(key, s.value(key));
    return out;
}

void TestPreferencesDialog::initTestCase()
{
    useTestSettings();
    // Two ordinary servers with different ports, so a stored form such as whois.two.example:4343
    // shows that a non-default port is kept.
    QString servers = ServersLists::server("whois.one.example", 43) + ServersLists::server("whois.two.example", 4343);
    // The third entry is written by hand because it needs the superserver attribute.
    servers += "    <server exactname=\"whois.super.example\" type=\"whois\" superserver=\"true\"/>\n";
    // The date given to the document is the text labelDateTime must show.
    QVERIFY(ServersLists::write(ServersLists::document("2024-05-06 07:08", servers)));
}

void TestPreferencesDialog::init()
{
    // Also removes the fallback, which the dialog stores the moment its box changes rather than on
    // Ok.
    QSettings().clear();
}

// With empty settings: size limits, the four tabs, the defaults shown, and that opening the dialog
// writes no key.
void TestPreferencesDialog::opensWithStoredValues()
{
    whoisPreferencesDialog d;
    QCOMPARE(d.windowTitle(), QString("Preferences"));
    QVERIFY(!d.windowIcon().isNull());
    QCOMPARE(d.minimumSize(), QSize(550, 260));
    QCOMPARE(d.maximumSize(), QSize(550, 400));
    QTabWidget *tabs = child<QTabWidget>(d, "tabWidget");
    QCOMPARE(tabs->count(), 4);
    QCOMPARE(tabs->tabText(0), QString("General"));
    QCOMPARE(tabs->tabText(1), QString("Appearance"));
    QCOMPARE(tabs->tabText(2), QString("WhoIs Servers"));
    QCOMPARE(tabs->tabText(3), QString("Network"));
    QCOMPARE(tabs->currentIndex(), 0);

    QVERIFY(child<QCheckBox>(d, "EnableChkUpdCheckBox")->isChecked());
    // The default timeout of 10000 lies inside the box's 2000..900000 range.
    QCOMPARE(child<QSpinBox>(d, "spinBox")->value(), 10000);
    QCOMPARE(child<QSpinBox>(d, "spinBox")->minimum(), 2000);
    QCOMPARE(child<QSpinBox>(d, "spinBox")->maximum(), 900000);

    QCOMPARE(child<QLabel>(d, "labelDateTime")->text(), QString("2024-05-06 07:08"));
    QComboBox *fallback = child<QComboBox>(d, "fallbackComboBox");
    // Listed as one, super, two, not in the written order one, two, super; the super server gets
    // port 43.
    QCOMPARE(items(fallback),
             (QStringList{"whois.one.example:43", "whois.super.example:43", "whois.two.example:4343"}));
    // "default" is the super server; showing it stored nothing.
    QCOMPARE(fallback->currentText(), QString("whois.super.example:43"));
    QVERIFY(!child<QCheckBox>(d, "fbexCheckBox")->isChecked());
    // Checked last, after every widget was built and the super server shown, so none of that wrote
    // a key.
    QVERIFY(QSettings().allKeys().isEmpty());

    // Default styles: the example shows font, colour and background.
    const QString appFont = fontStyleSheet(QApplication::font());
    // A sheet is the font declarations followed by the colour and, for the header example, a
    // background.
    QCOMPARE(child<QLabel>(d, "chunkHeaderExample")->styleSheet(),
             appFont + " color: #ffff00; background-color: #005090;");
    QCOMPARE(child<QLabel>(d, "errMsgExample")->styleSheet(), appFont + " color: #cc0000;");
    QCOMPARE(child<QPushButton>(d, "infMsgFont")->text(), fontCaption(QApplication::font()));
    QVERIFY(!child<QToolButton>(d, "tb_wrnMsgColor")->icon().isNull());
    // The swatch icon has the same 24x8 size that colorSwatch draws.
    QCOMPARE(child<QToolButton>(d, "tb_wrnMsgColor")->iconSize(), QSize(24, 8));
}

void TestPreferencesDialog::swatch()
{
    // colorSwatch draws a 24x8 pixmap whose corners are grey 202,202,202 and whose inner pixels,
    // such as (10,4), hold the colour itself.
    const QImage image = whoisPreferencesDialog::colorSwatch(QColor("#123456")).toImage();
    QCOMPARE(image.size(), QSize(24, 8));
    QCOMPARE(QColor(image.pixel(0, 0)), QColor(202, 202, 202));
    QCOMPARE(QColor(image.pixel(23, 7)), QColor(202, 202, 202));
    QCOMPARE(QColor(image.pixel(10, 4)), QColor("#123456"));
}

void TestPreferencesDialog::storedTimeoutOutOfRangeIsShownAndSavedInRange_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("shown");
    // 500 is below the 2000 minimum and is raised to it; 5000000 is above 900000 and is lowered;
    // 4321 is kept.
    QTest::newRow("500") << QVariant(500) << 2000;
    QTest::newRow("above the range") << QVariant(5000000) << 900000;
    QTest::newRow("in range") << QVariant(4321) << 4321;
}

void TestPreferencesDialog::storedTimeoutOutOfRangeIsShownAndSavedInRange()
{
    QFETCH(QVariant, stored);
    QFETCH(int, shown);
    // Written straight to QSettings so the stored value can lie outside the box's range.
    QSettings().setValue("General/timeout", stored);
    whoisPreferencesDialog d;
    QCOMPARE(child<QSpinBox>(d, "spinBox")->value(), shown);
    // Ok saves what the box shows, so the clamped value replaces the stored one, and
    // Settings::value agrees with the raw key.
    press(d, QDialogButtonBox::Ok);
    QCOMPARE(QSettings().value("General/timeout").toInt(), shown);
    QCOMPARE(Settings::value(Settings::Keys::timeout), shown);
}

void TestPreferencesDialog::cancelKeepsEverythingButTheFallbackChanges()
{
    // Non-default values, so a Cancel that reset anything to defaults would also show as a
    // difference.
    Settings::setValue(Settings::Keys::timeout, 7000);
    Settings::setValue(Settings::Keys::chkUpdDisable, false);
    writeStyleColor(Settings::Keys::chunkHeaderBG, QColor("#010203"));
    const QMap<QString, QVariant> before = storedOutsideWhois();

    whoisPreferencesDialog d;
    d.show();
    child<QCheckBox>(d, "EnableChkUpdCheckBox")->setChecked(false);
    child<QSpinBox>(d, "spinBox")->setValue(60000);
    child<QComboBox>(d, "protocolComboBox")->setCurrentIndex(Settings::ProtocolWhoisOnly);
    child<QComboBox>(d, "tabAfterQueryComboBox")->setCurrentIndex(Settings::TabWhois);
    pickColor(d, "tb_chunkHeaderBG", QColor("#abcdef"));
    pickColor(d, "tb_errMsgColor", QColor("#00ff00"));
    pickFont(d, "chunkContentFont", QFont("Serif", 17));
    // Index 0 is whois.one.example:43 in the sorted list.
    child<QComboBox>(d, "fallbackComboBox")->setCurrentIndex(0);
    child<QCheckBox>(d, "fbexCheckBox")->setChecked(true);
    // Cancel hides the dialog and drops every change except the fallback server and its exclusive
    // flag.
    press(d, QDialogButtonBox::Cancel);
    QVERIFY(!d.isVisible());

    QCOMPARE(storedOutsideWhois(), before);
    // Stored the moment they changed, and kept.
    QCOMPARE(Settings::value(Settings::Keys::fallbackServer), QString("whois.one.example:43"));
    QCOMPARE(Settings::value(Settings::Keys::fallbackExclusive), true);
}

void TestPreferencesDialog::typedBareHostIsStoredWithPort()
{
    // Another form and another dialog exist before typing, to see that a server added in one
    // window reaches the others' lists.
    QWhoisRequestForm form;
    whoisPreferencesDialog d, other;
    QComboBox *box = child<QComboBox>(d, "fallbackComboBox");
    box->lineEdit()->setText("whois.typed.example");
    // Return in the editable box commits the typed text as a user server.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);

    // The bare host is stored with the default port 43 appended.
    QCOMPARE(Settings::value(Settings::Keys::userServers), QStringList{"whois.typed.example:43"});
    // The box and the stored fallback keep the text as typed, and that text is listed only once.
    QCOMPARE(box->currentText(), QString("whois.typed.example"));
    QCOMPARE(items(box).count("whois.typed.example"), 1);
    QCOMPARE(Settings::value(Settings::Keys::fallbackServer), QString("whois.typed.example"));
    // Other windows list the normalised form.
    QVERIFY(items(child<QComboBox>(form, "serverCombo")).contains("whois.typed.example:43"));
    QVERIFY(items(child<QComboBox>(other, "fallbackComboBox")).contains("whois.typed.example:43"));
}

// Typed servers are read as the request form's server box and --server read
// them (HostPort): IPv6 addresses get brackets when stored; text that names
// no server is neither added nor made the fallback, and the box says why.
void TestPreferencesDialog::typedServerIsReadAsTheServerBoxReadsIt_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");   // user server; empty: nothing stored
    QTest::addColumn<QString>("fallback"); // the fallback as the form shows it
    QTest::addColumn<QString>("reason");   // in the box's tool tip
    // A bare IPv6 address gets brackets and port 43; one already in brackets with a port is stored
    // as it is.
    QTest::newRow("bare IPv6") << "::1" << "[::1]:43" << "[::1]:43" << "";
    QTest::newRow("IPv6 in brackets with a port") << "[::1]:4343" << "[::1]:4343" << "[::1]:4343" << "";
    // Port zero, or a second colon outside brackets, is refused: nothing stored, and the fallback
    // stays the one set by the test.
    QTest::newRow("port zero") << "whois.typed.example:0" << "" << "whois.one.example:43" << "port";
    QTest::newRow("two colons, not an address") << "whois.typed.example:43:43" << "" << "whois.one.example:43"
                                                << "brackets";
}

void TestPreferencesDialog::typedServerIsReadAsTheServerBoxReadsIt()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, fallback);
    QFETCH(QString, reason);
    // A known fallback, so refused text can be seen to leave it alone.
    Settings::setValue(Settings::Keys::fallbackServer, QString("whois.one.example:43"));
    whoisPreferencesDialog d;
    QComboBox *box = child<QComboBox>(d, "fallbackComboBox");
    const QStringList before = items(box);
    box->lineEdit()->setText(typed);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);

    QCOMPARE(Settings::value(Settings::Keys::userServers), stored.isEmpty() ? QStringList() : QStringList{stored});
    // Reads the fallback through a freshly loaded config, the way the rest of the program gets it,
    // not from the box.
    corvishConfig config;
    config.load();
    QCOMPARE(config.fallbackHostPort(), fallback);
    if (reason.isEmpty()) {
        QVERIFY(box->toolTip().isEmpty());
    } else {
        // Refused text also leaves the list unchanged.
        QCOMPARE(items(box), before);
        QVERIFY2(box->toolTip().contains(reason), qPrintable(box->toolTip()));
    }
}

void TestPreferencesDialog::typedServerAlreadyOfferedAddsNothing()
{
    whoisPreferencesDialog d;
    QComboBox *box = child<QComboBox>(d, "fallbackComboBox");
    // Both are already offered: one with its port, one without, where the missing port is taken as
    // 43; neither adds a user server.
    for (const char *typed : {"whois.two.example:4343", "whois.one.example"}) {
        box->lineEdit()->setText(typed);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        QCOMPARE(Settings::value(Settings::Keys::userServers), QStringList());
    }
}

void TestPreferencesDialog::okTellsEveryFormAndNewChunksUseTheNewStyle()
{
    QWhoisRequestForm a, b;
    QGlobalWhoisSignalProvider hub;
    // The spy exists before the dialog, so any emission while picking would be counted.
    QSignalSpy colorsChanged(&hub, &QGlobalWhoisSignalProvider::colorsWasChanged);

    whoisPreferencesDialog d;
    d.show();
    pickColor(d, "tb_chunkHeaderBG", QColor("#123456"));
    pickColor(d, "tb_chunkContentFG", QColor("#654321"));
    pickFont(d, "chunkContentFont", QFont("Serif", 17, QFont::Bold));
    // Picking only changes the dialog; the signal and the stored values wait for Ok.
    QCOMPARE(colorsChanged.count(), 0); // nothing before OK
    press(d, QDialogButtonBox::Ok);
    QCOMPARE(colorsChanged.count(), 1);
    QCOMPARE(QColor(Settings::value(Settings::Keys::chunkHeaderBG)), QColor("#123456"));

    for (QWhoisRequestForm *f : {&a, &b}) {
        // Feeds each form a made-up answer through its whoisAnswer slot by name; the rendered HTML
        // must carry the new colours and the 17pt size, showing new chunks use the new style.
        QVERIFY(QMetaObject::invokeMethod(
            f, "whoisAnswer", Q_ARG(AnswerEvent, makeAnswer("whois.example.net", {"Domain Name: EXAMPLE.NET"}))));
        const QString html = child<QTextBrowser>(*f, "answerTextBrowser")->toHtml();
        QVERIFY2(html.contains("#123456"), qPrintable(html));
        QVERIFY2(html.contains("#654321"), qPrintable(html));
        QVERIFY2(html.contains("17pt"), qPrintable(html));
    }

    // OK with nothing changed still tells everyone.
    whoisPreferencesDialog again;
    // Ok emits even when nothing changed, so the count goes from 1 to 2.
    press(again, QDialogButtonBox::Ok);
    QCOMPARE(colorsChanged.count(), 2);
}

void TestPreferencesDialog::colourReplacementActsOnTheStyleSheetText()
{
    // The same colour in both keys, so the example's sheet holds #777777 twice.
    writeStyleColor(Settings::Keys::chunkContentFG, QColor("#777777"));
    writeStyleColor(Settings::Keys::chunkContentBG, QColor("#777777"));
    whoisPreferencesDialog d;
    QLabel *example = child<QLabel>(d, "chunkContentExample");
    pickColor(d, "tb_chunkContentFG", QColor("#111111"));
    // Both declarations held the old text, so both changed on the example...
    QVERIFY(example->styleSheet().endsWith("color: #111111; background-color: #111111;"));
    press(d, QDialogButtonBox::Ok);
    // ...while the stored background is unchanged.
    QCOMPARE(QColor(Settings::value(Settings::Keys::chunkContentBG)), QColor("#777777"));
    QCOMPARE(QColor(Settings::value(Settings::Keys::chunkContentFG)), QColor("#111111"));
}

void TestPreferencesDialog::cancelledPickersChangeNothing()
{
    whoisPreferencesDialog d;
    QLabel *example = child<QLabel>(d, "wrnMsgExample");
    const QString sheet = example->styleSheet();
    const QString caption = child<QPushButton>(d, "wrnMsgFont")->text();
    QColor offered;
    // Records the colour the dialog offers and returns an empty optional, as a cancelled picker
    // would.
    d.setColorPicker([&offered](QWidget *, const QColor &initial) {
        offered = initial;
        return std::optional<QColor>();
    });
    d.setFontPicker([](QWidget *, const QFont &) { return std::optional<QFont>(); });
    child<QToolButton>(d, "tb_wrnMsgColor")->click();
    QCOMPARE(offered, QColor("#0000ff")); // opened on the current colour
    child<QPushButton>(d, "wrnMsgFont")->click();
    QCOMPARE(example->styleSheet(), sheet);
    QCOMPARE(child<QPushButton>(d, "wrnMsgFont")->text(), caption);
    // Ok after the cancelled picks stores the unchanged default, #0000ff.
    press(d, QDialogButtonBox::Ok);
    QCOMPARE(QColor(Settings::value(Settings::Keys::wrnMsgColor)), QColor("#0000ff"));
}

void TestPreferencesDialog::valuesAreReadBackAfterARestart()
{
    // Italic Serif 13, so the round trip covers more than family and size.
    QFont chosen("Serif", 13);
    chosen.setItalic(true);
    {
        // Destroyed at the end of the block, after Ok has stored everything.
        whoisPreferencesDialog d;
        child<QCheckBox>(d, "EnableChkUpdCheckBox")->setChecked(false);
        child<QSpinBox>(d, "spinBox")->setValue(45000);
        child<QComboBox>(d, "protocolComboBox")->setCurrentIndex(Settings::ProtocolRdapOnly);
        child<QComboBox>(d, "tabAfterQueryComboBox")->setCurrentIndex(Settings::TabLastUsed);
        pickColor(d, "tb_infMsgColor", QColor("#0a0b0c"));
        pickColor(d, "tb_chunkHeaderFG", QColor("#fedcba"));
        pickFont(d, "errMsgFont", chosen);
        // Index 2 is whois.two.example:4343 in the sorted list.
        child<QComboBox>(d, "fallbackComboBox")->setCurrentIndex(2);
        child<QCheckBox>(d, "fbexCheckBox")->setChecked(true);
        press(d, QDialogButtonBox::Ok);
    }

    // A restart reads only the file: empty it, see the defaults, put it back.
    QSettings().sync();
    const QString fileName = QSettings().fileName();
    QByteArray written;
    {
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::ReadOnly));
        written = f.readAll();
    }
    // Syncs first so nothing pending is written over the new bytes; a failed open inside the
    // lambda is recorded as a failure, but the caller goes on.
    auto putFile = [&](const QByteArray &bytes) {
        QSettings().sync();
        QFile f(fileName);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    // An empty file reads as the default timeout of 10000, which shows Settings::value reads the
    // file, so the checks after putting it back test the file's contents.
    putFile(QByteArray());
    QCOMPARE(Settings::value(Settings::Keys::timeout), 10000);
    putFile(written);

    QCOMPARE(Settings::value(Settings::Keys::chkUpdDisable), true);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 45000);
    QCOMPARE(Settings::value(Settings::Keys::protocol), int(Settings::ProtocolRdapOnly));
    whoisPreferencesDialog d;
    QCOMPARE(child<QComboBox>(d, "protocolComboBox")->currentIndex(), int(Settings::ProtocolRdapOnly));
    QCOMPARE(Settings::value(Settings::Keys::tabAfterQuery), int(Settings::TabLastUsed));
    QCOMPARE(child<QComboBox>(d, "tabAfterQueryComboBox")->currentIndex(), int(Settings::TabLastUsed));
    QVERIFY(!child<QCheckBox>(d, "EnableChkUpdCheckBox")->isChecked());
    QCOMPARE(child<QSpinBox>(d, "spinBox")->value(), 45000);
    QCOMPARE(child<QLabel>(d, "infMsgExample")->styleSheet(),
             fontStyleSheet(QApplication::font()) + " color: #0a0b0c;");
    QVERIFY(child<QLabel>(d, "chunkHeaderExample")->styleSheet().contains("color: #fedcba;"));
    // The error example keeps its default colour #cc0000 but uses the chosen font.
    QCOMPARE(child<QLabel>(d, "errMsgExample")->styleSheet(), fontStyleSheet(chosen) + " color: #cc0000;");
    QCOMPARE(child<QPushButton>(d, "errMsgFont")->text(), fontCaption(chosen));
    QCOMPARE(child<QComboBox>(d, "fallbackComboBox")->currentText(), QString("whois.two.example:4343"));
    QVERIFY(child<QCheckBox>(d, "fbexCheckBox")->isChecked());
}

void TestPreferencesDialog::listChangeWhileOpenKeepsTheFallback()
{
    whoisPreferencesDialog d;
    QComboBox *box = child<QComboBox>(d, "fallbackComboBox");
    // Choosing an entry stores the fallback at once, with no Ok.
    box->setCurrentIndex(2);
    QCOMPARE(Settings::value(Settings::Keys::fallbackServer), QString("whois.two.example:4343"));

    // A second loaded config adding a user server, as a request form would; the open dialog's list
    // picks the new server up with port 43.
    corvishConfig elsewhere; // a request form adding a user server
    elsewhere.load();
    elsewhere.addUserServer("added.example");
    QVERIFY(items(box).contains("added.example:43"));
    // Rebuilding the list changes neither the current entry nor the stored fallback.
    QCOMPARE(box->currentText(), QString("whois.two.example:4343"));
    QCOMPARE(Settings::value(Settings::Keys::fallbackServer), QString("whois.two.example:4343"));
}

void TestPreferencesDialog::preferencesActionOpensTheDialog()
{
    // No parent, so the window is deleted by hand at the end.
    auto *window = new corvish(0);
    window->show();
    QPointer<whoisPreferencesDialog> seen;
    bool found = false, windowModal = false, parentIsWindow = false;
    // A zero timer runs on the next turn of an event loop; found is checked right after trigger(),
    // so it must run inside the dialog's own modal loop, where it records what it sees and closes
    // the dialog.
    QTimer::singleShot(0, this, [&] {
        seen = qobject_cast<whoisPreferencesDialog *>(QApplication::activeModalWidget());
        if (seen) {
            found = true;
            windowModal = seen->windowModality() == Qt::WindowModal;
            parentIsWindow = seen->parentWidget() == window;
            // Rejecting ends the modal run, so trigger() can return.
            seen->reject();
        }
    });
    window->findChild<QAction *>("actionPreferences")->trigger();
    QVERIFY(found);
    QVERIFY(windowModal);
    QVERIFY(parentIsWindow);
    QVERIFY(seen.isNull()); // destroyed when the action was done with it
    QVERIFY(window->findChildren<whoisPreferencesDialog *>().isEmpty());
    delete window;
}

void TestPreferencesDialog::networkTabStoresTheProxyOnOkOnly()
{
    {
        // Every proxy field is changed, then Cancel: afterwards neither the mode nor the password
        // key may exist.
        whoisPreferencesDialog d;
        // The default: the environment's proxy; the manual fields wait.
        QVERIFY(child<QRadioButton>(d, "proxyEnvironment")->isChecked());
        QVERIFY(!child<QLineEdit>(d, "proxyHost")->isEnabled());
        QVERIFY(child<QCheckBox>(d, "synopsisDnsBehindProxy")->isChecked());
        QCOMPARE(child<QLineEdit>(d, "proxyPassword")->echoMode(), QLineEdit::Password);
        child<QRadioButton>(d, "proxyManual")->click();
        QVERIFY(child<QLineEdit>(d, "proxyHost")->isEnabled());
        child<QComboBox>(d, "proxyKind")->setCurrentIndex(Settings::ProxyHttp);
        // Spaces around the host, which Ok stores trimmed as proxy.example.
        child<QLineEdit>(d, "proxyHost")->setText(" proxy.example ");
        child<QSpinBox>(d, "proxyPort")->setValue(3128);
        child<QLineEdit>(d, "proxyUser")->setText("ann");
        child<QLineEdit>(d, "proxyPassword")->setText("s3cret");
        child<QCheckBox>(d, "synopsisDnsBehindProxy")->setChecked(false);
        press(d, QDialogButtonBox::Cancel);
    }
    QVERIFY(!Settings::contains(Settings::Keys::proxyMode.name));
    QVERIFY(!Settings::contains(Settings::Keys::proxyPassword.name));

    {
        whoisPreferencesDialog d;
        child<QRadioButton>(d, "proxyManual")->click();
        child<QComboBox>(d, "proxyKind")->setCurrentIndex(Settings::ProxyHttp);
        child<QLineEdit>(d, "proxyHost")->setText(" proxy.example ");
        child<QSpinBox>(d, "proxyPort")->setValue(3128);
        child<QLineEdit>(d, "proxyUser")->setText("ann");
        child<QLineEdit>(d, "proxyPassword")->setText("s3cret");
        child<QCheckBox>(d, "synopsisDnsBehindProxy")->setChecked(false);
        press(d, QDialogButtonBox::Ok);
    }
    // Ok stores every proxy field, the host trimmed and the port as given.
    QCOMPARE(Settings::value(Settings::Keys::proxyMode), int(Settings::ProxyManual));
    QCOMPARE(Settings::value(Settings::Keys::proxyKind), int(Settings::ProxyHttp));
    QCOMPARE(Settings::value(Settings::Keys::proxyHost), QString("proxy.example"));
    QCOMPARE(Settings::value(Settings::Keys::proxyPort), 3128);
    QCOMPARE(Settings::value(Settings::Keys::proxyUser), QString("ann"));
    QCOMPARE(Settings::value(Settings::Keys::proxyPassword), QString("s3cret"));
    QCOMPARE(Settings::value(Settings::Keys::synopsisDnsBehindProxy), false);
    // The file holding the password is its owner's alone.
    QCOMPARE(QFileInfo(Settings::fileName()).permissions()
                 & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // A new dialog reads the stored proxy back, password included, with the manual fields in use.
    whoisPreferencesDialog again;
    QVERIFY(child<QRadioButton>(again, "proxyManual")->isChecked());
    QCOMPARE(child<QComboBox>(again, "proxyKind")->currentIndex(), int(Settings::ProxyHttp));
    QCOMPARE(child<QLineEdit>(again, "proxyHost")->text(), QString("proxy.example"));
    QCOMPARE(child<QLineEdit>(again, "proxyPassword")->text(), QString("s3cret"));
    QVERIFY(!child<QCheckBox>(again, "synopsisDnsBehindProxy")->isChecked());
}

QTEST_MAIN(TestPreferencesDialog)
#include "tst_preferencesdialog.moc"
