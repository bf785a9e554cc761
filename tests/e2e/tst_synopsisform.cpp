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

#include "gui/form/qwhoisrequestform.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "gui/synopsis/funtextbrowser.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

class tst_SynopsisForm : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        QSettings().setValue(QStringLiteral("general/timeout"), 3000);
    }

    void goFillsSynopsisTab()
    {
        RoutingFixtureServer routing;
        QVERIFY(routing.start());
        routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks", "Springfield",
                                                            "Nowhere", "ZZ", "12.500000", "-45.250000"));
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        WhoisFixtureServer whois;
        QVERIFY(whois.start());
        whois.setDefaultAnswer("domain: one.example.test\n");

        QWhoisRequestForm form;
        auto *query = form.findChild<QComboBox *>(QStringLiteral("queryCombo"));
        auto *server = form.findChild<QComboBox *>(QStringLiteral("serverCombo"));
        auto *go = form.findChild<QPushButton *>(QStringLiteral("pb_Go"));
        auto *synopsis = form.findChild<TlwSynopsisWidget *>(QStringLiteral("synopsisGenerator"));
        QVERIFY(query && server && go && synopsis);
        auto *browser = synopsis->findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser"));

        server->setEditText(whois.hostPort());
        query->setEditText(QStringLiteral("http://one.example.test/index.html"));
        QVERIFY(go->isEnabled());
        go->click();

        QTRY_VERIFY_WITH_TIMEOUT(browser->isVisibleTo(synopsis), 10000);
        const QString text = browser->toPlainText();
        for (const char *title : {"DNS", "ROUTING", "LOCATION", "INTERCEPT"})
            QVERIFY2(text.contains(QLatin1String(title)), title);
        QVERIFY(text.contains(QStringLiteral("One DNS address record was found for the hostname one.example.test (192.0.2.20).")));
        QCOMPARE(routing.requestCount(), 1);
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
        whois.setDefaultAnswer("domain: nomail.example.test\n");
        QWhoisRequestForm form;
        form.show();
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
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                modal << QString::fromLatin1(w->metaObject()->className());
                w->close();
            }
        });
        watch.start();

        server->setEditText(whois.hostPort());
        query->setEditText(typed);
        query->lineEdit()->setFocus();
        QVERIFY(go->isEnabled());
        go->click();
        // The look-ups run in the background: Go has returned already.
        QVERIFY(synopsis->lookupRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!synopsis->lookupRunning(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(go->isEnabled(), 10000);
        watch.stop();
        QVERIFY2(modal.isEmpty(), qPrintable(modal.join(',')));

        QVERIFY(label->isVisibleTo(synopsis));
        QCOMPARE(label->text(), message);
        const QString oneLine = QString(message).replace('\n', ' ');
        QVERIFY2(log->toPlainText().contains("> " + oneLine), qPrintable(log->toPlainText()));
        // The space a person types next lands in the query box.
        query->lineEdit()->end(false);
        QTest::keyClick(query->lineEdit(), Qt::Key_Space);
        QCOMPARE(query->currentText(), typed + ' ');
    }
};

QTEST_MAIN(tst_SynopsisForm)
#include "tst_synopsisform.moc"
