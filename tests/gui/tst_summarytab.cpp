/*
 * Tests the Summary tab of a QWhoisRequestForm. Answers either go straight into the form's
 * whoisAnswer and whoisLog slots, or come from a WhoisFixtureServer through the Go button. The
 * table is then read back with shown() and valueItem(). initTestCase sends every URL the tab would
 * open into the opened list through the UrlLauncher hook; init clears settings and that list
 * before each test, and cleanupTestCase removes the hook. The registry and registrar texts are fed
 * as hops 0 and 1, and the tests check the facts, redaction, source tooltips, reading in another
 * thread, RDAP, highlighting, copying, links, tab choice and when the table is built.
 */
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QThreadPool>
#include <QUrl>
#include <QtTest>

#include "core/settings.h"
#include "engine/recordtext.h"
#include "gui/app/theme.h"
#include "gui/app/urllauncher.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/summarytab.h"
#include "support/gobutton.h"
#include "support/answerevents.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// The Summary tab of a real request form: fed the answers as the engine
// reports them, or asking a loopback server.
class TestSummaryTab : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void whoisRegistryAndRegistrar();
    void longAnswerReadApart_data();
    void longAnswerReadApart();
    void rdapAnswer();
    void rdapRateLimitFromTheLog();
    void highlight_data();
    void highlight();
    void copyAllAndSelection();
    void links_data();
    void links();
    void resetByNewQuery();
    void tabAfterQuery_data();
    void tabAfterQuery();
    void tableBuiltWhenFirstShown_data();
    void tableBuiltWhenFirstShown();

private:
    // label -> values shown under it (a list has its rows under one label)
    static QMap<QString, QStringList> shown(const SummaryTab *tab);
    // Finds the first row whose label is exactly the given one and returns the value cell nth rows
    // below it. A list's later values have empty labels, so nth 1 is the second name server.
    // Returns null if no row has that label.
    static QTableWidgetItem *valueItem(const SummaryTab *tab, const QString &label, int nth = 0);
    static void feed(QWhoisRequestForm &f, const AnswerEvent &e)
    {
        // The slot is called by name in this thread, so the call is direct and the answer has
        // reached the form when feed returns. A failed call is recorded, but the calling test goes
        // on.
        QVERIFY(QMetaObject::invokeMethod(&f, "whoisAnswer", Q_ARG(AnswerEvent, e)));
    }
    static AnswerEvent whois(const QString &server, const QString &query, const QString &text, int hop)
    {
        // The text is given both split into lines and whole. The typed and sent query are the
        // same, as for plain whois; hop gives the order of the answers.
        AnswerEvent e = makeAnswer(server, text.split('\n'), text);
        e.typedQuery = e.sentQuery = query;
        e.hop = hop;
        return e;
    }
    static QByteArray fixture(const QString &path)
    {
        QFile f(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + QStringLiteral("/tests/unit/factdata/") + path);
        // Returns an empty array if the file cannot be read, and callers check for that.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Filled by the UrlLauncher hook and cleared in init, so each test sees only its own opens.
    QList<QUrl> opened;
};

static const QString registry = QStringLiteral(
    "   Domain Name: EXAMPLE.COM\n"
    "   Registrar WHOIS Server: whois.registrar.example\n"
    "   Registrar URL: http://www.registrar.example\n"
    "   Updated Date: 2024-08-14T07:01:34Z\n"
    "   Creation Date: 1995-08-14T04:00:00Z\n"
    "   Registry Expiry Date: 2028-09-13T07:00:00Z\n"
    "   Registrar: Example Registrar, Inc.\n"
    "   Registrar IANA ID: 9999\n"
    "   Registrar Abuse Contact Email: abuse@registrar.example\n"
    "   Domain Status: clientTransferProhibited https://icann.org/epp#clientTransferProhibited\n"
    "   Name Server: A.IANA-SERVERS.NET\n"
    "   Name Server: B.IANA-SERVERS.NET\n"
    "   DNSSEC: signedDelegation\n");

// Fed as hop 1. It adds the registrant facts, and its placeholder name must appear only as
// "redacted".
static const QString registrar = QStringLiteral(
    "Domain Name: EXAMPLE.COM\n"
    "Registrar: Example Registrar, Inc.\n"
    "Registrant Name: REDACTED FOR PRIVACY\n"
    "Registrant Organization: Example Holdings\n"
    "Registrant Country: GB\n");

void TestSummaryTab::initTestCase()
{
    useTestSettings();
    // Records every URL the code under test passes to UrlLauncher and reports success.
    UrlLauncher::setHook([this](const QUrl &url) {
        opened << url;
        return true;
    });
}

void TestSummaryTab::cleanupTestCase()
{
    // An empty function removes the hook, so it no longer captures this once the tests end.
    UrlLauncher::setHook({});
}

void TestSummaryTab::init()
{
    // Clears the settings of earlier tests, such as the tab choice. The timeout is then set again
    // because the clear removed it.
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
    opened.clear();
}

// A row with an empty label continues the last label. Rows ("Name servers", "a…") and ("", "b…")
// give {"Name servers": ["a…", "b…"]}.
QMap<QString, QStringList> TestSummaryTab::shown(const SummaryTab *tab)
{
    QMap<QString, QStringList> out;
    QString label;
    for (int r = 0; r < tab->table()->rowCount(); ++r) {
        if (!tab->table()->item(r, 0)->text().isEmpty())
            label = tab->table()->item(r, 0)->text();
        out[label] << tab->table()->item(r, 1)->text();
    }
    return out;
}

QTableWidgetItem *TestSummaryTab::valueItem(const SummaryTab *tab, const QString &label, int nth)
{
    for (int r = 0; r < tab->table()->rowCount(); ++r) {
        if (tab->table()->item(r, 0)->text() == label)
            return tab->table()->item(r + nth, 1);
    }
    return nullptr;
}

void TestSummaryTab::whoisRegistryAndRegistrar()
{
    QWhoisRequestForm f;
    SummaryTab *tab = f.summary();
    feed(f, whois("whois.registry.example", "example.com", registry, 0));
    feed(f, whois("whois.registrar.example", "example.com", registrar, 1));

    const QMap<QString, QStringList> rows = shown(tab);
    // Registration must be the first row.
    QCOMPARE(tab->table()->item(0, 0)->text(), QString("Registration"));
    QCOMPARE(rows["Registration"], QStringList{"registered"});
    QCOMPARE(rows["Registrar"], QStringList{"Example Registrar, Inc."});
    QCOMPARE(rows["Name servers"], (QStringList{"a.iana-servers.net", "b.iana-servers.net"}));
    // Only the status word is kept, without the URL that follows it in the answer.
    QCOMPARE(rows["Status"], QStringList{"clientTransferProhibited"});
    // "signedDelegation" is shown as "signed".
    QCOMPARE(rows["DNSSEC"], QStringList{"signed"});
    // The expiry date is followed by " (" and a relative time, which depends on today, so only the
    // start is compared.
    QVERIFY2(rows["Expires"].value(0).startsWith("2028-09-13 ("), qPrintable(rows["Expires"].join('|')));
    QCOMPARE(rows["Registrant organization"], QStringList{"Example Holdings"});
    QCOMPARE(rows["Registrant country"], QStringList{"GB"});
    // Redacted: said so, greyed and slanted, never the registry's placeholder.
    QCOMPARE(rows["Registrant name"], QStringList{"redacted"});
    QTableWidgetItem *redacted = valueItem(tab, "Registrant name");
    QVERIFY(redacted->font().italic());
    QCOMPARE(redacted->foreground().color(), Theme::current().muted);
    for (const QStringList &values : rows)
        for (const QString &v : values)
            QVERIFY2(!v.contains("REDACTED FOR PRIVACY", Qt::CaseInsensitive), qPrintable(v));

    // Where each fact was read, on hover.
    const QString tip = valueItem(tab, "Registrar")->toolTip();
    QVERIFY2(tip.contains("Server: whois.registry.example"), qPrintable(tip));
    QVERIFY(tip.contains("Protocol: whois"));
    QVERIFY(tip.contains("Role: registry"));
    QVERIFY2(tip.contains("Line 7: Registrar: Example Registrar, Inc."), qPrintable(tip));
    // The organization appears only in hop 1, so its tooltip names the registrar's server and
    // role.
    const QString holderTip = valueItem(tab, "Registrant organization")->toolTip();
    QVERIFY2(holderTip.contains("whois.registrar.example") && holderTip.contains("Role: registrar"), qPrintable(holderTip));
}

void TestSummaryTab::longAnswerReadApart_data()
{
    QTest::addColumn<bool>("clearedMeanwhile");
    QTest::newRow("facts of both, in the order the answers came") << false;
    QTest::newRow("a new request drops what is being read") << true;
}

// A long answer is read in another thread: the window goes on, and the
// answer after it waits for it, so the facts are those of reading them in
// order.
void TestSummaryTab::longAnswerReadApart()
{
    QFETCH(bool, clearedMeanwhile);
    QString longRegistry = registry;
    // "<=" makes the text strictly longer than ReadApartChars. Each added line carries the current
    // size, so no two lines are alike.
    while (longRegistry.size() <= SummaryTab::ReadApartChars)
        longRegistry += QStringLiteral("   remarks: a long registry answer, line %1\n").arg(longRegistry.size());
    QWhoisRequestForm f;
    SummaryTab *tab = f.summary();
    feed(f, whois("whois.registry.example", "example.com", longRegistry, 0));
    feed(f, whois("whois.registrar.example", "example.com", registrar, 1));
    // Checked just after both feeds: the long answer is still being read, and the registrar's
    // facts are held back behind it.
    QVERIFY(tab->isReading());
    QVERIFY(!shown(tab).contains("Registrant organization")); // the registrar's waits
    if (clearedMeanwhile) {
        // Clearing stops the reading at once. The code then waits for the thread pool to empty and
        // processes events, so any result the worker posts is delivered. The table must still be
        // empty afterwards, meaning a late result is dropped.
        f.clearAnswer();
        QVERIFY(!tab->isReading());
        QTest::qWait(200);
        QTRY_VERIFY_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount() == 0, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(tab->table()->rowCount(), 0);
        return;
    }
    // Without a clear, the result must match reading both answers in order: registry facts with
    // their line-7 source, then the registrar's.
    QTRY_VERIFY_WITH_TIMEOUT(!tab->isReading(), 10000);
    const QMap<QString, QStringList> rows = shown(tab);
    QCOMPARE(rows["Registration"], QStringList{"registered"});
    QCOMPARE(rows["Registrar"], QStringList{"Example Registrar, Inc."});
    QCOMPARE(rows["Name servers"], (QStringList{"a.iana-servers.net", "b.iana-servers.net"}));
    QCOMPARE(rows["Registrant organization"], QStringList{"Example Holdings"});
    const QString tip = valueItem(tab, "Registrar")->toolTip();
    QVERIFY2(tip.contains("Server: whois.registry.example") && tip.contains("Line 7: Registrar: Example Registrar, Inc."),
             qPrintable(tip));
    QVERIFY(valueItem(tab, "Registrant organization")->toolTip().contains("Role: registrar"));
}

void TestSummaryTab::rdapAnswer()
{
    // Checked right away, so a missing fixture fails here and not as absent rows later.
    const QByteArray json = fixture("rdap/domain-registry.json");
    QVERIFY(!json.isEmpty());
    QWhoisRequestForm f;
    // Given as RDAP, with the JSON as the data to read and the text as what is displayed. The sent
    // query is the request URL.
    AnswerEvent e = makeAnswer("rdap.registry.example", {}, QString::fromUtf8(json), AnswerEvent::Rdap);
    e.json = json;
    e.role = AnswerEvent::Registry;
    e.typedQuery = "example.com";
    e.sentQuery = "https://rdap.registry.example/domain/example.com";
    feed(f, e);

    const QMap<QString, QStringList> rows = shown(f.summary());
    QCOMPARE(rows["Registration"], QStringList{"registered"});
    QVERIFY2(rows.contains("Domain") && rows.contains("Status") && rows.contains("Name servers"),
             qPrintable(rows.keys().join(", ")));
    QVERIFY(rows["Status"].contains("clientTransferProhibited"));
    // Name servers are lower-cased whatever case the JSON uses.
    for (const QString &ns : rows["Name servers"])
        QCOMPARE(ns, ns.toLower());
    const QString tip = valueItem(f.summary(), "Domain")->toolTip();
    // For RDAP the tooltip names the request URL and the protocol.
    QVERIFY2(tip.contains("URL: https://rdap.registry.example/domain/example.com") && tip.contains("Protocol: rdap"),
             qPrintable(tip));
}

void TestSummaryTab::rdapRateLimitFromTheLog()
{
    // A 429 after which RDAP gave up reaches the window only as a log line.
    QWhoisRequestForm f;
    // The failure detail, server, query and status "429" are set on the event, and the summary
    // shows "rate limited" as the registration.
    LogEvent e(LogEvent::RdapFailed);
    e.withDetail("rate limited (429)")
        .withServer("rdap.registry.example")
        .withQuery("https://rdap.registry.example/domain/example.com")
        .withExtra("429");
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisLog", Q_ARG(LogEvent, e)));
    QCOMPARE(shown(f.summary())["Registration"], QStringList{"rate limited"});
    // Other log lines change nothing.
    QVERIFY(QMetaObject::invokeMethod(&f, "whoisLog", Q_ARG(LogEvent, LogEvent(LogEvent::ReferralFound).withDetail("x"))));
    QCOMPARE(shown(f.summary())["Registration"], QStringList{"rate limited"});
}

void TestSummaryTab::highlight_data()
{
    QTest::addColumn<int>("expiresInDays");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("expiryHighlighted");
    QTest::addColumn<bool>("statusHighlighted");
    // Worked limits: expiry in 30 days or fewer is highlighted, 31 is not, and a past date is.
    // pendingDelete and "redemption period" highlight the status; clientHold and ok do not.
    QTest::newRow("expires in 10 days") << 10 << "ok" << true << false;
    QTest::newRow("expires in 30 days") << 30 << "ok" << true << false;
    QTest::newRow("expires in 31 days") << 31 << "ok" << false << false;
    QTest::newRow("expires in 200 days") << 200 << "ok" << false << false;
    QTest::newRow("expired 5 days ago") << -5 << "ok" << true << false;
    QTest::newRow("pendingDelete") << 200 << "pendingDelete https://icann.org/epp#pendingDelete" << false << true;
    QTest::newRow("redemption period in words") << 200 << "redemption period" << false << true;
    QTest::newRow("clientHold") << 200 << "clientHold" << false << false;
}

void TestSummaryTab::highlight()
{
    QFETCH(int, expiresInDays);
    QFETCH(QString, status);
    QFETCH(bool, expiryHighlighted);
    QFETCH(bool, statusHighlighted);
    QWhoisRequestForm f;
    const QDate today(2026, 12, 17);
    // Fixes "today", so the expiry distance depends only on expiresInDays.
    f.summary()->setToday(today);
    const QString text = QStringLiteral("Domain Name: EXAMPLE.COM\nRegistrar: Example Registrar, Inc.\n"
                                        "Registry Expiry Date: %1T07:00:00Z\nDomain Status: %2\n")
                             .arg(today.addDays(expiresInDays).toString(Qt::ISODate), status);
    feed(f, whois("whois.registry.example", "example.com", text, 0));

    const Theme::Colors &set = Theme::current();
    QTableWidgetItem *expires = valueItem(f.summary(), "Expires");
    QTableWidgetItem *state = valueItem(f.summary(), "Status");
    QTableWidgetItem *registrarItem = valueItem(f.summary(), "Registrar");
    QVERIFY(expires && state && registrarItem);
    // Compared as booleans, so one line covers both highlighted and plain rows.
    QCOMPARE(expires->background().color() == set.attention, expiryHighlighted);
    QCOMPARE(state->background().color() == set.attention, statusHighlighted);
    // Registrar is never highlighted, which shows the colour is set only on the cells that warrant
    // it.
    QVERIFY(registrarItem->background().color() != set.attention);
    if (expiryHighlighted)
        QCOMPARE(expires->foreground().color(), set.attentionText);
    // Readable in both sets.
    for (bool dark : {false, true})
        QVERIFY(Theme::contrastRatio(Theme::colors(dark).attention, Theme::colors(dark).attentionText) >= 4.5);
    for (bool dark : {false, true})
        QVERIFY(Theme::contrastRatio(Theme::colors(dark).view, Theme::colors(dark).muted) >= 4.5);
}

void TestSummaryTab::copyAllAndSelection()
{
    QWhoisRequestForm f;
    const QDate today(2026, 12, 17);
    f.summary()->setToday(today);
    feed(f, whois("whois.registry.example", "example.com", registry, 0));
    feed(f, whois("whois.registrar.example", "example.com", registrar, 1));

    // Cleared first, so text left on the clipboard cannot pass the comparison.
    QApplication::clipboard()->clear();
    auto *copyAll = f.summary()->findChild<QPushButton *>("copyAllButton");
    QVERIFY(copyAll && copyAll->isEnabled());
    QTest::mouseClick(copyAll, Qt::LeftButton);
    const QString all = QApplication::clipboard()->text();
    // Copy All must give exactly the summary lines for this record and today, one per line, with a
    // final newline.
    QCOMPARE(all, facts::summaryLines(f.summary()->record(), today).join('\n') + '\n');
    // Aligned: every value starts in the same column.
    const QStringList lines = all.split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.size() > 10);
    // "Registration: " is 14 characters, so column is 14 and every label is padded to that width.
    // A list's later values get 14 spaces and no label.
    QCOMPARE(lines.first().left(14), QString("Registration: "));
    const int column = lines.first().indexOf("registered");
    QVERIFY(lines.contains(QString("Registrar:").leftJustified(column) + "Example Registrar, Inc."));
    QVERIFY(lines.contains(QString(column, ' ') + "b.iana-servers.net"));
    // With today fixed, the expiry reads "in 1 year 8 months".
    QVERIFY(lines.contains(QString("Expires:").leftJustified(column) + "2028-09-13 (in 1 year 8 months)"));
    QVERIFY(lines.contains(QString("Registrant name:").leftJustified(column) + "redacted"));

    // Ctrl+C on the selection: the values chosen, a row per line.
    QTableWidget *table = f.summary()->table();
    table->clearSelection();
    valueItem(f.summary(), "Registrar")->setSelected(true);
    valueItem(f.summary(), "Name servers", 1)->setSelected(true);
    table->setFocus();
    // Ctrl+C copies only the selected values, in row order, with no labels.
    QTest::keySequence(table, QKeySequence::Copy);
    QCOMPARE(QApplication::clipboard()->text(), QString("Example Registrar, Inc.\nb.iana-servers.net"));
    // The window's Copy reaches the table too.
    QApplication::clipboard()->clear();
    table->clearSelection();
    valueItem(f.summary(), "DNSSEC")->setSelected(true);
    // The window's Copy goes to the focused widget. The form is shown on the Summary tab and made
    // active, and the test waits for focus to reach the table, because focus changes arrive
    // through events.
    f.show();
    f.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(QWhoisRequestForm::SummaryTabIndex);
    table->setFocus();
    QApplication::setActiveWindow(&f);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(table));
    f.copyHandler();
    QCOMPARE(QApplication::clipboard()->text(), QString("signed"));
}

void TestSummaryTab::links_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("link"); // empty: not a link
    // Only a mailto: from an e-mail or an https URL becomes a link. Text with no scheme,
    // javascript: and file: do not, so activating them opens nothing and they are not underlined.
    QTest::newRow("abuse e-mail") << "Registrar Abuse Contact Email: abuse@registrar.example"
                                  << "Registrar abuse e-mail" << "mailto:abuse@registrar.example";
    QTest::newRow("https") << "Registrar URL: https://www.registrar.example/whois" << "Registrar URL"
                           << "https://www.registrar.example/whois";
    QTest::newRow("no scheme") << "Registrar URL: www.registrar.example" << "Registrar URL" << "";
    QTest::newRow("javascript") << "Registrar URL: javascript:alert(1)" << "Registrar URL" << "";
    QTest::newRow("file") << "Registrar URL: file:///etc/passwd" << "Registrar URL" << "";
}

void TestSummaryTab::links()
{
    QFETCH(QString, line);
    QFETCH(QString, label);
    QFETCH(QString, link);
    QWhoisRequestForm f;
    feed(f, whois("whois.registry.example", "example.com", "Domain Name: EXAMPLE.COM\n" + line + '\n', 0));
    QTableWidgetItem *item = valueItem(f.summary(), label);
    QVERIFY2(item, qPrintable(shown(f.summary()).keys().join(", ")));
    // Emitting itemActivated acts as the user activating the cell.
    emit f.summary()->table()->itemActivated(item);
    if (link.isEmpty()) {
        QVERIFY(opened.isEmpty());
        QVERIFY(!item->font().underline());
    } else {
        // The e-mail address is opened as a mailto: URL.
        QCOMPARE(opened, QList<QUrl>{QUrl(link)});
        QVERIFY(item->font().underline());
        QCOMPARE(item->foreground().color(), Theme::current().link);
    }
}

void TestSummaryTab::resetByNewQuery()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setAnswer("example.com", registry.toUtf8());
    server.setAnswer("other.com", "Domain Name: OTHER.COM\nRegistrar: Other Registrar\n");
    QWhoisRequestForm f;
    auto *query = f.findChild<QComboBox *>("queryCombo");
    auto *serverBox = f.findChild<QComboBox *>("serverCombo");
    auto *go = f.findChild<QPushButton *>("pb_Go");
    // The server combo takes the fixture's host and port, so the request goes there directly.
    serverBox->setEditText(server.hostPort());
    query->setEditText("example.com");
    QTest::mouseClick(go, Qt::LeftButton);
    // goIsBack means the request has ended.
    QTRY_VERIFY(goIsBack(go));
    QCOMPARE(shown(f.summary())["Registrar"], QStringList{"Example Registrar, Inc."});
    const QString tip = valueItem(f.summary(), "Registrar")->toolTip();
    QVERIFY2(tip.contains("Server: " + server.hostPort()), qPrintable(tip));

    query->setEditText("other.com");
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(go));
    const QMap<QString, QStringList> rows = shown(f.summary());
    QCOMPARE(rows["Registrar"], QStringList{"Other Registrar"});
    // The second answer replaces the first whole: other.com gives no name servers, so none of
    // example.com's remain.
    QVERIFY(!rows.contains("Name servers"));
    QCOMPARE(f.summary()->record().query, QString("other.com"));

    f.clearAnswer();
    // Clearing the answer also empties the table.
    QCOMPARE(f.summary()->table()->rowCount(), 0);
}

void TestSummaryTab::tabAfterQuery_data()
{
    QTest::addColumn<int>("setting");
    QTest::addColumn<bool>("facts");   // the answer gives facts
    QTest::addColumn<int>("expected"); // tab index after the query
    using S = Settings::TabAfterQuery;
    const int summary = QWhoisRequestForm::SummaryTabIndex, whoisTab = QWhoisRequestForm::WhoisTab,
              raw = QWhoisRequestForm::RawTab;
    // Automatic picks Summary only when the answer gave facts. The Summary setting forces it even
    // without facts, Whois forces the answer tab, and Last used keeps Raw, which the test selects
    // before the query.
    QTest::newRow("automatic, facts") << int(S::TabAutomatic) << true << summary;
    QTest::newRow("automatic, no facts") << int(S::TabAutomatic) << false << whoisTab;
    QTest::newRow("summary, no facts") << int(S::TabSummary) << false << summary;
    QTest::newRow("whois, facts") << int(S::TabWhois) << true << whoisTab;
    QTest::newRow("last used, facts") << int(S::TabLastUsed) << true << raw;
}

void TestSummaryTab::tabAfterQuery()
{
    QFETCH(int, setting);
    QFETCH(bool, facts);
    QFETCH(int, expected);
    Settings::setValue(Settings::Keys::tabAfterQuery, setting);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    // The text without facts has no fields to read.
    server.setDefaultAnswer(facts ? registry.toUtf8() : QByteArray("Some text about nothing in particular.\n"));
    QWhoisRequestForm f;
    auto *tabs = f.findChild<QTabWidget *>("tabWidget");
    QCOMPARE(tabs->tabText(QWhoisRequestForm::SummaryTabIndex), QString("Summary"));
    // Selecting Raw first gives "last used" a tab that differs from both other choices.
    tabs->setCurrentIndex(QWhoisRequestForm::RawTab); // the tab last used
    auto *go = f.findChild<QPushButton *>("pb_Go");
    f.findChild<QComboBox *>("serverCombo")->setEditText(server.hostPort());
    f.findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(go));
    QCOMPARE(f.summary()->hasFacts(), facts);
    QCOMPARE(tabs->currentIndex(), expected);
}

// The test functions defined below are members declared in the class, so defining them after
// QTEST_MAIN still works.
QTEST_MAIN(TestSummaryTab)
#include "tst_summarytab.moc"

void TestSummaryTab::tableBuiltWhenFirstShown_data()
{
    QTest::addColumn<bool>("answerFirst");
    QTest::newRow("answer before the tab is shown") << true;
    QTest::newRow("tab shown before the answer") << false;
}

// A window starts on the answer tab; the summary's table is built when its
// tab first shows, with the facts of the answers that came before.
void TestSummaryTab::tableBuiltWhenFirstShown()
{
    QFETCH(bool, answerFirst);
    // Keeping the answer tab after a query stops a fed answer from switching to Summary and
    // building the table early.
    Settings::setValue(Settings::Keys::tabAfterQuery, int(Settings::TabWhois));
    QWhoisRequestForm f;
    f.resize(700, 500);
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    SummaryTab *tab = f.summary();
    // No table exists until the Summary tab is first shown.
    QVERIFY(!tab->builtTable());
    auto *copyAll = tab->findChild<QPushButton *>("copyAllButton");
    QVERIFY(copyAll);
    // Copy All starts disabled with no facts. It becomes enabled once an answer arrives, even
    // before the table is built.
    QVERIFY(!copyAll->isEnabled());

    auto *tabs = f.findChild<QTabWidget *>("tabWidget");
    if (answerFirst) {
        feed(f, whois("whois.registrar.example", "example.com", registrar, 1));
        QVERIFY(!tab->builtTable());
        QVERIFY(copyAll->isEnabled());
    }
    tabs->setCurrentIndex(QWhoisRequestForm::SummaryTabIndex);
    // Switching to the tab builds the table at once, with an accessible name and the facts already
    // received.
    QTableWidget *table = tab->builtTable();
    QVERIFY(table);
    QVERIFY(table->isVisible());
    QVERIFY(!table->accessibleName().isEmpty());
    if (!answerFirst) {
        // Built empty when no answer came first; an answer fed afterwards fills it.
        QCOMPARE(table->rowCount(), 0);
        feed(f, whois("whois.registrar.example", "example.com", registrar, 1));
    }
    QCOMPARE(shown(tab)["Registrar"], QStringList{"Example Registrar, Inc."});
    QVERIFY(copyAll->isEnabled());

    // Placed above the button, and before it in the tab order too.
    f.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    copyAll->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(copyAll));
    QTest::keyClick(copyAll, Qt::Key_Backtab);
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(table));
}
