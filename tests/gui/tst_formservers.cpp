#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTextBrowser>
#include <QtTest>

#include <QDir>
#include <QLabel>

#include "config/corvishconfig.h"
#include "core/settings.h"
#include "core/siteaddress.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/rawtextview.h"
#include "support/gobutton.h"
#include "support/serverslists.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// Server boxes of several open forms, user servers and fallback settings.
class TestFormServers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void init()
    {
        QSettings().clear();
        // Every test starts from the shipped list; some break it.
        QFile::remove(ServersLists::path());
        QDir(ServersLists::path()).removeRecursively();
    }

    void typedServerIsStoredRunAndOfferedEverywhere();
    void refillKeepsSelection();
    void fallbackExclusiveMode();
    void exclusiveModeAtConstruction();
    void unlistedFallbackIsAsked_data();
    void unlistedFallbackIsAsked();
    void brokenListLeavesBoxUsable_data();
    void brokenListLeavesBoxUsable();
    void goSaysWhyItCannotBeUsed();
    void sameOrderAsPreferences();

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
    QTRY_VERIFY(goIsBack(a.findChild<QPushButton *>("pb_Go")));

    // Run against it...
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
    QCOMPARE(a.findChild<RawTextView *>("rawTextBrowser")->toPlainText(),
             QString("--- %1 (24 bytes) ---\nanswer from user server\n").arg(typed));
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

// A fallback server the list does not hold is asked at the host and port
// stored, in exclusive mode however it was switched on, also with a broken
// list.
void TestFormServers::unlistedFallbackIsAsked_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("brokenList");
    QTest::newRow("on at construction") << "construction" << false;
    QTest::newRow("switched on while open") << "switch" << false;
    QTest::newRow("fallback changed while on") << "change" << false;
    QTest::newRow("on at construction, broken list") << "construction" << true;
    QTest::newRow("switched on while open, broken list") << "switch" << true;
}

void TestFormServers::unlistedFallbackIsAsked()
{
    QFETCH(QString, how);
    QFETCH(bool, brokenList);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("answer from the fallback\n");
    if (brokenList)
        QVERIFY(ServersLists::write("<corvishconfig><exactservers><server exactname="));
    const QString fallback = server.hostPort(); // 127.0.0.1:port, in no list

    if (how == "construction") {
        Settings::setValue(Settings::Keys::fallbackServer, fallback);
        Settings::setValue(Settings::Keys::fallbackExclusive, true);
    }
    QWhoisRequestForm f;
    corvishConfig prefs; // what the preferences dialog uses
    prefs.load();
    if (how == "switch") {
        prefs.setFallbackServer(fallback);
        prefs.setFallbackExclusive(true);
    } else if (how == "change") {
        prefs.setFallbackExclusive(true);
        prefs.setFallbackServer(fallback);
    }

    QComboBox *box = serverBox(f);
    QCOMPARE(box->currentText(), fallback);
    QVERIFY(!box->isEnabled());
    auto *go = f.findChild<QPushButton *>("pb_Go");
    f.findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QVERIFY(go->isEnabled());
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(go));
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
    // The box names the server: a request to it as named, without a role.
    QCOMPARE(f.findChild<RawTextView *>("rawTextBrowser")->toPlainText(),
             QString("--- %1 (25 bytes) ---\nanswer from the fallback\n").arg(fallback));

    // A refill of the box (a user server added elsewhere) keeps it fixed there.
    prefs.addUserServer("other.example.net:43");
    QCOMPARE(box->currentText(), fallback);
    QVERIFY(!box->isEnabled());
}

// Whatever is wrong with the user's servers list, the box offers automatic
// choice and the preferred servers, and a query can be asked.
void TestFormServers::brokenListLeavesBoxUsable_data()
{
    QTest::addColumn<QByteArray>("contents"); // empty with isDir: a folder in its place
    QTest::addColumn<bool>("isDir");
    QTest::newRow("empty file") << QByteArray("") << false;
    QTest::newRow("truncated") << QByteArray("<?xml version=\"1.0\"?>\n<corvishconfig><exactservers><ser") << false;
    QTest::newRow("binary") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe", 12) << false;
    QTest::newRow("another document") << QByteArray("<html><body>captive portal</body></html>") << false;
    QTest::newRow("a folder in its place") << QByteArray() << true;
}

void TestFormServers::brokenListLeavesBoxUsable()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, isDir);
    if (isDir)
        QVERIFY(QDir().mkpath(ServersLists::path()));
    else
        QVERIFY(ServersLists::write(contents));

    QWhoisRequestForm f;
    QComboBox *box = serverBox(f);
    QVERIFY(box->isEnabled());
    QCOMPARE(box->currentText(), QString("Smart (Automatic)"));
    const QStringList offered = items(box);
    QCOMPARE(offered.first(), QString("Smart (Automatic)"));
    // Second proxy, first proxy, routing service: the build's order reversed.
    const QStringList preferred = preferredServers();
    QVERIFY(!preferred.isEmpty());
    for (int i = 0; i < preferred.size(); ++i)
        QCOMPARE(offered.at(1 + i), corvishConfig::normalizeServer(preferred.at(preferred.size() - 1 - i)));
    f.findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QVERIFY(f.findChild<QPushButton *>("pb_Go")->isEnabled());
    QVERIFY(!f.findChild<QLabel *>("goReasonLabel")->isVisibleTo(&f));
}

// When Go cannot be used and the reason is not plain to see, the form says
// it beside the boxes and in Go's tool tip.
void TestFormServers::goSaysWhyItCannotBeUsed()
{
    QWhoisRequestForm f;
    auto *go = f.findChild<QPushButton *>("pb_Go");
    auto *label = f.findChild<QLabel *>("goReasonLabel");
    f.findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QVERIFY(go->isEnabled());
    QVERIFY(!label->isVisibleTo(&f));

    // The server box emptied by hand.
    serverBox(f)->setEditText("");
    QVERIFY(!go->isEnabled());
    QVERIFY(label->isVisibleTo(&f));
    QVERIFY2(label->text().contains("Smart (Automatic)"), qPrintable(label->text()));
    QCOMPARE(go->toolTip(), label->text());
    serverBox(f)->setEditText("whois.example.net");
    QVERIFY(go->isEnabled());
    QVERIFY(!label->isVisibleTo(&f));

    // Exclusive mode with a fallback setting that names no server.
    corvishConfig prefs;
    prefs.load();
    prefs.setFallbackServer(":4343");
    prefs.setFallbackExclusive(true);
    QVERIFY(!serverBox(f)->isEnabled());
    QVERIFY(!go->isEnabled());
    QVERIFY(label->isVisibleTo(&f));
    QVERIFY2(label->text().contains("Preferences"), qPrintable(label->text()));

    // Turned off: the box is usable again and the reason goes.
    prefs.setFallbackExclusive(false);
    QVERIFY(serverBox(f)->isEnabled());
    serverBox(f)->setCurrentIndex(0);
    QVERIFY(go->isEnabled());
    QVERIFY(!label->isVisibleTo(&f));
    QVERIFY(go->toolTip().isEmpty());

    // An empty query: said in the tool tip only.
    f.findChild<QComboBox *>("queryCombo")->setEditText("");
    QVERIFY(!go->isEnabled());
    QVERIFY(!go->toolTip().isEmpty());
    QVERIFY(!label->isVisibleTo(&f));
    // The window's status bar is not written to.
    QVERIFY(go->statusTip().isEmpty());
}

// The server box and the preferences' fallback box offer one list in one
// order, the preferred servers at its head.
void TestFormServers::sameOrderAsPreferences()
{
    // Listed as user servers, so that the preferences' list holds them too.
    QStringList user{"zzz.example.net:43", "aaa.example.net:43"};
    for (const QString &p : preferredServers())
        user << corvishConfig::normalizeServer(p);
    Settings::setValue(Settings::Keys::userServers, user);
    QWhoisRequestForm f;
    QStringList offered = items(serverBox(f));
    QCOMPARE(offered.takeFirst(), QString("Smart (Automatic)"));

    corvishConfig config;
    config.load();
    QStringList listed;
    config.serversList(listed);
    QCOMPARE(offered, listed);

    const QStringList preferred = preferredServers();
    for (int i = 0; i < preferred.size(); ++i)
        QCOMPARE(offered.at(i), corvishConfig::normalizeServer(preferred.at(preferred.size() - 1 - i)));
    // The rest is sorted: the user server comes right after them.
    QCOMPARE(offered.at(preferred.size()), QString("aaa.example.net:43"));
    QCOMPARE(offered.last(), QString("zzz.example.net:43"));
}

QTEST_MAIN(TestFormServers)
#include "tst_formservers.moc"
