#include <QFile>
#include <QSettings>
#include <QtTest>

#include "core/settings.h"
#include "support/testsettings.h"

// The settings module against the real store in Qt's test locations. A
// "restart" is a fresh QSettings on the same file, as the next process has.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void init() { QSettings().clear(); }

    void generalKeysRoundTrip();
    void olderFileForms_data();
    void olderFileForms();
    void timeoutRange_data();
    void timeoutRange();
    void typedValuesRoundTrip();
    void shorterListLeavesNoTail();

private:
    static QString fileName() { return QSettings().fileName(); }
    static void writeFile(const QByteArray &contents)
    {
        QSettings().sync();
        QFile f(fileName());
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
};

void TestSettings::generalKeysRoundTrip()
{
    Settings::setValue(Settings::Keys::timeout, 4321);
    Settings::setValue(Settings::Keys::chkUpdDisable, true);
    QSettings().sync();
    QFile f(fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    f.close();
    // A restart reads only the file: empty it, then put back what was written.
    writeFile(QByteArray());
    QCOMPARE(Settings::value(Settings::Keys::timeout), 10000);
    writeFile(written);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 4321);
    QCOMPARE(Settings::value(Settings::Keys::chkUpdDisable), true);
}

void TestSettings::olderFileForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("[general] written by hand") << QByteArray("[general]\ntimeout=2500\nchkupddisable=1\n");
    QTest::newRow("[General]") << QByteArray("[General]\ntimeout=2500\nchkupddisable=1\n");
    QTest::newRow("[%General] as QSettings writes it") << QByteArray("[%General]\ntimeout=2500\nchkupddisable=1\n");
}

void TestSettings::olderFileForms()
{
    QFETCH(QByteArray, file);
    writeFile(file);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 2500);
    QCOMPARE(Settings::value(Settings::Keys::chkUpdDisable), true);
    // Writing replaces the old form instead of leaving two values behind.
    Settings::setValue(Settings::Keys::timeout, 7000);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 7000);
}

void TestSettings::timeoutRange_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("outOfRange");
    QTest::newRow("absent") << QByteArray() << 10000 << false;
    QTest::newRow("in range") << QByteArray("3000") << 3000 << false;
    QTest::newRow("lowest") << QByteArray("2000") << 2000 << false;
    QTest::newRow("negative") << QByteArray("-1") << 2000 << true;
    QTest::newRow("zero") << QByteArray("0") << 2000 << true;
    QTest::newRow("text") << QByteArray("soon") << 10000 << true;
    QTest::newRow("huge") << QByteArray("99999999999") << 900000 << true;
}

void TestSettings::timeoutRange()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, read);
    QFETCH(bool, outOfRange);
    writeFile(stored.isNull() ? QByteArray() : "[%General]\ntimeout=" + stored + "\n");
    bool clamped = !outOfRange;
    QCOMPARE(Settings::value(Settings::Keys::timeout, &clamped), read);
    QCOMPARE(clamped, outOfRange);
    // Writing brings a value into range too.
    Settings::setValue(Settings::Keys::timeout, 1);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 2000);
}

void TestSettings::typedValuesRoundTrip()
{
    using namespace Settings;
    setValue(Keys::windowPos, QPoint(12, 34));
    setValue(Keys::windowSize, QSize(640, 480));
    setValue(Keys::splitterSizes, QByteArray("\x00\x01state", 7));
    setValue(Keys::errMsgColor, 0x00123456u);
    setValue(Keys::fallbackServer, QStringLiteral("whois.example.net:4343"));
    setValue(Keys::fallbackExclusive, true);
    QSettings().sync();
    QCOMPARE(value(Keys::windowPos), QPoint(12, 34));
    QCOMPARE(value(Keys::windowSize), QSize(640, 480));
    QCOMPARE(value(Keys::splitterSizes), QByteArray("\x00\x01state", 7));
    QCOMPARE(value(Keys::errMsgColor), 0xff123456u); // read as opaque
    QCOMPARE(colorName(value(Keys::errMsgColor)), QStringLiteral("#123456"));
    QCOMPARE(value(Keys::fallbackServer), QStringLiteral("whois.example.net:4343"));
    QCOMPARE(value(Keys::fallbackExclusive), true);
    // Defaults when nothing is stored.
    QSettings().clear();
    QCOMPARE(value(Keys::windowPos), QPoint(200, 200));
    QCOMPARE(value(Keys::toolbarStyle), 3);
    QCOMPARE(value(Keys::fallbackServer), QStringLiteral("default"));
    QCOMPARE(value(Keys::infMsgColor), 0xff00a000u);
}

void TestSettings::shorterListLeavesNoTail()
{
    Settings::setValue(Settings::Keys::userServers, {"a.example:43", "b.example:43", "c.example:43"});
    Settings::setValue(Settings::Keys::userServers, {"d.example:43"});
    QCOMPARE(Settings::value(Settings::Keys::userServers), QStringList{"d.example:43"});
    QSettings s;
    s.beginGroup("whois/userservers");
    QCOMPARE(s.childGroups(), QStringList{"1"});
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
