// The cache of answers in the window: a repeated query says it came from the
// cache and asks no server, Refresh asks anew; the preferences' cache
// settings, size and Clear Cache.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextBrowser>
#include <QtTest>

#include "core/settings.h"
#include "engine/answercache.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/prefs/whoispreferencesdialog.h"
#include "support/gobutton.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// The fixture server starts once for the whole run and its counts are never reset. The connection
// numbers in repeatedQueryAndRefresh hold only because no other test function here contacts it.
class TestCachedAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void repeatedQueryAndRefresh();
    void preferences();
    void ageInTheHeading_data();
    void ageInTheHeading();

private:
    // Fills both editable combos, clicks Go, then waits for two things in turn: Go coming back and
    // no answer pending. The answer browser's text is final only after that, so every caller reads
    // it after ask returns.
    static void ask(QWhoisRequestForm &f, const QString &server, const QString &query)
    {
        auto *go = f.findChild<QPushButton *>("pb_Go");
        f.findChild<QComboBox *>("serverCombo")->setEditText(server);
        f.findChild<QComboBox *>("queryCombo")->setEditText(query);
        QTest::mouseClick(go, Qt::LeftButton);
        QTRY_VERIFY(goIsBack(go));
        QTRY_VERIFY(!f.answerPending());
    }
    static QString answerText(QWhoisRequestForm &f)
    {
        return f.findChild<QTextBrowser *>("answerTextBrowser")->toPlainText();
    }
    WhoisFixtureServer server;
};

void TestCachedAnswer::initTestCase()
{
    useTestSettings();
    // Removed so the run does not depend on whether the calling environment sets it.
    qunsetenv("TALLOWMERE_ANSWER_CACHE");
    QVERIFY(server.start());
    server.setAnswer("cached.example", "Domain Name: CACHED.EXAMPLE\r\nRegistrar: Example Registrar\r\n");
}

void TestCachedAnswer::init()
{
    // Runs before each test. Cleared settings give the defaults that preferences expects (cache
    // on, 60 in the time field). Removing the cache folder makes the first query of
    // repeatedQueryAndRefresh reach the server.
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
    QDir(AnswerCache::defaultFolder()).removeRecursively();
}

void TestCachedAnswer::repeatedQueryAndRefresh()
{
    QWhoisRequestForm f;
    auto *refresh = f.findChild<QPushButton *>("refreshButton");
    QVERIFY(refresh);
    const QString hostPort = server.hostPort();

    ask(f, hostPort, "cached.example");
    // First query: one connection, a plain answer, and no Refresh button.
    QCOMPARE(server.connections(), 1);
    QVERIFY(!answerText(f).contains("from the cache"));
    QVERIFY(refresh->isHidden());

    // The same query again: no connection, said above the answer, Refresh offered.
    ask(f, hostPort, "cached.example");
    QCOMPARE(server.connections(), 1);
    const QString text = answerText(f);
    QVERIFY2(text.contains("(from the cache, less than a minute old)"), qPrintable(text));
    QVERIFY(text.contains("Registrar: Example Registrar"));
    QVERIFY(!refresh->isHidden());

    // Refresh asks the server again, even with other text in the boxes.
    f.findChild<QComboBox *>("queryCombo")->setEditText("other.example");
    QTest::mouseClick(refresh, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(f.findChild<QPushButton *>("pb_Go")));
    QTRY_VERIFY(!f.answerPending());
    QCOMPARE(server.connections(), 2);
    QCOMPARE(server.queries().last(), QByteArray("cached.example"));
    QVERIFY(!answerText(f).contains("from the cache"));
    QVERIFY(answerText(f).contains("CACHED.EXAMPLE"));
    QVERIFY(refresh->isHidden());
}

void TestCachedAnswer::ageInTheHeading_data()
{
    // Ages count in whole minutes and never switch to hours: 90 seconds gives 1 minute and 3600
    // gives 60 minutes. An entry dated 30 seconds in the future reads like a fresh one.
    QTest::addColumn<int>("secondsOld");
    QTest::addColumn<QString>("note");
    QTest::newRow("just stored") << 5 << " (from the cache, less than a minute old)";
    QTest::newRow("one minute") << 90 << " (from the cache, 1 minute old)";
    QTest::newRow("an hour") << 3600 << " (from the cache, 60 minutes old)";
    QTest::newRow("clock behind the entry") << -30 << " (from the cache, less than a minute old)";
}

void TestCachedAnswer::ageInTheHeading()
{
    QFETCH(int, secondsOld);
    QFETCH(QString, note);
    AnswerEvent event;
    // An event not marked as coming from the cache gets no note at all.
    QCOMPARE(QWhoisRequestForm::cacheNote(event), QString());
    event.fromCache = true;
    event.storedAt = QDateTime::currentDateTimeUtc().addSecs(-secondsOld);
    QCOMPARE(QWhoisRequestForm::cacheNote(event), note);
}

void TestCachedAnswer::preferences()
{
    // Something in the cache to show and clear.
    AnswerCache::Entry entry;
    // One entry with a 3000-byte body, stored for 3600 seconds under a whois key on port 43; the
    // dialog then reports 4 KiB in use for it.
    entry.body = QByteArray(3000, 'x');
    QString error;
    QVERIFY(AnswerCache().store({AnswerCache::Protocol::Whois, "h.example", 43, "q"}, entry, 3600, &error));

    whoisPreferencesDialog d;
    auto *enabled = d.findChild<QCheckBox *>("cacheCheckBox");
    auto *ttl = d.findChild<QSpinBox *>("cacheTtlSpinBox");
    auto *size = d.findChild<QLabel *>("cacheSizeLabel");
    auto *clear = d.findChild<QPushButton *>("pbClearCache");
    QVERIFY(enabled && ttl && size && clear);
    QVERIFY(enabled->isChecked());
    // The time field is in minutes while the setting is in seconds: the 15 typed below is stored
    // as 15 * 60 = 900.
    QCOMPARE(ttl->value(), 60);
    QCOMPARE(size->text(), QString("4 KiB in use"));
    QVERIFY(clear->isEnabled());

    QTest::mouseClick(clear, Qt::LeftButton);
    // Clear Cache empties the store, updates the label and disables itself, since nothing is left
    // to clear.
    QCOMPARE(AnswerCache().totalBytes(), 0);
    QCOMPARE(size->text(), QString("0 KiB in use"));
    QVERIFY(!clear->isEnabled());

    // Unchecking the cache greys out the time field, yet a value set while it was enabled still
    // reaches the settings when OK is pressed with the cache off.
    enabled->setChecked(false);
    QVERIFY(!ttl->isEnabled());
    enabled->setChecked(true);
    ttl->setValue(15);
    enabled->setChecked(false);
    d.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok)->click();
    QCOMPARE(Settings::value(Settings::Keys::cacheEnabled), false);
    QCOMPARE(Settings::value(Settings::Keys::cacheTtl), 15 * 60);
}

QTEST_MAIN(TestCachedAnswer)
#include "tst_cachedanswer.moc"
