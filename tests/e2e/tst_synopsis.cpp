// End to end: the synopsis request, worker and widget against dnsmasq (run
// inside a network namespace by netns-run.sh) and a loopback routing
// service.

#include <memory>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include "core/settings.h"
#include "core/siteaddress.h"
#include "core/stopflag.h"
#include "net/lineexchange.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "gui/synopsis/funtextbrowser.h"
#include "synopsis/hostresolver.h"
#include "synopsis/tlwsynopsisthread.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

Q_DECLARE_METATYPE(SynopsisHostRecord::Dns)

namespace {

// Records the worker's events as the widget receives them. While holding,
// it keeps them from the widget instead; replay() posts copies later, as
// events of a finished run still queued when a new run starts would arrive.
class EventLog : public QObject
{
public:
    struct Entry {
        int type;
        quint64 generation;
        QString text;
        SynopsisResult result;
    };
    QList<Entry> entries;
    QList<Entry> held;
    bool holding = false;

    int count(int type) const
    {
        int n = 0;
        for (const Entry &e : entries)
            n += e.type == type;
        return n;
    }

    void replay(QObject *receiver) const
    {
        for (const Entry &e : held) {
            if (e.type == SynopsisReadyEvent::EventType)
                QCoreApplication::postEvent(receiver, new SynopsisReadyEvent(e.result));
            else if (e.type == SynopsisProgressEvent::EventType)
                QCoreApplication::postEvent(receiver, new SynopsisProgressEvent(e.generation, e.text));
            else
                QCoreApplication::postEvent(receiver, new SynopsisMessageEvent(e.generation, e.text));
        }
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        Entry entry{int(e->type()), 0, QString(), SynopsisResult()};
        switch (entry.type) {
        case SynopsisMessageEvent::EventType:
            entry.generation = static_cast<SynopsisMessageEvent *>(e)->generation;
            entry.text = static_cast<SynopsisMessageEvent *>(e)->text;
            break;
        case SynopsisProgressEvent::EventType:
            entry.generation = static_cast<SynopsisProgressEvent *>(e)->generation;
            entry.text = static_cast<SynopsisProgressEvent *>(e)->text;
            break;
        case SynopsisReadyEvent::EventType:
            entry.result = static_cast<SynopsisReadyEvent *>(e)->result;
            entry.generation = entry.result.generation;
            break;
        default:
            return false;
        }
        (holding ? held : entries).append(entry);
        return holding;
    }
};

struct Synopsis {
    Synopsis()
        : widget(new TlwSynopsisWidget)
    {
        widget->installEventFilter(&log);
        QObject::connect(widget.get(), &TlwSynopsisWidget::lookupMessage,
                         [this](const QString &text) { said << text; });
    }
    std::unique_ptr<TlwSynopsisWidget> widget;
    EventLog log;
    QStringList said; // what the widget had to say instead of a synopsis

    FunTextBrowser *browser() const { return widget->findChild<FunTextBrowser *>(QStringLiteral("SynopsisTextBrowser")); }
    QString shown() const { return browser()->toHtml(); }
    QString plain() const { return widget->plainSynopsisHtml(); }
    // Activates a link the way a click does and lets the posted event run.
    void click(const QString &link)
    {
        browser()->setSource(QUrl(link));
        QCoreApplication::processEvents();
    }
};

// Runs one request and waits until its generation has ended.
bool generate(Synopsis &s, const QString &query)
{
    const int before = s.log.count(SynopsisReadyEvent::EventType);
    s.widget->requestSynopsis(query);
    return QTest::qWaitFor([&] { return s.log.count(SynopsisReadyEvent::EventType) > before; }, 20000);
}

// The values of the last generation the widget received.
SynopsisResult lastResult(const Synopsis &s)
{
    for (auto it = s.log.entries.crbegin(); it != s.log.entries.crend(); ++it) {
        if (it->type == SynopsisReadyEvent::EventType)
            return it->result;
    }
    return SynopsisResult();
}

// The body of the section with this title in the saved (plain) form.
QString section(const QString &plain, const QString &title)
{
    const QString head = QStringLiteral("<tr><td width=\"100%\"><b>") + title + QStringLiteral("</b></td></tr><tr><td>");
    const int at = plain.indexOf(head);
    if (at < 0)
        return QStringLiteral("<missing>");
    const int start = at + head.size();
    return plain.mid(start, plain.indexOf(QStringLiteral("</td></tr></table><br>"), start) - start);
}

}

class tst_Synopsis : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        useTestSettings();
        QSettings().setValue(QStringLiteral("general/timeout"), 3000);
        QVERIFY(routing.start());
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        qputenv("TALLOWMERE_SITE_URL", "http://site.example");
        // A build that points the map link at the product site's map page.
        qputenv("TALLOWMERE_MAP_URL", "http://site.example/map/?rec={host}&ip={address}&lat={lat}&lon={lon}");
        routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks", "Springfield",
                                                            "Nowhere", "ZZ", "12.500000", "-45.250000"));
        // Outside a namespace these names do not exist; tell apart a broken
        // rig from a broken program.
        HostResolver::Entry e;
        QVERIFY2(HostResolver::lookupName(QStringLiteral("one.example.test"), &e),
                 "the test DNS server is not reachable; run through tests/support/netns-run.sh");
    }

    void init()
    {
        routing.setDelay(0);
        QSettings().setValue(QStringLiteral("general/timeout"), 3000);
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
    }

    void resolver_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("found");
        QTest::addColumn<QString>("officialName");
        QTest::addColumn<QStringList>("aliases");
        QTest::addColumn<int>("addressCount");

        QTest::newRow("three addresses") << "three.example.test" << true << "three.example.test" << QStringList() << 3;
        QTest::newRow("one alias") << "alias.example.test" << true << "real.example.test"
                                   << QStringList{"alias.example.test"} << 1;
        QTest::newRow("chain of aliases") << "a3.example.test" << true << "multi.example.test"
                                          << QStringList{"a3.example.test", "a2.example.test", "a1.example.test"} << 1;
        QTest::newRow("reverse entry") << "192.0.2.40" << true << "named.example.test" << QStringList() << 1;
        QTest::newRow("no reverse entry") << "192.0.2.99" << false << "" << QStringList() << 0;
        QTest::newRow("unknown name") << "nosuch.example.test" << false << "" << QStringList() << 0;
    }

    void resolver()
    {
        QFETCH(QString, host);
        QFETCH(bool, found);
        QFETCH(QString, officialName);
        QFETCH(QStringList, aliases);
        QFETCH(int, addressCount);

        HostResolver::Entry entry;
        quint32 raw = 0;
        const bool ok = HostResolver::parseAddress(host, &raw) ? HostResolver::lookupAddress(raw, &entry)
                                                                : HostResolver::lookupName(host, &entry);
        QCOMPARE(ok, found);
        if (!found)
            return;
        QCOMPARE(entry.officialName, officialName);
        QCOMPARE(entry.aliases, aliases);
        QCOMPARE(entry.addresses.size(), addressCount);
    }

    // AAAA records beside A records, and reverse entries of IPv6 addresses.
    void ipv6Resolver()
    {
        HostResolver::Entry e;
        QVERIFY(HostResolver::lookupName(QStringLiteral("dual.example.test"), &e));
        QCOMPARE(e.addresses, QStringList{"192.0.2.80"});
        QCOMPARE(e.addresses6, QStringList{"2001:db8::80"});
        QVERIFY(HostResolver::lookupName(QStringLiteral("v6only.example.test"), &e));
        QCOMPARE(e.officialName, QStringLiteral("v6only.example.test"));
        QVERIFY(e.addresses.isEmpty());
        QCOMPARE(e.addresses6, QStringList{"2001:db8::81"});
        QCOMPARE(HostResolver::firstAddress(QStringLiteral("v6only.example.test")), QStringLiteral("2001:db8::81"));

        QByteArray raw;
        QVERIFY(HostResolver::parseAddress6(QStringLiteral("2001:db8::80"), &raw));
        QVERIFY(!HostResolver::parseAddress6(QStringLiteral("192.0.2.80")));
        QVERIFY(HostResolver::lookupAddress6(raw, &e));
        QCOMPARE(e.officialName, QStringLiteral("dual.example.test"));
    }

    // A host with A and AAAA records: both listed and both analysed.
    void hostWithAAndAAAA()
    {
        Synopsis s;
        const int requestsBefore = routing.requestCount();
        QVERIFY(generate(s, QStringLiteral("dual.example.test")));
        QStringList sent;
        for (const auto &r : routing.requests().mid(requestsBefore))
            sent << QString::fromLatin1(r.address);
        QCOMPARE(sent, (QStringList{"192.0.2.80", "2001:db8::80"}));
        const QString dns = section(s.plain(), QStringLiteral("DNS"));
        QVERIFY2(dns.contains(QStringLiteral("Multiple DNS address records were found for the hostname <b>dual.example.test</b>")),
                 qPrintable(dns));
        QVERIFY2(dns.contains(QStringLiteral("Forward DNS (A and AAAA records)")), qPrintable(dns));
        QVERIFY2(dns.contains(QStringLiteral("192.0.2.80<br><a href=\"execscript.fun?name=changedns&idx=1\">2001:db8::80</a><br>")),
                 qPrintable(dns));
        s.click(QStringLiteral("execscript.fun?name=changedns&idx=1"));
        QVERIFY(section(s.plain(), QStringLiteral("ROUTING"))
                    .contains(QStringLiteral("The IP address <b>2001:db8::80</b> is part of the network prefix")));
    }

    // An IPv6 address query: its reverse entry, and routing as for IPv4.
    void ipv6AddressQuery()
    {
        routing.setReply("2001:db8::80", routing.reply("2001:db8::/32", "64501", "Example Six"));
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("2001:db8::80")));
        const QString plain = s.plain();
        const QString dns = section(plain, QStringLiteral("DNS"));
        QVERIFY2(dns.startsWith(QStringLiteral("<table")), qPrintable(dns));
        QVERIFY(dns.contains(QStringLiteral("<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>dual.example.test</i>")));
        QVERIFY2(section(plain, QStringLiteral("ROUTING"))
                     .contains(QStringLiteral("The IP address <b>2001:db8::80</b> is part of the network prefix "
                                              "<b> 2001:db8::/32</b> whose origin autonomous system is <b> 64501</b>")),
                 qPrintable(plain));
        QVERIFY(section(plain, QStringLiteral("INTERCEPT")).contains(QStringLiteral("<b> Example Six</b>")));
    }

    void choiceRules()
    {
        const QList<SynopsisMailServer> mx{{"mx20", 20}, {"mx10a", 10}, {"mx10b", 10}};
        QCOMPARE(chooseMailServer(mx), 1);
        QCOMPARE(chooseMailServer({}), -1);
        QCOMPARE(chooseMailServer({{"only", 65535}}), 0);

        QCOMPARE(chooseServer({{"a", 10, 5, 1}, {"b", 10, 60, 1}}), 1);
        QCOMPARE(chooseServer({{"a", 10, 60, 1}, {"b", 10, 5, 1}}), 0);
        QCOMPARE(chooseServer({{"a", 20, 100, 1}, {"b", 10, 0, 1}}), 1);
        QCOMPARE(chooseServer({{"a", 10, 0, 1}, {"b", 10, 0, 1}}), 0);
        QCOMPARE(chooseServer({}), -1);
    }

    // Three addresses: three DNS sections, each with its own address plain
    // and the others as changedns links; the first address is analysed.
    void hostWithThreeAddresses()
    {
        Synopsis s;
        const int requestsBefore = routing.requestCount();
        QVERIFY(generate(s, QStringLiteral("three.example.test")));
        QVERIFY(!s.widget->isEmailMode() && !s.widget->isServerMode());
        QCOMPARE(s.widget->variantCount(), 1);
        QVERIFY(s.browser()->isVisibleTo(s.widget.get()));

        // Every address was sent to the routing service with the short id.
        const QList<RoutingFixtureServer::Request> sent = routing.requests().mid(requestsBefore);
        QCOMPARE(sent.size(), 3);
        QStringList addresses;
        for (const auto &r : sent) {
            QVERIFY(r.raw.startsWith("app=Tallowpro2.2.177 "));
            QVERIFY(r.raw.endsWith("\n" + r.address + "\r\n"));
            addresses << QString::fromLatin1(r.address);
        }
        QStringList sorted = addresses;
        sorted.sort();
        QCOMPARE(sorted, (QStringList{"192.0.2.11", "192.0.2.12", "192.0.2.13"}));

        for (int j = 0; j < 3; ++j) {
            if (j > 0)
                s.click(QStringLiteral("execscript.fun?name=changedns&idx=%1").arg(j));
            const QString dns = section(s.plain(), QStringLiteral("DNS"));
            QVERIFY2(dns.contains(QStringLiteral("Multiple DNS address records were found for the hostname "
                                                 "<b>three.example.test</b>. All the records will be listed below, "
                                                 "but the first record (<b>%1</b>) will be used for the analysis.")
                                      .arg(addresses.at(0))),
                     qPrintable(dns));
            QString list;
            for (int k = 0; k < 3; ++k) {
                list += k == j ? addresses.at(k) + QStringLiteral("<br>")
                               : QStringLiteral("<a href=\"execscript.fun?name=changedns&idx=%1\">%2</a><br>")
                                     .arg(k)
                                     .arg(addresses.at(k));
            }
            QVERIFY2(dns.contains(QStringLiteral("<i>") + list + QStringLiteral("</i>")), qPrintable(dns));
            QVERIFY(section(s.plain(), QStringLiteral("ROUTING"))
                        .contains(QStringLiteral("The IP address <b>%1</b> is part of the network prefix")
                                      .arg(addresses.at(j))));
            QVERIFY(s.shown().contains(QStringLiteral("LOCATION")));
        }
    }

    void addressQueries_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("hasDns");
        QTest::addColumn<QString>("reverseName");

        QTest::newRow("with reverse entry") << "192.0.2.40" << true << "named.example.test";
        QTest::newRow("without reverse entry") << "192.0.2.99" << false << "";
    }

    void addressQueries()
    {
        QFETCH(QString, address);
        QFETCH(bool, hasDns);
        QFETCH(QString, reverseName);

        Synopsis s;
        QVERIFY(generate(s, address));
        const QString plain = s.plain();
        QCOMPARE(plain.contains(QStringLiteral("<b>DNS</b>")), hasDns);
        QCOMPARE(s.shown().contains(QStringLiteral(">DNS<")), hasDns);
        if (hasDns) {
            const QString dns = section(plain, QStringLiteral("DNS"));
            QVERIFY2(dns.startsWith(QStringLiteral("<table")), qPrintable(dns)); // no sentence
            QVERIFY(!dns.contains(QStringLiteral("Forward DNS")));
            QVERIFY(dns.contains(QStringLiteral("<tr><td><b><i>Reverse DNS (PTR-record)</i></b></td><td><i>%1</i>")
                                     .arg(reverseName)));
        }
        QVERIFY(section(plain, QStringLiteral("ROUTING"))
                    .contains(QStringLiteral("The IP address <b>%1</b> is part of the network prefix <b> 192.0.2.0/24</b>")
                                  .arg(address)));
        QVERIFY(plain.contains(QStringLiteral("<b>LOCATION</b>")));
        QVERIFY(section(plain, QStringLiteral("INTERCEPT")).contains(QStringLiteral("<b> Example Networks</b>")));
    }

    // The values of an address query as the worker hands them over: the
    // routing reply's texts as written, its location lines in order, the
    // map address and the service asked.
    void addressValues()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("192.0.2.99")));
        const SynopsisResult r = lastResult(s);
        QCOMPARE(r.generation, s.widget->currentGeneration());
        QVERIFY(r.addressQuery());
        QCOMPARE(r.hostRecords.size(), 1);
        const SynopsisHostRecord &host = r.hostRecords.first();
        QCOMPARE(host.dns, SynopsisHostRecord::Dns::NoReverseEntry);
        QCOMPARE(host.host, QStringLiteral("192.0.2.99"));
        QCOMPARE(host.addresses.size(), 1);
        const SynopsisAddress &a = host.addresses.first();
        QCOMPARE(a.address, QStringLiteral("192.0.2.99"));
        QCOMPARE(a.prefix, QStringLiteral(" 192.0.2.0/24"));
        QCOMPARE(a.originAsText, QStringLiteral(" 64500"));
        QCOMPARE(a.originAs, QStringList{"AS64500"});
        QCOMPARE(a.organisation, QStringLiteral(" Example Networks"));
        QCOMPARE(a.routingServer, routing.hostPort());
        QStringList location;
        for (const SynopsisLocationLine &line : a.location)
            location << QString::number(line.field) + QLatin1Char('=') + line.value;
        QCOMPARE(location, (QStringList{"0= Springfield", "1= Nowhere", "2= ZZ", "3=12.500000", "4=-45.250000"}));
        QCOMPARE(a.mapUrl, QStringLiteral("http://site.example/map/?rec=192.0.2.99&ip=192.0.2.99&lat=12.500000&lon=-45.250000"));

        QString address, server;
        QCOMPARE(r.queryOriginAs(&address, &server), QStringList{"AS64500"});
        QCOMPARE(address, QStringLiteral("192.0.2.99"));
        QCOMPARE(server, routing.hostPort());
    }

    // Which generations hand an origin AS to the request's record, and
    // what DNS said, per query.
    void queryOriginAs_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<SynopsisHostRecord::Dns>("dns");
        QTest::addColumn<int>("addresses"); // of the analysed record
        QTest::addColumn<QStringList>("originAs");

        using Dns = SynopsisHostRecord::Dns;
        QTest::newRow("address, reverse entry") << "192.0.2.40" << Dns::Found << 1 << QStringList{"AS64500"};
        QTest::newRow("address, none") << "192.0.2.99" << Dns::NoReverseEntry << 1 << QStringList{"AS64500"};
        QTest::newRow("IPv6 address") << "2001:db8::80" << Dns::Found << 1 << QStringList{"AS64501"};
        QTest::newRow("host name") << "one.example.test" << Dns::Found << 1 << QStringList();
        QTest::newRow("URL of an address") << "http://192.0.2.20/x" << Dns::Found << 1 << QStringList{"AS64500"};
        QTest::newRow("host with A and AAAA") << "dual.example.test" << Dns::Found << 2 << QStringList();
        QTest::newRow("e-mail address") << "user@onemx.example.test" << Dns::Found << 1 << QStringList();
        QTest::newRow("not resolved") << "nosuch.example.test" << Dns::NotResolved << 0 << QStringList();
    }

    void queryOriginAs()
    {
        QFETCH(QString, query);
        QFETCH(SynopsisHostRecord::Dns, dns);
        QFETCH(int, addresses);
        QFETCH(QStringList, originAs);

        routing.setReply("2001:db8::80", routing.reply("2001:db8::/32", "64501", "Example Six"));
        Synopsis s;
        QStringList signalled;
        connect(s.widget.get(), &TlwSynopsisWidget::originAsFound,
                [&](const QString &, const QStringList &as, const QString &server) {
                    QCOMPARE(server, routing.hostPort());
                    signalled << as;
                });
        QVERIFY(generate(s, query));
        QCoreApplication::processEvents();
        const SynopsisResult r = lastResult(s);
        QVERIFY(r.preferredIndex >= 0 && r.preferredIndex < r.hostRecords.size());
        const SynopsisHostRecord &host = r.hostRecords.at(r.preferredIndex);
        QCOMPARE(host.dns, dns);
        QCOMPARE(host.addresses.size(), addresses);
        // A host name's addresses have theirs too; only the record does not get them.
        for (const SynopsisAddress &a : host.addresses)
            QCOMPARE(a.originAs.size(), 1);
        if (dns == SynopsisHostRecord::Dns::NotResolved)
            QCOMPARE(host.message, QStringLiteral("Your query for nosuch.example.test did not resolve in DNS and "
                                                  "therefore a synopsis was not generated."));
        QCOMPARE(r.queryOriginAs(), originAs);
        QCOMPARE(signalled, originAs);
    }

    // The e-mail table as values: every exchanger with its address and
    // preference, the analysed one named, a host record for each row.
    void mailTableValues()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("user@lost.example.test")));
        const SynopsisResult r = lastResult(s);
        QVERIFY(r.shownEmailMode && !r.shownServerMode);
        QCOMPARE(r.table.subject, QStringLiteral("user@lost.example.test"));
        QCOMPARE(r.table.domain, QStringLiteral("lost.example.test"));
        QCOMPARE(r.table.analysedHost, QStringLiteral("mx-ok.example.test"));
        QCOMPARE(r.table.rows.size(), 2);
        QCOMPARE(r.hostRecords.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const SynopsisTableRow &row = r.table.rows.at(i);
            QCOMPARE(r.hostRecords.at(i).host, row.name);
            QVERIFY(!row.addressRecordOnly);
            if (row.name == QLatin1String("mx-ok.example.test")) {
                QCOMPARE(r.preferredIndex, i);
                QCOMPARE(row.address, QStringLiteral("192.0.2.54"));
                QCOMPARE(row.lookup, SynopsisTableRow::Lookup::Found);
                QCOMPARE(row.priority, quint16(10));
                QCOMPARE(r.hostRecords.at(i).dns, SynopsisHostRecord::Dns::Found);
            } else {
                QCOMPARE(row.name, QStringLiteral("noaddr.example.test"));
                QVERIFY(row.address.isEmpty());
                QCOMPARE(row.lookup, SynopsisTableRow::Lookup::NotFound);
                QCOMPARE(row.priority, quint16(20));
                QCOMPARE(r.hostRecords.at(i).dns, SynopsisHostRecord::Dns::NotResolved);
            }
        }
        QVERIFY(r.queryOriginAs().isEmpty());
    }

    // A name that does not resolve: only the DNS sentence on screen, but the
    // saved form keeps empty ROUTING and INTERCEPT boxes.
    void nameDoesNotResolve()
    {
        Synopsis s;
        const int requestsBefore = routing.requestCount();
        QVERIFY(generate(s, QStringLiteral("nosuch.example.test")));
        QCOMPARE(routing.requestCount(), requestsBefore);
        const QString shown = s.browser()->toPlainText();
        QVERIFY2(shown.contains(QStringLiteral("Your query for nosuch.example.test did not resolve in DNS and "
                                               "therefore a synopsis was not generated.")),
                 qPrintable(shown));
        for (const char *title : {"ROUTING", "LOCATION", "INTERCEPT"})
            QVERIFY2(!shown.contains(QLatin1String(title)), title);

        const QString plain = s.plain();
        QCOMPARE(section(plain, QStringLiteral("ROUTING")), QString());
        QCOMPARE(section(plain, QStringLiteral("INTERCEPT")), QString());
        QVERIFY(!plain.contains(QStringLiteral("LOCATION")));

        QTextDocument saved;
        s.widget->renderSynopsis(&saved);
        QVERIFY(saved.toPlainText().contains(QStringLiteral("ROUTING")));
        QVERIFY(saved.toPlainText().contains(QStringLiteral("INTERCEPT")));
    }

    void aliases_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("row");

        QTest::newRow("none") << "one.example.test" << "";
        QTest::newRow("one") << "alias.example.test"
                             << "<tr><td><b><i>Alternate Name</i></b></td><td><i>alias.example.test</i></td>";
        QTest::newRow("several") << "a3.example.test"
                                 << "<tr><td><b><i>Alternate Names</i></b></td><td><i>a3.example.test</i>"
                                    "<br><i>a2.example.test</i><br><i>a1.example.test</i></td>";
    }

    void aliases()
    {
        QFETCH(QString, host);
        QFETCH(QString, row);

        Synopsis s;
        QVERIFY(generate(s, host));
        const QString dns = section(s.plain(), QStringLiteral("DNS"));
        QVERIFY2(dns.contains(QStringLiteral("One DNS address record was found for the hostname <b>%1</b>").arg(host)),
                 qPrintable(dns));
        if (row.isEmpty())
            QVERIFY(!dns.contains(QStringLiteral("Alternate")));
        else
            QVERIFY2(dns.contains(row), qPrintable(dns));
    }

    // MX preferences 20, 10, 10: a preference-10 exchanger is analysed, the
    // table lists all three and its links switch the whole synopsis.
    void mailExchangers()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("user@mail.example.test")));
        QVERIFY(s.widget->isEmailMode());
        const QList<SynopsisMailServer> mx = s.widget->mailServerRecords();
        QCOMPARE(mx.size(), 3);
        const int chosen = chooseMailServer(mx);
        QCOMPARE(mx.at(chosen).priority, quint16(10));
        QCOMPARE(s.widget->analysedHostName(), mx.at(chosen).name);
        QCOMPARE(s.widget->variantCount(), 3);
        QCOMPARE(s.widget->shownVariant(), chosen);

        const QString email = section(s.plain(), QStringLiteral("E-MAIL"));
        QVERIFY2(email.startsWith(QStringLiteral("Multiple mail exchangers were found for the e-mail address "
                                                 "<b>user@mail.example.test</b>. All the records will be listed below, "
                                                 "but only the mail exchanger with the highest preference (<b>%1</b>) "
                                                 "will be used for the analysis.<i><br />Mail Exchangers (DNS MX records) "
                                                 "for <b>mail.example.test</b>:</i>")
                                      .arg(mx.at(chosen).name)),
                 qPrintable(email));
        for (int b = 0; b < 3; ++b) {
            const QString address = HostResolver::firstAddress(mx.at(b).name);
            const QString row = b == chosen
                ? QStringLiteral("<tr><td><i>%1</i></td><td><i>%2</i></td><td><i>%3</i></td></tr>")
                      .arg(mx.at(b).name, address)
                      .arg(mx.at(b).priority)
                : QStringLiteral("<tr><td><a href=\"execscript.fun?name=changesynopsis&idx=%1\">%2</a></td>"
                                 "<td><a href=\"execscript.fun?name=changesynopsis&idx=%1\">%3</a></td>"
                                 "<td><i>%4</i></td></tr>")
                      .arg(b)
                      .arg(mx.at(b).name, address)
                      .arg(mx.at(b).priority);
            QVERIFY2(email.contains(row), qPrintable(row + "\n" + email));
        }
        // The map link names the e-mail address, percent-encoded.
        QVERIFY2(s.plain().contains(QStringLiteral("href=\"http://site.example/map/?rec=user%40mail.example.test&amp;ip=")),
                 qPrintable(s.plain()));

        const int other = (chosen + 1) % 3;
        s.click(QStringLiteral("execscript.fun?name=changesynopsis&idx=%1").arg(other));
        QCOMPARE(s.widget->shownVariant(), other);
        const QString after = s.plain();
        QVERIFY(section(after, QStringLiteral("E-MAIL")).contains(QStringLiteral("<tr><td><i>%1</i></td>").arg(mx.at(other).name)));
        QVERIFY(section(after, QStringLiteral("DNS"))
                    .contains(QStringLiteral("hostname <b>%1</b>").arg(mx.at(other).name)));
        QVERIFY(s.shown().contains(mx.at(other).name));

        // A link without idx changes nothing.
        s.click(QStringLiteral("execscript.fun?name=changesynopsis"));
        QCOMPARE(s.widget->shownVariant(), other);
    }

    void singleExchangerAndUnknownAddress()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("user@onemx.example.test")));
        QVERIFY(section(s.plain(), QStringLiteral("E-MAIL"))
                    .startsWith(QStringLiteral("One mail exchanger was found for the e-mail address "
                                               "<b>user@onemx.example.test</b>.<i>")));
        QVERIFY(!section(s.plain(), QStringLiteral("E-MAIL")).contains(QStringLiteral("changesynopsis")));

        Synopsis lost;
        QVERIFY(generate(lost, QStringLiteral("user@lost.example.test")));
        QCOMPARE(lost.widget->analysedHostName(), QStringLiteral("mx-ok.example.test"));
        const QString email = section(lost.plain(), QStringLiteral("E-MAIL"));
        QVERIFY2(email.contains(QStringLiteral(">unknown</a></td>")), qPrintable(email));
        const int noaddr = lost.widget->mailServerRecords().at(0).name == QLatin1String("noaddr.example.test") ? 0 : 1;
        lost.click(QStringLiteral("execscript.fun?name=changesynopsis&idx=%1").arg(noaddr));
        QVERIFY(section(lost.plain(), QStringLiteral("E-MAIL")).contains(QStringLiteral("<td><i>unknown</i></td>")));
        QVERIFY(section(lost.plain(), QStringLiteral("DNS")).contains(QStringLiteral("did not resolve")));
    }

    // sip: with equal priorities: the higher weight is analysed.
    void sipEqualPriorities()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("sip:alice@sip.example.test")));
        QVERIFY(s.widget->isServerMode());
        QCOMPARE(s.widget->analysedHostName(), QStringLiteral("sipb.example.test"));
        QCOMPARE(s.widget->serverRecords().size(), 2);
        const QString servers = section(s.plain(), QStringLiteral("Servers"));
        QVERIFY2(servers.startsWith(QStringLiteral("Multiple servers were found for the address <b>alice@sip.example.test</b>.")),
                 qPrintable(servers));
        QVERIFY(servers.contains(QStringLiteral("<tr><td><i>sipb.example.test</i></td><td><i>192.0.2.61</i></td>"
                                                "<td><i>10</i></td><td><i>60</i></td><td><i>5060</i></td></tr>")));
        QVERIFY(servers.contains(QStringLiteral(">sipa.example.test</a></td>")));
    }

    void emailWithoutMx_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("serverMode");
        QTest::addColumn<QStringList>("srvTargets");
        QTest::addColumn<QString>("analysed");

        // _sip._tcp. answers: the IAX names are never asked.
        QTest::newRow("stops after _sip._tcp.") << "bob@tcp.example.test" << true
                                                << QStringList{"sipt.example.test"} << "sipt.example.test";
        // _sip._udp. alone goes on; a later answer replaces the choice.
        QTest::newRow("goes on after _sip._udp.") << "bob@udp.example.test" << true
                                                  << QStringList{"sipu.example.test", "iaxt.example.test"}
                                                  << "iaxt.example.test";
        QTest::newRow("no SRV, domain resolves") << "bob@plain.example.test" << false << QStringList()
                                                 << "plain.example.test";
    }

    // Queries without "@" after the authority's userinfo: no dialog, the
    // host named by the query is analysed.
    void directHosts_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("analysed");

        QTest::newRow("host name") << "one.example.test" << "one.example.test";
        QTest::newRow("address") << "192.0.2.20" << "192.0.2.20";
        QTest::newRow("web URL with path") << "http://one.example.test/some/path" << "one.example.test";
        QTest::newRow("URL with user and password") << "ftp://joe:secret@one.example.test/file" << "one.example.test";
    }

    void directHosts()
    {
        QFETCH(QString, query);
        QFETCH(QString, analysed);

        Synopsis s;
        QTimer watch;
        bool dialogSeen = false;
        connect(&watch, &QTimer::timeout, [&] { dialogSeen |= QApplication::activeModalWidget() != nullptr; });
        watch.start(1);
        QVERIFY(generate(s, query));
        QVERIFY(!dialogSeen);
        QVERIFY(!s.widget->isEmailMode() && !s.widget->isServerMode());
        QCOMPARE(s.widget->analysedHostName(), analysed);
        QVERIFY(s.plain().contains(QStringLiteral("The IP address <b>192.0.2.20</b>")));
    }

    void emailWithoutMx()
    {
        QFETCH(QString, query);
        QFETCH(bool, serverMode);
        QFETCH(QStringList, srvTargets);
        QFETCH(QString, analysed);

        Synopsis s;
        QVERIFY(generate(s, query));
        QVERIFY(!s.widget->isEmailMode());
        QCOMPARE(s.widget->isServerMode(), serverMode);
        QStringList targets;
        for (const SynopsisServer &r : s.widget->serverRecords())
            targets << r.name;
        QCOMPARE(targets, srvTargets);
        QCOMPARE(s.widget->analysedHostName(), analysed);
        QCOMPARE(s.plain().contains(QStringLiteral("<b>Servers</b>")), serverMode);
        QVERIFY(s.said.isEmpty());
    }

    void mailtoWithARecordsOnly()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("mailto:carol@aonly.example.test")));
        QVERIFY(s.widget->isEmailMode());
        QVERIFY(s.widget->analysedHostName().startsWith(QStringLiteral("192.0.2.7")));
        QCOMPARE(s.widget->variantCount(), 2);
        const QString email = section(s.plain(), QStringLiteral("E-MAIL"));
        const QString a = s.widget->analysedHostName();
        QVERIFY2(email.contains(QStringLiteral("<tr><td><i>%1</i></td><td><i>%1</i></td><td><i>A-record only</i></td></tr>").arg(a)),
                 qPrintable(email));
    }

    // A domain with an IPv6 address alone still receives mail there.
    void mailtoWithAAAARecordOnly()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("mailto:carol@v6only.example.test")));
        QVERIFY(s.widget->isEmailMode());
        QCOMPARE(s.widget->analysedHostName(), QStringLiteral("2001:db8::81"));
    }

    void noServerMessages_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");

        QTest::newRow("mailto without MX and A") << "mailto:dave@nomail.example.test"
                                                 << "There is currently no mail server associated\n"
                                                    "with mailto:dave@nomail.example.test";
        QTest::newRow("address without MX, SRV and A") << "dave@nomail.example.test"
                                                       << "There is currently no mail server associated\n"
                                                          "with dave@nomail.example.test";
        QTest::newRow("sip without SRV and A") << "sip:dave@nomail.example.test"
                                               << "There is currently no server associated\n"
                                                  "with sip:dave@nomail.example.test";
    }

    // Nothing usable: the message in the tab and to the log, no generation,
    // and never a modal box (the look-ups run while requestSynopsis has long
    // returned).
    void noServerMessages()
    {
        QFETCH(QString, query);
        QFETCH(QString, message);

        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("one.example.test")));
        const int events = s.log.entries.size();
        int modal = 0;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, [&] {
            if (QWidget *w = QApplication::activeModalWidget()) {
                ++modal;
                w->close();
            }
        });
        watch.start();
        s.widget->requestSynopsis(query);
        QVERIFY(s.widget->lookupRunning());
        QTRY_VERIFY_WITH_TIMEOUT(!s.widget->lookupRunning(), 15000);
        QTest::qWait(50);
        watch.stop();
        QCOMPARE(modal, 0);
        QCOMPARE(s.said, QStringList{QString(message).replace('\n', ' ')});
        QCOMPARE(s.log.entries.size(), events);
        auto *label = s.widget->findChild<QLabel *>(QStringLiteral("TempSynopsisLabel"));
        QVERIFY(label->isVisibleTo(s.widget.get()));
        QCOMPARE(label->text(), message);
        QVERIFY(!s.browser()->isVisibleTo(s.widget.get()));
    }

    // Stop while a look-up hangs: dropped at once, the tab says a synopsis
    // comes with the next trace, and its answer never shows; a newer request
    // replaces a hanging one the same way.
    void stopDropsLookup()
    {
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("one.example.test")));
        const int events = s.log.entries.size();
        s.widget->requestSynopsis(QStringLiteral("erin@slow.example.test"));
        QVERIFY(s.widget->lookupRunning());
        QVERIFY(!QApplication::activeModalWidget());
        QTest::qWait(100);
        s.widget->stopSynopsis();
        QVERIFY(!s.widget->lookupRunning());
        QTest::qWait(200);
        QCOMPARE(s.log.entries.size(), events);
        QVERIFY(s.said.isEmpty());
        auto *label = s.widget->findChild<QLabel *>(QStringLiteral("TempSynopsisLabel"));
        QCOMPARE(label->text(), QStringLiteral("A synopsis will be generated when you execute a trace."));
        // The results of the last generation are kept for saving.
        QVERIFY(s.plain().contains(QStringLiteral("one.example.test")));

        s.widget->requestSynopsis(QStringLiteral("erin@slow.example.test"));
        QVERIFY(s.widget->lookupRunning());
        QVERIFY(generate(s, QStringLiteral("three.example.test")));
        QVERIFY(!s.widget->lookupRunning());
        QCOMPARE(s.widget->analysedHostName(), QStringLiteral("three.example.test"));
        QVERIFY(s.said.isEmpty());
    }

    void routingReplies_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("expected"); // fragments of the saved form, in order
        QTest::addColumn<QStringList>("absent");

        QTest::newRow("keys in capitals")
            << QByteArray("ORIGIN-AS: 64501\r\nPrefix: 198.51.100.0/24\r\nOrg-Name: Capital Org\r\n")
            << QStringList{"network prefix <b> 198.51.100.0/24\r</b> whose origin autonomous system is <b> 64501\r</b>.",
                           "facilities of <b> Capital Org\r</b>."}
            << QStringList{"<b>LOCATION</b>"};
        QTest::newRow("0/0 means unknown")
            << QByteArray("city: Nulltown\nlatitude: 0.000000\nlongitude: -0.000000\n")
            << QStringList{"City:</td><td><b> Nulltown</b>"} << QStringList{"Latitude:", "Longitude:", "Show on Map"};
        QTest::newRow("latitude alone")
            << QByteArray("latitude: 10.000000\ncountry: QQ\n")
            << QStringList{"Country:</td><td><b> QQ</b>"} << QStringList{"Latitude:", "Show on Map"};
        QTest::newRow("longitude before latitude")
            << QByteArray("longitude: 20.500000\nlatitude: 10.250000\n")
            << QStringList{"Longitude:</td><td><b><a href=\"http://site.example/map/?rec=192.0.2.99&amp;ip=192.0.2.99&amp;"
                           "lat=10.250000&amp;lon=20.500000\">20.500000</a></b>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                           "&nbsp;&nbsp;&nbsp;&nbsp;<a href=\"http://site.example/map/?rec=192.0.2.99&amp;ip=192.0.2.99"
                           "&amp;lat=10.250000&amp;lon=20.500000\">Show on Map</a></td></tr>",
                           "Latitude:</td><td><b><a href=\"http://site.example/map/?rec=192.0.2.99&amp;ip=192.0.2.99&amp;"
                           "lat=10.250000&amp;lon=20.500000\">10.250000</a></b></td></tr>"}
            << QStringList{"Prefix <b>Unknown"};
        QTest::newRow("two city lines")
            << QByteArray("city: First\ncity: Second\n")
            << QStringList{"network prefix <b>Unknown</b> whose origin autonomous system is <b>0</b>.",
                           "City:</td><td><b> First</b>", "City:</td><td><b> Second</b>"}
            << QStringList{};
        QTest::newRow("non-ASCII kept, UTF-8")
            << QByteArray("city: Z\xc3\xbcrich\n")
            << QStringList{QString::fromUtf8("City:</td><td><b> Z\xc3\xbcrich</b>")} << QStringList{};
        QTest::newRow("non-ASCII kept, ISO-8859-1")
            << QByteArray("city: Z\xfcrich\n")
            << QStringList{QString::fromUtf8("City:</td><td><b> Z\xc3\xbcrich</b>")} << QStringList{};
        QTest::newRow("markup is escaped")
            << QByteArray("org-name: <a href=\"execscript.fun?name=changedns&idx=1\">x</a>\n"
                          "city: <img src=x>\nlatitude: 1\" onclick=\"x\nlongitude: 2&b=<c>\n")
            << QStringList{"City:</td><td><b> &lt;img src=x&gt;</b>",
                           "facilities of <b> &lt;a href=&quot;execscript.fun?name=changedns&amp;idx=1&quot;&gt;x&lt;/a&gt;</b>"}
            << QStringList{"<a href=\"execscript", "<img"};
    }

    void routingReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, absent);

        routing.setReply("192.0.2.99", reply);
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("192.0.2.99")));
        routing.setReply("192.0.2.99", routing.reply("192.0.2.0/24", "64500", "Example Networks"));
        const QString plain = s.plain();
        int from = 0;
        for (const QString &e : expected) {
            const int at = plain.indexOf(e, from);
            QVERIFY2(at >= 0, qPrintable(e + QStringLiteral("\nin\n") + plain));
            from = at + e.size();
        }
        for (const QString &a : absent)
            QVERIFY2(!plain.contains(a), qPrintable(a));
    }

    // Coordinates that are not plain numbers never reach the link unencoded.
    // DNS cannot go through a SOCKS or HTTP proxy: behind one the DNS
    // section says it went out directly, or, with that switched off, there
    // is no synopsis and nothing is looked up or asked.
    void behindAProxy()
    {
        Settings::setValue(Settings::Keys::proxyMode, Settings::ProxyManual);
        Settings::setValue(Settings::Keys::proxyHost, QStringLiteral("127.0.0.1"));
        Settings::setValue(Settings::Keys::proxyPort, 1);
        auto restore = qScopeGuard([] {
            for (const char *key : {Settings::Keys::proxyMode.name, Settings::Keys::proxyHost.name,
                                    Settings::Keys::proxyPort.name, Settings::Keys::synopsisDnsBehindProxy.name})
                Settings::remove(key);
        });
        {
            Synopsis s;
            QVERIFY(generate(s, QStringLiteral("one.example.test")));
            const QString dns = section(s.plain(), QStringLiteral("DNS"));
            QVERIFY2(dns.contains(QStringLiteral("DNS was asked directly, not through the proxy")), qPrintable(dns));
        }
        Settings::setValue(Settings::Keys::synopsisDnsBehindProxy, false);
        Synopsis off;
        const int requestsBefore = routing.requestCount();
        off.widget->requestSynopsis(QStringLiteral("one.example.test"));
        QVERIFY(QTest::qWaitFor([&] { return off.log.count(SynopsisMessageEvent::EventType) > 0; }, 20000));
        QCOMPARE(off.log.count(SynopsisReadyEvent::EventType), 0);
        QVERIFY2(off.widget->findChild<QLabel *>(QStringLiteral("TempSynopsisLabel"))->text().contains(
                     QStringLiteral("switched off")),
                 "no message shown");
        QCOMPARE(routing.requestCount(), requestsBefore);
    }

    void mapLinkValuesEncoded()
    {
        routing.setReply("192.0.2.99", "latitude: 1e1\nlongitude: 2.5\n");
        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("192.0.2.99")));
        routing.setReply("192.0.2.99", routing.reply("192.0.2.0/24", "64500", "Example Networks"));
        QVERIFY2(s.plain().contains(QStringLiteral("?rec=192.0.2.99&amp;ip=192.0.2.99&amp;lat=1e1&amp;lon=2.5\"")),
                 qPrintable(s.plain()));
    }

    void serviceDown()
    {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        qputenv("TALLOWMERE_ROUTING_SERVER", QByteArray("127.0.0.1:") + QByteArray::number(port));

        Synopsis s;
        QVERIFY(generate(s, QStringLiteral("one.example.test")));
        const QString plain = s.plain();
        QVERIFY(section(plain, QStringLiteral("ROUTING"))
                    .contains(QStringLiteral("The IP address <b>192.0.2.20</b> is part of the network prefix "
                                             "<b>Unknown</b> whose origin autonomous system is <b>0</b>.")));
        QCOMPARE(section(plain, QStringLiteral("INTERCEPT")),
                 QStringLiteral("The best point of lawful intercept is within the facilities of <b>Unknown</b>."));
        QVERIFY(!plain.contains(QStringLiteral("LOCATION")));
        QVERIFY(!s.shown().contains(QStringLiteral("LOCATION")));
    }

    void routingQueryResults()
    {
        QStringList lines;
        QString errorText;
        int errorCode = 0;
        routing.setReply("192.0.2.1", "a: 1\nb: 2");
        QCOMPARE(TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), routing.port(),
                                                 QStringLiteral("app=x\n192.0.2.1"), &errorText, &errorCode, &lines),
                 0);
        QCOMPARE(lines, (QStringList{"a: 1", "b: 2"}));

        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        const quint16 port = closed.serverPort();
        closed.close();
        QCOMPARE(TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), port, QStringLiteral("x"), &errorText,
                                                 &errorCode, &lines),
                 -1);
        QCOMPARE(errorCode, int(QAbstractSocket::ConnectionRefusedError));
        QVERIFY(!errorText.isEmpty());

        // Silence after the request: no reply within the time-out (the
        // shortest the settings allow).
        WhoisFixtureServer silent(WhoisFixtureServer::Stall);
        QVERIFY(silent.start());
        QSettings().setValue(QStringLiteral("general/timeout"), 2000);
        errorCode = 0;
        QCOMPARE(TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), silent.port(),
                                                 QStringLiteral("app=x\n192.0.2.1"), &errorText, &errorCode, &lines),
                 -3);
        QCOMPARE(errorCode, int(QAbstractSocket::SocketTimeoutError));
        QCOMPARE(silent.queries(), QList<QByteArray>{"app=x"});
    }

    // The stop flag ends the exchange, whether asked before it starts or
    // while it waits on a server that never answers; nothing is reported.
    void routingQueryStops()
    {
        WhoisFixtureServer silent(WhoisFixtureServer::Stall);
        QVERIFY(silent.start());
        QSettings().setValue(QStringLiteral("general/timeout"), 900000);

        StopFlag stop;
        stop.request();
        QStringList lines{QStringLiteral("untouched")};
        QString errorText;
        int errorCode = -42;
        QCOMPARE(TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), silent.port(), QStringLiteral("x"),
                                                 &errorText, &errorCode, &lines, &stop),
                 int(LineExchange::Stopped));
        QCOMPARE(silent.connections(), 0);

        stop.clear();
        // Asked once the request is out and the exchange waits for the reply.
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, [&] {
            if (!silent.queries().isEmpty())
                stop.request();
        });
        poll.start();
        QCOMPARE(TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), silent.port(),
                                                 QStringLiteral("app=x\n192.0.2.1"), &errorText, &errorCode, &lines,
                                                 &stop),
                 int(LineExchange::Stopped));
        poll.stop();
        QCOMPARE(silent.queries().size(), 1);
        QCOMPARE(lines, QStringList{QStringLiteral("untouched")});
        QCOMPARE(errorCode, -42);
        QVERIFY(errorText.isEmpty());
    }

    // A second request while the first waits on a routing service that
    // accepted and never answers: the call returns without waiting, the
    // first run ends with its stop message, the second shows its own result.
    void secondRequestWhileRoutingStalls()
    {
        WhoisFixtureServer stalled(WhoisFixtureServer::Stall);
        QVERIFY(stalled.start());
        // A first run that were waited for would take this long.
        QSettings().setValue(QStringLiteral("general/timeout"), 900000);
        qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());

        Synopsis s;
        s.widget->requestSynopsis(QStringLiteral("one.example.test"));
        const quint64 first = s.widget->currentGeneration();
        QTRY_VERIFY_WITH_TIMEOUT(!stalled.queries().isEmpty(), 5000);

        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
        QElapsedTimer call;
        call.start();
        s.widget->requestSynopsis(QStringLiteral("alias.example.test"));
        QVERIFY2(call.elapsed() < 2000, qPrintable(QString::number(call.elapsed())));
        const quint64 second = s.widget->currentGeneration();
        QTRY_COMPARE_WITH_TIMEOUT(s.log.count(SynopsisReadyEvent::EventType), 1, 10000);

        // The first run's progress up to its routing step, its stop message,
        // then the second run from its start; no result of the first.
        QCOMPARE(s.log.count(SynopsisMessageEvent::EventType), 1);
        int stopped = -1;
        for (int i = 0; i < s.log.entries.size(); ++i) {
            if (s.log.entries.at(i).type == SynopsisMessageEvent::EventType)
                stopped = i;
        }
        QCOMPARE(s.log.entries.at(stopped).generation, first);
        QCOMPARE(s.log.entries.at(stopped).text, QStringLiteral("A synopsis will be generated when you execute a trace."));
        QCOMPARE(s.log.entries.first().generation, first);
        QCOMPARE(s.log.entries.first().text, QStringLiteral("Generating synopsis..."));
        int start = -1;
        for (int i = 0; i < s.log.entries.size(); ++i) {
            if (s.log.entries.at(i).generation == second) {
                start = i;
                break;
            }
        }
        QVERIFY(start > stopped);
        QCOMPARE(s.log.entries.at(start).text, QStringLiteral("Generating synopsis..."));
        for (int i = start; i < s.log.entries.size(); ++i)
            QCOMPARE(s.log.entries.at(i).generation, second);
        QCOMPARE(s.log.entries.last().type, int(SynopsisReadyEvent::EventType));
        QVERIFY(s.plain().contains(QStringLiteral("alias.example.test")));
        QVERIFY(!s.plain().contains(QStringLiteral("one.example.test")));
        QCOMPARE(s.widget->variantCount(), 1);
    }

    // Events of a finished run that the GUI has not handled yet when the
    // next run starts, arriving before and after that run has rendered:
    // none of them shows.
    void staleRunEventsDropped()
    {
        Synopsis s;
        s.log.holding = true;
        s.widget->requestSynopsis(QStringLiteral("one.example.test"));
        // The first run has ended: its ready event is the last it posts.
        QTRY_VERIFY_WITH_TIMEOUT(!s.log.held.isEmpty()
                                     && s.log.held.last().type == SynopsisReadyEvent::EventType,
                                 10000);
        QVERIFY(s.log.held.last().result.hostRecords.size() == 1);
        s.log.holding = false;

        s.widget->requestSynopsis(QStringLiteral("three.example.test"));
        s.log.replay(s.widget.get());
        QTRY_VERIFY_WITH_TIMEOUT(s.log.count(SynopsisReadyEvent::EventType) == 2
                                     && s.log.entries.last().type == SynopsisReadyEvent::EventType,
                                 10000);
        QVERIFY(s.browser()->isVisibleTo(s.widget.get()));
        QVERIFY(s.plain().contains(QStringLiteral("three.example.test")));

        const int before = s.log.entries.size();
        s.log.replay(s.widget.get());
        QTRY_COMPARE(s.log.entries.size(), before + s.log.held.size());
        QVERIFY(s.browser()->isVisibleTo(s.widget.get()));
        QVERIFY(!s.widget->findChild<QLabel *>(QStringLiteral("SynopsisProgressMessage"))->isVisibleTo(s.widget.get()));
        QVERIFY(s.plain().contains(QStringLiteral("three.example.test")));
        QVERIFY(!s.plain().contains(QStringLiteral("one.example.test")));
        QCOMPARE(s.widget->variantCount(), 1);
    }

    // The worker blocked in a resolver call, which nothing interrupts: a new
    // request returns at once and runs once the call has come back.
    void secondRequestWhileResolverBlocks()
    {
        Synopsis s;
        s.widget->requestSynopsis(QStringLiteral("host.slow.example.test"));
        QTRY_VERIFY_WITH_TIMEOUT(!s.log.entries.isEmpty()
                                     && s.log.entries.last().text == QStringLiteral("Generating DNS synopsis..."),
                                 5000);
        QElapsedTimer call;
        call.start();
        s.widget->requestSynopsis(QStringLiteral("one.example.test"));
        QVERIFY2(call.elapsed() < 1000, qPrintable(QString::number(call.elapsed())));
        QTRY_COMPARE_WITH_TIMEOUT(s.log.count(SynopsisReadyEvent::EventType), 1, 20000);
        QCOMPARE(s.log.entries.last().generation, s.widget->currentGeneration());
        QVERIFY(s.plain().contains(QStringLiteral("one.example.test")));
        QVERIFY(!s.plain().contains(QStringLiteral("slow.example.test")));
    }

    // Destroying the widget while the worker is blocked in a resolver call
    // or in a routing wait returns at once; the worker ends after the call
    // (or at once in the wait) without touching the widget, and its thread
    // object is deleted.
    void destroyWhileWorkerBlocks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<bool>("stallRouting");
        QTest::newRow("resolver") << "host.slow.example.test" << false;
        QTest::newRow("routing") << "one.example.test" << true;
    }

    void destroyWhileWorkerBlocks()
    {
        QFETCH(QString, query);
        QFETCH(bool, stallRouting);

        WhoisFixtureServer stalled(WhoisFixtureServer::Stall);
        QVERIFY(stalled.start());
        QSettings().setValue(QStringLiteral("general/timeout"), 900000);
        if (stallRouting)
            qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());

        auto s = std::make_unique<Synopsis>();
        s->widget->requestSynopsis(query);
        if (stallRouting) {
            QTRY_VERIFY_WITH_TIMEOUT(!stalled.queries().isEmpty(), 5000);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!s->log.entries.isEmpty()
                                         && s->log.entries.last().text == QStringLiteral("Generating DNS synopsis..."),
                                     5000);
        }
        QPointer<QThread> worker = s->widget->findChild<QThread *>();
        QVERIFY(worker && worker->isRunning());

        QElapsedTimer call;
        call.start();
        s.reset();
        QVERIFY2(call.elapsed() < 1000, qPrintable(QString::number(call.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(worker.isNull(), 20000);
    }

private:
    RoutingFixtureServer routing;
};

QTEST_MAIN(tst_Synopsis)
#include "tst_synopsis.moc"
