#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QtTest>

#include "config/corvishconfig.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// Server boxes of several open forms, user servers and fallback settings.
class TestFormServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void init() { QSettings().clear(); }

    void typedServerIsStoredRunAndOfferedEverywhere();
    void refillKeepsSelection();
    void fallbackExclusiveMode();
    void exclusiveModeAtConstruction();

private:
    static QComboBox *serverBox(QWhoisRequestForm &f) { return f.findChild<QComboBox *>("serverCombo"); }
    static QStringList items(QComboBox *box)
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }
};

void TestFormServers::typedServerIsStoredRunAndOfferedEverywhere()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("answer from user server\n");
    QWhoisRequestForm a, b;
    const QString typed = server.hostPort();

    a.findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QComboBox *box = serverBox(a);
    box->setEditText(typed);
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QTRY_VERIFY(a.findChild<QPushButton *>("pb_Go")->isEnabled());

    // Run against it...
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
    QCOMPARE(a.findChild<QPlainTextEdit *>("rawTextBrowser")->toPlainText(), QString("answer from user server\n"));
    // ...stored for every window...
    QSettings s;
    QCOMPARE(s.beginReadArray("whois/userservers"), 1);
    s.setArrayIndex(0);
    QCOMPARE(s.value("host").toString(), typed);
    s.endArray();
    // ...offered once in each box.
    QCOMPARE(items(box).count(typed), 1);
    QCOMPARE(items(serverBox(b)).count(typed), 1);
    QCOMPARE(items(serverBox(b)).first(), QString("Smart (Automatic)"));
    QCOMPARE(serverBox(b)->currentText(), QString("Smart (Automatic)"));

    // A form opened later offers it too.
    QWhoisRequestForm c;
    QCOMPARE(items(serverBox(c)).count(typed), 1);
}

void TestFormServers::refillKeepsSelection()
{
    QWhoisRequestForm a, b;
    serverBox(b)->setEditText("keep.example.net");
    QTest::keyClick(serverBox(b)->lineEdit(), Qt::Key_Return); // stores it, query empty so no request
    QCOMPARE(serverBox(b)->currentText(), QString("keep.example.net"));
    QTRY_COMPARE(items(serverBox(a)).count("keep.example.net:43"), 1);

    // Another server typed in a: b refills its box and keeps its selection,
    // now in its normalised form.
    serverBox(a)->setEditText("other.example.net:4321");
    QTest::keyClick(serverBox(a)->lineEdit(), Qt::Key_Return);
    QCOMPARE(items(serverBox(b)).count("other.example.net:4321"), 1);
    QCOMPARE(serverBox(b)->currentText(), QString("keep.example.net:43"));
    // The refill is not taken for user input: nothing else was stored.
    QSettings s;
    QCOMPARE(s.beginReadArray("whois/userservers"), 2);
    s.endArray();
}

void TestFormServers::fallbackExclusiveMode()
{
    QWhoisRequestForm a, b;
    corvishConfig prefs; // what the preferences dialog uses
    prefs.load();
    prefs.addUserServer("fallback-one.example.net:4343");
    prefs.addUserServer("fallback-two.example.net:43");
    prefs.setFallbackServer("fallback-one.example.net:4343");
    QCOMPARE(serverBox(a)->currentText(), QString("Smart (Automatic)")); // not exclusive yet

    prefs.setFallbackExclusive(true);
    for (QWhoisRequestForm *f : {&a, &b}) {
        QCOMPARE(serverBox(*f)->currentText(), QString("fallback-one.example.net:4343"));
        QVERIFY(!serverBox(*f)->isEnabled());
    }

    prefs.setFallbackServer("fallback-two.example.net");
    for (QWhoisRequestForm *f : {&a, &b})
        QCOMPARE(serverBox(*f)->currentText(), QString("fallback-two.example.net:43"));

    prefs.setFallbackExclusive(false);
    for (QWhoisRequestForm *f : {&a, &b}) {
        QVERIFY(serverBox(*f)->isEnabled());
        QCOMPARE(serverBox(*f)->currentText(), QString("fallback-two.example.net:43"));
    }

    // Without exclusive mode a new fallback leaves the selection alone.
    prefs.setFallbackServer("fallback-one.example.net:4343");
    QCOMPARE(serverBox(a)->currentText(), QString("fallback-two.example.net:43"));
}

void TestFormServers::exclusiveModeAtConstruction()
{
    corvishConfig prefs;
    prefs.load();
    prefs.addUserServer("pinned.example.net:43");
    prefs.setFallbackServer("pinned.example.net");
    prefs.setFallbackExclusive(true);
    QWhoisRequestForm f;
    QCOMPARE(serverBox(f)->currentText(), QString("pinned.example.net:43"));
    QVERIFY(!serverBox(f)->isEnabled());
}

QTEST_MAIN(TestFormServers)
#include "tst_formservers.moc"
