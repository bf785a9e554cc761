// Go in the request form also fills the Synopsis tab (DNS in a namespace,
// whois and routing services on loopback).

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QtTest>

#include <QTableWidget>

#include "engine/recordtext.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/summarytab.h"
#include "support/gobutton.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "gui/synopsis/funtextbrowser.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

// Each slot starts its own fixture servers and its own form, so only the settings from
// initTestCase carry from one test to the next.
class tst_SynopsisForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        // initTestCase runs once before every slot, so this timeout holds for each request the
        // tests below make.
        QSettings().setValue(QStringLiteral("general/timeout"), 3000);
    }

    void goFillsSynopsisTab()
    {
        RoutingFixtureServer routing;
        QVERIFY(routing.start());
        // Any address asked of the routing fixture gets this reply, and 64500 is its origin AS.
        routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks", "Springfield",
                                                            "Nowhere", "ZZ", "12.500000", "-45.250000"));
        // Set before Go is clicked, so that the look-ups Go starts reach the fixture and not a
        // real routing service.
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        WhoisFixtureServer whois;
        QVERIFY(whois.start());
        // Any query sent to the WHOIS fixture gets this one-line answer.
        whois.setDefaultAnswer("domain: one.example.test\n");

        QWhoisRequestForm form;
        auto *query = form.findChild<QComboBox *>(QStringLiteral("queryCombo"));
        auto *server = form.findChild<QComboBox *>(QStringLiteral("serverCombo"));
        auto *go = form.findChild<QPushButton *>(QStringLiteral("pb_Go"));
        auto *synopsis = form.findChild<TlwSynopsisWidget *>(QStringLiteral("synopsisGenerator"));
        // Checked together so that a renamed widget fails here, not as a null pointer further
        // down.
        QVERIFY(query && server && go && synopsis);
        auto *browser = synopsis->findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"));

        server->setEditText(whois.hostPort());
        // The query is a URL, yet the sentence checked below names one.example.test, so the host
        // part of the URL is what gets looked up.
        query->setEditText(QStringLiteral("http://one.example.test/index.html"));
        QVERIFY(go->isEnabled());
        go->click();

        // The form is never shown, so isVisible would stay false; isVisibleTo only asks whether
        // the browser is visible relative to the synopsis widget. The wait allows up to 10000 ms.
        QTRY_VERIFY_WITH_TIMEOUT(browser->isVisibleTo(synopsis), 10000);
        const QString text = browser->toPlainText();
        for (const char *title : {"DNS", "ROUTING", "LOCATION", "INTERCEPT"})
            QVERIFY2(text.contains(QLatin1String(title)), title);
        QVERIFY(text.contains(QStringLiteral("One DNS address record was found for the hostname one.example.test (192.0.2.20).")));
        // One address was looked up, so the routing fixture must have been asked exactly once.
        QCOMPARE(routing.requestCount(), 1);
    }

    // The routing answer's origin AS of an address query reaches the
    // Summary tab with the routing service as its source, whether the
    // synopsis ends before or after the request; a host name's does not.
    void originAsInSummary_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("routingDelay");
        QTest::addColumn<int>("whoisDelay");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("answerKey"); // a fact of the WHOIS answer
        QTest::addColumn<bool>("synopsisFirst");
        QTest::addColumn<QStringList>("originAs");

        // The inetnum and netname lines give the answer a NetworkName fact, which is the answerKey
        // of both address rows.
        const QByteArray network = "inetnum: 192.0.2.0 - 192.0.2.255\nnetname: EXAMPLE-NET\n";
        QTest::newRow("address, synopsis ends first")
            << "192.0.2.99" << 0 << 1500 << network << int(facts::Key::NetworkName) << true << QStringList{"AS64500"};
        QTest::newRow("address, request ends first")
            << "192.0.2.99" << 1500 << 0 << network << int(facts::Key::NetworkName) << false << QStringList{"AS64500"};
        QTest::newRow("host name") << "one.example.test" << 0 << 0 << QByteArray("domain: one.example.test\n")
                                   << int(facts::Key::Domain) << true << QStringList();
    }

    void originAsInSummary()
    {
        QFETCH(QString, query);
        QFETCH(int, routingDelay);
        QFETCH(int, whoisDelay);
        QFETCH(QByteArray, answer);
        QFETCH(int, answerKey);
        // The data column holds an int, which is turned back into a key here.
        const facts::Key key = facts::Key(answerKey);
        QFETCH(bool, synopsisFirst);
        QFETCH(QStringList, originAs);

        RoutingFixtureServer routing;
        QVERIFY(routing.start());
        // Only the prefix, AS and name are given, which is all this test reads.
        routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks"));
        // The two delays decide which finishes first, the routing look-up or the WHOIS request.
        routing.setDelay(routingDelay);
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        WhoisFixtureServer whois;
        QVERIFY(whois.start());
        whois.setDefaultAnswer(answer);
        whois.setDelay(whoisDelay);

        QWhoisRequestForm form;
        auto *synopsis = form.findChild<TlwSynopsisWidget *>(QStringLiteral("synopsisGenerator"));
        auto *browser = synopsis->findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"));
        SummaryTab *summary = form.summary();
        bool answerBeforeSynopsis = false;
        // The watcher is the context of the connection below, so the connection goes away with it
        // before the locals captured by reference do.
        QObject watcher;
        connect(synopsis, &TlwSynopsisWidget::originAsFound, &watcher,
                [&] { answerBeforeSynopsis = !summary->record().facts(key).isEmpty(); });

        form.findChild<QComboBox *>(QStringLiteral("serverCombo"))->setEditText(whois.hostPort());
        form.findChild<QComboBox *>(QStringLiteral("queryCombo"))->setEditText(query);
        form.findChild<QPushButton *>(QStringLiteral("pb_Go"))->click();

        // Waits for both the synopsis and the WHOIS fact, so both have arrived whichever of the
        // two came first.
        QTRY_VERIFY_WITH_TIMEOUT(browser->isVisibleTo(synopsis) && !summary->record().facts(key).isEmpty(), 15000);
        // The synopsis shows AS 64500 for every row, the host name included; only the Summary tab
        // treats a host name differently.
        QVERIFY(browser->toPlainText().contains(QStringLiteral("64500")));
        // Runs pending events once more before the summary's record is read.
        QCoreApplication::processEvents();

        QStringList shown;
        // Every OriginAs fact must name the routing fixture as its server and routing as its
        // protocol.
        for (const facts::Fact &f : summary->record().facts(facts::Key::OriginAs)) {
            shown << f.value;
            QCOMPARE(f.source.server, routing.hostPort());
            QCOMPARE(f.source.protocol, QStringLiteral("routing"));
        }
        // The reply carries 64500, but the summary holds AS64500.
        QCOMPARE(shown, originAs);
        if (!originAs.isEmpty())
            QCOMPARE(answerBeforeSynopsis, !synopsisFirst);

        // The tab's row, with the routing service in its tip.
        QTableWidget *table = summary->table();
        int row = -1;
        for (int r = 0; r < table->rowCount(); ++r) {
            // The row whose label column matches the OriginAs label. If several match, the last
            // one wins.
            if (table->item(r, 0)->text() == facts::keyLabel(facts::Key::OriginAs))
                row = r;
        }
        // The row is present exactly when an origin AS is expected.
        QCOMPARE(row >= 0, !originAs.isEmpty());
        if (row >= 0) {
            // The value cell shows the first origin AS, and its tooltip names the routing fixture
            // and the protocol.
            QCOMPARE(table->item(row, 1)->text(), originAs.first());
            const QString tip = table->item(row, 1)->toolTip();
            QVERIFY2(tip.contains(QStringLiteral("Server: ") + routing.hostPort()), qPrintable(tip));
            QVERIFY2(tip.contains(QStringLiteral("Protocol: routing")), qPrintable(tip));
        }
    }

    // An address whose domain has no mail server: the tab and the log say so,
    // no modal box ever opens, and the next key goes to the query box.
    void noServerSaidInPlace_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("message");

        QTest::newRow("address without MX, SRV and A")
            << "dave@nomail.example.test" << "There is currently no mail server associated\nwith dave@nomail.example.test";
        QTest::newRow("mailto without MX and A")
            << "mailto:dave@nomail.example.test"
            << "There is currently no mail server associated\nwith mailto:dave@nomail.example.test";
        QTest::newRow("sip without SRV and A")
            << "sip:dave@nomail.example.test" << "There is currently no server associated\nwith sip:dave@nomail.example.test";
    }

    void noServerSaidInPlace()
    {
        QFETCH(QString, typed);
        QFETCH(QString, message);

        WhoisFixtureServer whois;
        QVERIFY(whois.start());
        // Any query sent to the WHOIS fixture gets this answer.
        whois.setDefaultAnswer("domain: nomail.example.test\n");
        QWhoisRequestForm form;
        form.show();
        // The window must be exposed so that the line edit can take keyboard focus for the key
        // press at the end.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto *query = form.findChild<QComboBox *>(QStringLiteral("queryCombo"));
        auto *server = form.findChild<QComboBox *>(QStringLiteral("serverCombo"));
        auto *go = form.findChild<QPushButton *>(QStringLiteral("pb_Go"));
        auto *log = form.findChild<QTextBrowser *>(QStringLiteral("logTextBrowser"));
        auto *synopsis = form.findChild<TlwSynopsisWidget *>(QStringLiteral("synopsisGenerator"));
        auto *label = synopsis->findChild<QLabel *>(QStringLiteral("TempSynopsisLabel"));
        QVERIFY(query && server && go && log && label);

        QStringList modal;
        QTimer watch;
        watch.setInterval(5);
        // Every 5 ms the class of any open modal widget is recorded and the widget is closed, so a
        // modal box cannot block the test and is reported below.
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                modal << QString::fromLatin1(w->metaObject()->className());
                w->close();
            }
        });
        watch.start();

        server->setEditText(whois.hostPort());
        query->setEditText(typed);
        // The focus is placed before Go, so the key press at the end shows whether it is still
        // there after the look-ups.
        query->lineEdit()->setFocus();
        QVERIFY(go->isEnabled());
        go->click();
        // The look-ups run in the background: Go has returned already.
        QVERIFY(synopsis->lookupRunning());
        // Waits first for the look-ups to finish, then for goIsBack to hold for the button.
        QTRY_VERIFY_WITH_TIMEOUT(!synopsis->lookupRunning(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(goIsBack(go), 10000);
        watch.stop();
        // Any modal class recorded during the run fails the test, and the names are listed in the
        // message.
        QVERIFY2(modal.isEmpty(), qPrintable(modal.join(',')));

        QVERIFY(label->isVisibleTo(synopsis));
        // The label keeps the message's line break.
        QCOMPARE(label->text(), message);
        const QString oneLine = QString(message).replace('\n', ' ');
        // The log holds the message on one line, with the break replaced by a space, after "> ".
        QVERIFY2(log->toPlainText().contains("> " + oneLine), qPrintable(log->toPlainText()));
        // The space a person types next lands in the query box.
        query->lineEdit()->end(false);
        QTest::keyClick(query->lineEdit(), Qt::Key_Space);
        QCOMPARE(query->currentText(), typed + ' ');
    }
};

// Builds main, which creates the application and runs every slot in the order declared.
QTEST_MAIN(tst_SynopsisForm)
#include "tst_synopsisform.moc"
