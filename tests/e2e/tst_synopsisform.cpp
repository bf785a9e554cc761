// Go in the request form also fills the Synopsis tab (DNS in a namespace,
// whois and routing services on loopback).

#include <QComboBox>
#include <QPushButton>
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
};

QTEST_MAIN(tst_SynopsisForm)
#include "tst_synopsisform.moc"
