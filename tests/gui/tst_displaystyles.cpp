/*
 * Tests the display-style helpers: turning a QFont into a style-sheet fragment and into a short
 * caption, reading and writing colours and fonts through the settings, and building the client
 * identification string. The data-driven tests pair fonts built by makeFont with the exact text
 * expected. The settings tests first remove their key, so the default is exercised, and then store
 * a value and read it back. The client-id test also reads CMakeLists.txt from the folder named by
 * TALLOWMERE_SOURCE_DIR and checks that the version constants match the project() version.
 */
#include <QSettings>
#include <QtTest>

#include "core/clientidstring.h"
#include "gui/app/displaystyles.h"
#include "support/testsettings.h"

class TestDisplayStyles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before any test function, so the settings it sets up are in place for every test
    // below.
    void initTestCase() { useTestSettings(); }

    void fontStyleSheet_data();
    void fontStyleSheet();
    void fontCaption_data();
    void fontCaption();
    void colorStorage_data();
    void colorStorage();
    void fontDefaultIsApplicationFont();
    void clientIdString();
};

// A negative size is in pixels (a style sheet's "font-size: 11px").
static QFont makeFont(const QString &family, qreal size, bool b, bool i, bool u, bool s)
{
    QFont f(family);
    // The sign of size picks the unit: -11 gives setPixelSize(11), while 8.25 gives a point size
    // of 8.25.
    if (size < 0)
        f.setPixelSize(qRound(-size));
    else
        f.setPointSizeF(size);
    f.setBold(b);
    f.setItalic(i);
    f.setUnderline(u);
    f.setStrikeOut(s);
    return f;
}

void TestDisplayStyles::fontStyleSheet_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("css");
    // The rows pin the format: a fractional size stays as written (8.25pt), a whole one has no
    // decimals (10pt), bold comes before italic, and underline and line-through share one
    // text-decoration in that order.
    QTest::newRow("plain fractional") << makeFont("MS Shell Dlg 2", 8.25, false, false, false, false)
                                      << "font-family: 'MS Shell Dlg 2'; font-size: 8.25pt;";
    QTest::newRow("whole size has no decimals") << makeFont("Sans", 10, false, false, false, false)
                                                << "font-family: 'Sans'; font-size: 10pt;";
    QTest::newRow("bold italic") << makeFont("Sans", 9, true, true, false, false)
                                 << "font-family: 'Sans'; font-size: 9pt; font-weight: bold; font-style: italic;";
    QTest::newRow("bold underlined") << makeFont("Sans", 9, true, false, true, false)
                                     << "font-family: 'Sans'; font-size: 9pt; font-weight: bold; text-decoration: underline;";
    QTest::newRow("underline and strike out in order")
        << makeFont("Sans", 12.5, false, false, true, true)
        << "font-family: 'Sans'; font-size: 12.5pt; text-decoration: underline line-through;";
    QTest::newRow("strike out only") << makeFont("Sans", 9, false, false, false, true)
                                     << "font-family: 'Sans'; font-size: 9pt; text-decoration: line-through;";
    // Its point size reads -1; "-1pt" in a style sheet makes Qt warn.
    QTest::newRow("sized in pixels") << makeFont("Sans", -11, false, false, false, false)
                                     << "font-family: 'Sans'; font-size: 11px;";
}

void TestDisplayStyles::fontStyleSheet()
{
    QFETCH(QFont, font);
    QFETCH(QString, css);
    // The leading :: reaches the free function, because the slot of the same name would otherwise
    // be found first.
    QCOMPARE(::fontStyleSheet(font), css);
}

void TestDisplayStyles::fontCaption_data()
{
    QTest::addColumn<QFont>("font");
    QTest::addColumn<QString>("caption");
    // The size is rounded (8.25 gives 8, 10.6 gives 11) and becomes "11px" for pixel fonts. Flag
    // letters follow a second comma only when some flag is set, always in the order B, I, U, S.
    QTest::newRow("regular, no trailing comma") << makeFont("MS Shell Dlg 2", 8.25, false, false, false, false)
                                                << "MS Shell Dlg 2, 8";
    QTest::newRow("rounded up") << makeFont("Sans", 10.6, false, false, false, false) << "Sans, 11";
    QTest::newRow("bold italic") << makeFont("MS Shell Dlg 2", 8.25, true, true, false, false) << "MS Shell Dlg 2, 8, BI";
    QTest::newRow("all four in order") << makeFont("Sans", 9, true, true, true, true) << "Sans, 9, BIUS";
    QTest::newRow("underline strike") << makeFont("Sans", 9, false, false, true, true) << "Sans, 9, US";
    QTest::newRow("sized in pixels") << makeFont("Sans", -11, true, false, false, false) << "Sans, 11px, B";
}

void TestDisplayStyles::fontCaption()
{
    QFETCH(QFont, font);
    QFETCH(QString, caption);
    QCOMPARE(::fontCaption(font), caption);
}

void TestDisplayStyles::colorStorage_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("name");
    // Stored values are 32-bit ARGB numbers whose alpha byte is ignored on read, so 0x00a0b0c0
    // reads as #a0b0c0 with alpha 255. An absent key gives the default #005090.
    QTest::newRow("absent gives default") << QVariant() << "#005090";
    QTest::newRow("opaque") << QVariant(0xff102030u) << "#102030";
    QTest::newRow("alpha 0 read as opaque") << QVariant(0x00a0b0c0u) << "#a0b0c0";
    QTest::newRow("half alpha read as opaque") << QVariant(0x80ffffffu) << "#ffffff";
}

void TestDisplayStyles::colorStorage()
{
    QFETCH(QVariant, stored);
    QFETCH(QString, name);
    QSettings s;
    // Removing the key first keeps an earlier row's value from leaking into the "absent" row.
    s.remove("palette/chunkHeaderBG");
    if (stored.isValid())
        s.setValue("palette/chunkHeaderBG", stored);
    s.sync();
    const QColor c = readStyleColor(Settings::Keys::chunkHeaderBG);
    QCOMPARE(c.name(), name);
    QCOMPARE(c.alpha(), 255);

    // A written colour reads back as the same number.
    writeStyleColor(Settings::Keys::chunkHeaderBG, c);
    // The write stores rgba() as a number: for #102030 it stores 0xff102030, which is compared as
    // an unsigned value.
    QCOMPARE(QSettings().value("palette/chunkHeaderBG").toUInt(), c.rgba());
}

void TestDisplayStyles::fontDefaultIsApplicationFont()
{
    Settings::remove(Settings::Keys::infMsgFont.name);
    // With no stored value the result is the application font's own style sheet; a stored string
    // is then returned unchanged.
    QCOMPARE(readStyleFont(Settings::Keys::infMsgFont), ::fontStyleSheet(QGuiApplication::font()));
    QSettings().setValue("fonts/infMsg", "font-family: 'X'; font-size: 7pt;");
    QCOMPARE(readStyleFont(Settings::Keys::infMsgFont), QString("font-family: 'X'; font-size: 7pt;"));
}

void TestDisplayStyles::clientIdString()
{
    const QString os = osName();
    // The false form uses a slash and "Build:", and the true form joins the parts. Both end with
    // osName().
    QCOMPARE(::clientIdString(false), QString("Tallowpro/2.2 %1 Build: 177").arg(os));
    QCOMPARE(::clientIdString(true), QString("Tallowpro2.2.177 %1").arg(os));
    // The constants come from the project's version, generated by the build.
    QFile cmake(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + "/CMakeLists.txt");
    // If the variable is unset, the path becomes "/CMakeLists.txt" and this check fails the test.
    QVERIFY(cmake.open(QIODevice::ReadOnly));
    // Matches the first "project(" whose text before any ')' holds "VERSION a.b.c", and captures
    // the three numbers.
    const QRegularExpression project("project\\([^)]*VERSION (\\d+)\\.(\\d+)\\.(\\d+)");
    const QRegularExpressionMatch m = project.match(QString::fromUtf8(cmake.readAll()));
    QVERIFY(m.hasMatch());
    QCOMPARE(unsigned(VERSION_MAJOR), m.captured(1).toUInt());
    QCOMPARE(unsigned(VERSION_MINOR), m.captured(2).toUInt());
    QCOMPARE(unsigned(VERSION_BUILD), m.captured(3).toUInt());
}

QTEST_MAIN(TestDisplayStyles)
#include "tst_displaystyles.moc"
