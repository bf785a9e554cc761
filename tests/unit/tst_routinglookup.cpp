/*
 * Tests RoutingLookup against a loopback RoutingFixtureServer. The fixture starts once per run and
 * is reached through the TALLOWMERE_ROUTING_SERVER variable. Pure functions are checked on their
 * own: bulk and single reply parsing, canonical addresses and reply caps. The network tests then
 * do single lookups, bulk lookups with and without bulk mode, a refused connection, a stop during
 * a slow reply and a paused host in a HostLimiter. init restores bulk mode, no delay and an empty
 * default reply before each test, and since the server's counters only grow, tests compare against
 * counts taken before they act.
 */
#include <thread>

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/hostlimits.h"
#include "engine/routinglookup.h"
#include "net/lineexchange.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"

// The routing service's replies read as values, one address at a time and
// many in one exchange, against a loopback service with and without bulk mode.
class TestRoutingLookup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void bulkReplies_data();
    void bulkReplies();
    void singleReply();
    void addresses_data();
    void addresses();
    void replyCap_data();
    void replyCap();
    void single();
    void bulk_data();
    void bulk();
    void serverDown();
    void stopEndsABulkExchange();
    void bulkTakesTheRoutingHostsTurn();

private:
    // One server lives for the whole test case, so replies set by one test stay set for the next
    // unless overwritten.
    RoutingFixtureServer server;
};

namespace {

// Gives the AS number of the i-th address counting up from 64496, so asOf(3) is "64499".
QByteArray asOf(int i)
{
    return QByteArray::number(64496 + i);
}

QStringList addressList(int first, int count)
{
    QStringList out;
    for (int i = first; i < first + count; ++i)
        out << QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg((i / 256) % 256).arg(i % 256);
    return out;
}

// "ip=AS…|prefix" for each entry, in order.
QStringList summary(const QList<RoutingLookup::Entry> &entries)
{
    QStringList out;
    for (const RoutingLookup::Entry &e : entries)
        out << e.ip + "=" + e.originAs.join(',') + "|" + e.prefix;
    return out;
}

} // namespace

void TestRoutingLookup::initTestCase()
{
    useTestSettings();
    Settings::setValue(Settings::Keys::timeout, 5000); // generous for a loaded machine
    QVERIFY(server.start());
    // single() expects the lookup's server to be exactly this host and port, so lookups that name
    // no server go to the fixture.
    qputenv("TALLOWMERE_ROUTING_SERVER", server.hostPort().toUtf8());
}

void TestRoutingLookup::init()
{
    // Resets what tests change, so a delay or a missing bulk mode set by one test does not slow or
    // reroute the next.
    server.setBulkMode(true);
    server.setDelay(0);
    server.setDefaultReply(QByteArray());
}

void TestRoutingLookup::bulkReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("truncated");
    QTest::addColumn<QStringList>("entries");

    // Only the IP, origin and prefix reach the summary; the other fields check that lines past
    // those three stay inside the block.
    const QByteArray first = "IP: 192.0.2.1\nOrigin-AS: 64496\nPrefix: 192.0.2.0/24\nAS-Path: 64511 64496\n"
                             "AS-Org-Name: Example Org\nOrg-Name: Example\nNet-Name: EX-NET\nCache-Date: 1536245423\n"
                             "Latitude: 1.5\nLongitude: 2.5\nCity: Somewhere\nRegion: Here\nCountry: Nowhere\n"
                             "Country-Code: ZZ\n";
    const QByteArray second = "IP: 2001:db8::1\nOrigin-AS: 64497 64498\nPrefix: 2001:db8::/32\n";
    QTest::newRow("one block") << first << false << QStringList{"192.0.2.1=AS64496|192.0.2.0/24"};
    QTest::newRow("several blocks") << first + second << false
                                    << QStringList{"192.0.2.1=AS64496|192.0.2.0/24",
                                                   "2001:db8::1=AS64497,AS64498|2001:db8::/32"};
    QByteArray crlf = first + second;
    crlf.replace("\n", "\r\n");
    QTest::newRow("CR LF line ends") << crlf << false
                                     << QStringList{"192.0.2.1=AS64496|192.0.2.0/24",
                                                    "2001:db8::1=AS64497,AS64498|2001:db8::/32"};
    // The text before the first IP line is dropped, including a Prefix, and "ip:" matches in lower
    // case. Lines like "===" or stray text end nothing, so the later Prefix replaces none and is
    // the one kept. The braces around "{64500,64501}" give two AS numbers.
    QTest::newRow("banner, junk and blank lines")
        << QByteArray("Bulk mode; whois.example [2026-01-01]\n\nPrefix: 203.0.113.0/24\n"
                      "ip: 192.0.2.7\n  stray text : here\n\nOrigin-AS: {64500,64501}\n===\nPrefix: 192.0.2.0/25\n")
        << false << QStringList{"192.0.2.7=AS64500,AS64501|192.0.2.0/25"};
    // Origin-AS 0 yields no AS and the missing Prefix an empty one, but the block still makes an
    // entry.
    QTest::newRow("a block without an origin") << QByteArray("IP: 192.0.2.8\nOrigin-AS: 0\nOrg-Name: Nobody\n") << false
                                               << QStringList{"192.0.2.8=|"};
    // Without any IP line, nothing counts as a block, so even the Origin-AS line gives no entry.
    QTest::newRow("no IP lines: no bulk mode") << RoutingFixtureServer::noBulkReply() + "Origin-AS: 64496\n" << false
                                               << QStringList{};
    QTest::newRow("empty reply") << QByteArray() << false << QStringList{};
    // With truncated set, the last block, begun but cut mid-number, is dropped, and the two
    // complete blocks before it remain.
    QTest::newRow("cut at the cap: the last block may be partial")
        << first + second + "IP: 192.0.2.9\nOrigin-AS: 6" << true
        << QStringList{"192.0.2.1=AS64496|192.0.2.0/24", "2001:db8::1=AS64497,AS64498|2001:db8::/32"};
}

void TestRoutingLookup::bulkReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, truncated);
    QFETCH(QStringList, entries);
    QCOMPARE(summary(RoutingLookup::splitBulkReply(QString::fromUtf8(reply), truncated)), entries);
}

void TestRoutingLookup::singleReply()
{
    // A single reply has no IP line; every value, trimmed, in the reply's order.
    const QStringList lines =
        QString("Origin-AS:  64496 \r\nPrefix: 192.0.2.0/24\r\nOrg-Name: Ex Ltd\r\nCity: Zürich\r\nCountry: Switzerland\r\n"
                "Country-Code: CH\r\nLatitude: 47.37\r\nLongitude: 8.54\r\nnot a field\r\n")
            .split('\n');
    // The lines are split at "\n" only, so each keeps its "\r"; the values still come back
    // trimmed. Eight known keys give eight fields, while "not a field" and the empty last piece
    // add none.
    const RoutingLookup::Entry e = RoutingLookup::parseBlock(lines);
    QCOMPARE(e.ip, QString());
    // originAsText keeps the number as written, trimmed, while originAs adds the "AS" prefix.
    QCOMPARE(e.originAsText, QString("64496"));
    QCOMPARE(e.originAs, QStringList{"AS64496"});
    QCOMPARE(e.prefix, QString("192.0.2.0/24"));
    QCOMPARE(e.orgName, QString("Ex Ltd"));
    QCOMPARE(e.city, QString("Zürich"));
    QCOMPARE(e.country, QString("Switzerland"));
    QCOMPARE(e.countryCode, QString("CH"));
    QCOMPARE(e.latitude, QString("47.37"));
    QCOMPARE(e.longitude, QString("8.54"));
    QCOMPARE(e.fields.size(), 8);
    QCOMPARE(e.fields.at(3).first, QString("City"));
}

// Only a single address gives a canonical form, trimmed and in short lower-case notation.
// Networks, prefixes, zoned addresses, names and AS numbers give an empty string.
void TestRoutingLookup::addresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("IPv4") << "192.0.2.1" << "192.0.2.1";
    QTest::newRow("IPv4 with spaces") << " 192.0.2.1 " << "192.0.2.1";
    QTest::newRow("IPv6, upper case, long form") << "2001:DB8:0:0:0:0:0:1" << "2001:db8::1";
    QTest::newRow("IPv4 network") << "192.0.2.0/24" << "";
    QTest::newRow("IPv6 prefix") << "2001:db8::/32" << "";
    QTest::newRow("zone") << "fe80::1%eth0" << "";
    QTest::newRow("name") << "example.com" << "";
    QTest::newRow("AS number") << "AS64496" << "";
}

void TestRoutingLookup::addresses()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    QCOMPARE(RoutingLookup::canonicalAddress(text), canonical);
}

// One or fifty addresses get MaxReplyBytes, a full exchange gets BulkBytesPerAddress for each
// address, and 100000 addresses stop at MaxBulkReplyBytes.
void TestRoutingLookup::replyCap_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("cap");
    QTest::newRow("one") << 1 << RoutingLookup::MaxReplyBytes;
    QTest::newRow("a few") << 50 << RoutingLookup::MaxReplyBytes;
    QTest::newRow("a full exchange") << RoutingLookup::MaxBulkAddresses
                                     << qint64(RoutingLookup::MaxBulkAddresses) * RoutingLookup::BulkBytesPerAddress;
    QTest::newRow("beyond the ceiling") << 100000 << RoutingLookup::MaxBulkReplyBytes;
}

void TestRoutingLookup::replyCap()
{
    QFETCH(int, count);
    QFETCH(qint64, cap);
    QCOMPARE(RoutingLookup::replyCap(count), cap);
}

void TestRoutingLookup::single()
{
    server.setReply("192.0.2.50", RoutingFixtureServer::reply("192.0.2.0/24", "64496", "Example Org", "Town"));
    const int before = server.requestCount();
    // With no stop flag, one address goes out as a single request, not a bulk one: a line starting
    // "app=", then the address and CR LF.
    const RoutingLookup::Single s = RoutingLookup::lookup("192.0.2.50", nullptr);
    QCOMPARE(s.exchange.status, int(LineExchange::Ok));
    QCOMPARE(s.server, server.hostPort());
    QCOMPARE(s.entry.originAs, QStringList{"AS64496"});
    QCOMPARE(s.entry.prefix, QString("192.0.2.0/24"));
    QCOMPARE(s.entry.city, QString("Town"));
    QCOMPARE(server.requestCount(), before + 1);
    const RoutingFixtureServer::Request r = server.requests().last();
    QVERIFY(!r.bulk);
    QVERIFY(r.raw.startsWith("app="));
    QVERIFY(r.raw.endsWith("\n192.0.2.50\r\n"));
}

// Each row: how many addresses (and how many of them the service knows),
// whether it speaks bulk mode, the connections it should see and the log.
void TestRoutingLookup::bulk_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("known");
    QTest::addColumn<bool>("bulkMode");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("logLines");

    QTest::newRow("fifty in one exchange") << 50 << 50 << true << 1 << 0;
    // The twentieth address has no reply set, so it gets no entry; a missing address yields no
    // error and no log line.
    QTest::newRow("an address without a block") << 20 << 19 << true << 1 << 0;
    // 1100 addresses are more than one exchange may carry, so they go out over three connections,
    // each holding at most MaxBulkAddresses.
    QTest::newRow("beyond the cap: several exchanges") << 1100 << 1100 << true << 3 << 0;
    // Without bulk mode, one connection finds no bulk support and logs it once, then each of the
    // six addresses gets its own exchange.
    QTest::newRow("no bulk mode: one exchange each") << 6 << 5 << false << 1 + 6 << 1;
}

void TestRoutingLookup::bulk()
{
    QFETCH(int, count);
    QFETCH(int, known);
    QFETCH(bool, bulkMode);
    QFETCH(int, connections);
    QFETCH(int, logLines);

    // Different addresses per row, so no earlier row's replies count.
    static int base = 0;
    // Each row moves 2000 addresses on, and the largest row asks 1100, so no row reuses an address
    // another row set up.
    base += 2000;
    const QStringList asked = addressList(base, count);
    for (int i = 0; i < known; ++i)
        server.setReply(asked.at(i).toLatin1(),
                        RoutingFixtureServer::reply(asked.at(i).toLatin1() + "/32", asOf(i), "Org " + asOf(i)));
    server.setBulkMode(bulkMode);
    // What a service says of an address it knows nothing of: no fields.
    if (!bulkMode)
        server.setDefaultReply("Error: Unable to perform lookup\n");
    const int before = server.connectionCount();
    const int requestsBefore = server.requestCount();

    QStringList log;
    // Each address twice, once in another form: asked once.
    QStringList list = asked;
    // The first address with trailing spaces is the same in canonical form, and the name and
    // network are no addresses, so neither kind may add a request or an entry.
    list << asked.first() + "  " << "example.com" << "192.0.2.0/24";
    const RoutingLookup::Bulk b = RoutingLookup::lookupMany(list, nullptr, nullptr,
                                                            [&log](const QString &line) { log << line; });
    // The lookup's own count of exchanges must match the connections the server saw.
    QCOMPARE(server.connectionCount() - before, connections);
    QCOMPARE(b.exchanges, connections);
    QCOMPARE(b.fellBack, !bulkMode);
    QVERIFY(!b.failed);
    QVERIFY(!b.stopped);
    QCOMPARE(log.size(), logLines);
    if (logLines)
        QVERIFY2(log.first().contains("no bulk mode"), qPrintable(log.first()));
    QCOMPARE(b.server, server.hostPort());
    QCOMPARE(b.entries.size(), known);
    for (int i = 0; i < count; ++i) {
        // Entries are keyed by the address as asked; value() gives an empty entry for an unknown
        // one, whose originAs is then the empty list.
        const RoutingLookup::Entry e = b.entries.value(asked.at(i));
        QCOMPARE(e.originAs, i < known ? QStringList{"AS" + QString(asOf(i))} : QStringList{});
        if (i < known)
            QCOMPARE(e.prefix, asked.at(i) + "/32");
    }

    // What went out: the addresses alone, each once, at most the cap a request.
    const QList<RoutingFixtureServer::Request> requests = server.requests().mid(requestsBefore);
    QStringList sent;
    for (const RoutingFixtureServer::Request &r : requests) {
        // Each bulk request is framed by "begin" and "end" lines. Joining their addresses in order
        // must give exactly the asked list, so none is dropped, repeated or reordered.
        if (r.bulk) {
            QVERIFY(r.raw.startsWith("begin\n"));
            QVERIFY(r.raw.endsWith("\nend\n"));
            QVERIFY(r.addresses.size() <= RoutingLookup::MaxBulkAddresses);
            for (const QByteArray &a : r.addresses)
                sent << QString::fromLatin1(a);
        }
    }
    if (bulkMode)
        QCOMPARE(sent, asked);
    else
        QCOMPARE(requests.size(), 1 + count);
}

void TestRoutingLookup::serverDown()
{
    QStringList log;
    // The host and port are given outright here; nothing listens on closedLoopbackPort(), so every
    // connection is refused.
    const RoutingLookup::Bulk b =
        RoutingLookup::lookupMany("127.0.0.1", closedLoopbackPort(), addressList(1, 700), nullptr, nullptr,
                                  [&log](const QString &line) { log << line; });
    // A refused connection marks the whole lookup failed, with no entries for any of the 700
    // addresses.
    QVERIFY(b.failed);
    QVERIFY(b.entries.isEmpty());
    // One try and one line, not one per exchange.
    QCOMPARE(b.exchanges, 1);
    QCOMPARE(log.size(), 1);
}

void TestRoutingLookup::stopEndsABulkExchange()
{
    // The server holds each reply for 10 s, and the default reply answers every address, so only
    // the stop can end the wait early.
    server.setDelay(10000);
    server.setDefaultReply(RoutingFixtureServer::reply("10.0.0.0/8", "64496", "Slow"));
    StopFlag stop;
    const int before = server.requestCount();
    // The stopper polls every 10 ms, for at most 5 s, until the server has seen the request, then
    // requests the stop, so the stop lands while lookupMany waits for the reply.
    std::thread stopper([&] {
        for (int i = 0; i < 500 && server.requestCount() == before; ++i)
            QThread::msleep(10);
        stop.request();
    });
    QElapsedTimer clock;
    clock.start();
    const RoutingLookup::Bulk b = RoutingLookup::lookupMany(addressList(1, 10), &stop);
    // The stopper is joined before the checks, so its use of stop and server has ended when the
    // test goes on.
    stopper.join();
    QVERIFY(b.stopped);
    QVERIFY(b.entries.isEmpty());
    // The reply would come after 10 s; the stop ends the wait long before.
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
}

void TestRoutingLookup::bulkTakesTheRoutingHostsTurn()
{
    // The routing host is paused for a minute: nothing is sent, and a stop
    // ends the wait.
    HostLimiter limiter;
    // Marks the fixture's host and port as rate limited for 60000 ms, so lookupMany must wait for
    // its turn; the stopper's request after 300 ms ends that wait.
    limiter.rateLimited(HostLimiter::key(server.host(), server.port()), 60000);
    StopFlag stop;
    const int before = server.connectionCount();
    std::thread stopper([&] {
        QThread::msleep(300);
        stop.request();
    });
    const RoutingLookup::Bulk b = RoutingLookup::lookupMany(addressList(1, 10), &stop, &limiter);
    stopper.join();
    QVERIFY(b.stopped);
    // While the host is paused, no connection is made at all, not even one that is then dropped.
    QCOMPARE(server.connectionCount(), before);

    // A free host: the turn is taken and given back.
    HostLimiter free;
    server.setDefaultReply(RoutingFixtureServer::reply("10.0.0.0/8", "64496", "Free"));
    // With a host nobody waits on, three addresses take one connection, and hostsWaiting()
    // returning 0 shows the turn was given back after the exchange.
    const RoutingLookup::Bulk ok = RoutingLookup::lookupMany(addressList(1, 3), nullptr, &free);
    QCOMPARE(ok.entries.size(), 3);
    QCOMPARE(server.connectionCount(), before + 1);
    QCOMPARE(free.hostsWaiting(), 0);
}

QTEST_GUILESS_MAIN(TestRoutingLookup)
#include "tst_routinglookup.moc"
