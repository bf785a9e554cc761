/*
 * Tests the batch scheduler and its host limiter: parsing of rate text, limits taken from a
 * servers list built as XML by listOf or networkList, and the limiter's turns, back-off and stop
 * under threads. It also runs whole batches against local fixture servers that count queries,
 * connections and queries over their limits. Each batch test builds a model, gets a limiter from
 * BatchScheduler::limiterFor, adds queries, calls start, then drain. drain polls takeResult until
 * the scheduler reports finished or a time limit passes. Settings and the
 * TALLOWMERE_ROUTING_SERVER variable are process-wide, so tests that change them set them back
 * after their batch.
 */
#include <algorithm>
#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QtTest>

#include "config/serverslistparser.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/batchscheduler.h"
#include "engine/hostlimits.h"
#include "net/proxy.h"
#include "support/limitedwhoisserver.h"
#include "support/rdapfixtureserver.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"

namespace {

using Clock = std::chrono::steady_clock;

// Truncates to whole milliseconds, so a measured span can be up to 1 ms short; the limiter test
// allows for that with intervalMs - 1.
qint64 sinceMs(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// A list whose servers each answer for one TLD (".<tld>"), with limits.
struct ListServer {
    QString address;
    quint16 port;
    QString tld;
    QString attributes; // rate="..." connections="..."
    // When non-empty, it becomes an rdap attribute on the server entry.
    QString rdap;
};

// Each server's domain pattern is a regex ending in "\.<tld>$", so "x.lim" matches only the "lim"
// entry. Returns the parsed model, or null after logging the parser's error.
std::shared_ptr<const ServersModel> listOf(const QList<ListServer> &servers)
{
    QString xml = QStringLiteral("<corvishconfig><exactservers>\n");
    // The three-argument arg fills %3, %4 and %5 in one pass, so a % inside attributes or the URL
    // is never read as a further placeholder.
    for (const ListServer &s : servers)
        xml += QStringLiteral("<server exactname=\"%1\" port=\"%2\" type=\"whois\" %3%4>"
                              "<domains>\"\\.%5$\"</domains></server>\n")
                   .arg(s.address)
                   .arg(s.port)
                   .arg(s.attributes, s.rdap.isEmpty() ? QString() : QStringLiteral(" rdap=\"%1\"").arg(s.rdap), s.tld);
    xml += QStringLiteral("</exactservers><notfoundmasks>\"No match for\"</notfoundmasks></corvishconfig>");
    QString error;
    auto model = ServersListParser::parse(xml.toUtf8(), &error);
    if (!model)
        qWarning("list: %s", qPrintable(error));
    return model;
}

// names("n", 3, "alpha") gives n0.alpha, n1.alpha and n2.alpha.
QStringList names(const QString &stem, int n, const QString &tld)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("%1%2.%3").arg(stem).arg(i).arg(tld);
    return out;
}

// Every result of a batch, in the order they came (bounded: a hang fails).
QList<BatchResult> drain(BatchScheduler &scheduler, int limitMs = 60000)
{
    QList<BatchResult> out;
    QElapsedTimer t;
    t.start();
    // Each pass waits up to 100 ms for a result, so finished is noticed within about that time; a
    // scheduler that never finishes ends the loop at limitMs with whatever came.
    while (!scheduler.finished() && t.elapsed() < limitMs) {
        BatchResult r;
        if (scheduler.takeResult(r, 100))
            out << r;
    }
    return out;
}

// Contains no "No match for", so under the lists' not-found mask it is read as an answer for a
// registered name.
const QByteArray Registered = "Domain Name: EXAMPLE.ALPHA\r\nRegistrar: Example Registrar\r\n"
                              "Creation Date: 2001-02-03T04:05:06Z\r\n";

// The registry's answer for any address of 10.0.0.0/8, with an origin AS of
// its own that the routing service's replaces.
const QByteArray Network = "NetRange: 10.0.0.0 - 10.255.255.255\r\nCIDR: 10.0.0.0/8\r\nNetName: TEST-NET\r\n"
                           "OriginAS: AS65000\r\nOrganization: Test Org\r\n";

// One server for ".alpha" names and for 10.0.0.0/8.
std::shared_ptr<const ServersModel> networkList(quint16 port)
{
    // 1000 per second and 8 connections keep this whois server from being what limits the batches
    // that use it.
    const QString xml = QStringLiteral("<corvishconfig><exactservers>"
                                       "<server exactname=\"127.0.0.68\" port=\"%1\" type=\"whois\" rate=\"1000/s\" "
                                       "connections=\"8\"><domains>\"\\.alpha$\"</domains>"
                                       "<ipblocks>\"10.0.0.0/8\"</ipblocks></server>"
                                       "</exactservers><notfoundmasks>\"No match for\"</notfoundmasks></corvishconfig>")
                            .arg(port);
    QString error;
    auto model = ServersListParser::parse(xml.toUtf8(), &error);
    if (!model)
        qWarning("list: %s", qPrintable(error));
    return model;
}

QStringList tenAddresses(int n)
{
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("10.1.%1.%2").arg(i / 200).arg(i % 200 + 1);
    return out;
}

} // namespace

class TestBatchScheduler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { useTestSettings(); }

    void readRate_data();
    void readRate();
    void limitsFromList();
    void shippedLimits_data();
    void shippedLimits();
    void limiterKeepsLimitsAcrossThreads_data();
    void limiterKeepsLimitsAcrossThreads();
    void limiterBackoff();
    void limiterStopsWaiting();

    void neverOverServerLimit_data();
    void neverOverServerLimit();
    void slowHostDoesNotHoldOthers();
    void retryAfterIsHonoured();
    void rateLimitedAfterThreeTries();
    void stopEndsBatch();

    void routingForAddresses_data();
    void routingForAddresses();
    void stopEndsTheRoutingExchange();
    void routingAllowed_data();
    void routingAllowed();
};

void TestBatchScheduler::readRate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("queries");
    QTest::addColumn<qint64>("intervalMs");

    QTest::newRow("per second") << "1/s" << true << 1 << qint64(1000);
    QTest::newRow("per minute") << "10/min" << true << 10 << qint64(60000);
    // A unit may carry a count: 15min is 900000 ms.
    QTest::newRow("per 15 minutes") << "1800/15min" << true << 1800 << qint64(900000);
    // 24h is 86400000 ms.
    QTest::newRow("per day in hours") << "1000/24h" << true << 1000 << qint64(86400000);
    QTest::newRow("spaces and case") << " 200 / MIN " << true << 200 << qint64(60000);
    QTest::newRow("milliseconds") << "5/250ms" << true << 5 << qint64(250);
    QTest::newRow("no interval") << "10" << false << 0 << qint64(0);
    QTest::newRow("no count") << "/min" << false << 0 << qint64(0);
    QTest::newRow("zero queries") << "0/s" << false << 0 << qint64(0);
    QTest::newRow("negative") << "-1/s" << false << 0 << qint64(0);
    QTest::newRow("unknown unit") << "10/fortnight" << false << 0 << qint64(0);
    QTest::newRow("zero interval") << "10/0s" << false << 0 << qint64(0);
    // An interval of 8 days is refused while a day passes.
    QTest::newRow("over a week") << "1/8d" << false << 0 << qint64(0);
    // An interval number too large to hold is refused rather than wrapping.
    QTest::newRow("huge count") << "1/99999999999s" << false << 0 << qint64(0);
}

void TestBatchScheduler::readRate()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, queries);
    QFETCH(qint64, intervalMs);
    // Accepted texts give only positive counts and intervals, so -7 left in place shows a refused
    // text wrote nothing.
    int gotQueries = -7;
    qint64 gotInterval = -7;
    QCOMPARE(HostLimit::readRate(text, gotQueries, gotInterval), ok);
    if (ok) {
        QCOMPARE(gotQueries, queries);
        QCOMPARE(gotInterval, intervalMs);
    } else {
        // A refused text leaves the values alone.
        QCOMPARE(gotQueries, -7);
        QCOMPARE(gotInterval, qint64(-7));
    }
}

// The list's attributes reach the limiter under the server's key (and its
// RDAP service's); a server without them, and a bad value, get the default.
void TestBatchScheduler::limitsFromList()
{
    // These defaults are replaced right after limiterFor, yet the expectations use 3/min and 2, so
    // the limiter takes the defaults when it is built, not when limitFor is asked.
    Settings::setValue(Settings::Keys::hostRate, QStringLiteral("3/min"));
    Settings::setValue(Settings::Keys::hostConnections, 2);
    const auto model = listOf({{"127.0.0.51", 4343, "lim", R"(rate="10/min" connections="1")", "https://rdap.lim.test/"},
                               {"127.0.0.52", 43, "four", R"(connections="4")", QString()},
                               {"127.0.0.53", 43, "plain", QString(), QString()},
                               {"127.0.0.54", 43, "bad", R"(rate="often" connections="0")", QString()}});
    QVERIFY(model);
    // A bad attribute value is reported in the model's notes instead of failing the whole parse.
    QVERIFY(model->notes().join('\n').contains("often"));
    const auto limiter = BatchScheduler::limiterFor(*model);
    Settings::setValue(Settings::Keys::hostRate, QStringLiteral("1/s"));
    Settings::setValue(Settings::Keys::hostConnections, 1);

    const HostLimit lim = limiter->limitFor("127.0.0.51:4343");
    // HostLimit reads connections, queries, interval: one connection, 10 queries per 60000 ms, as
    // the list's attributes give.
    QCOMPARE(lim, (HostLimit{1, 10, 60000}));
    // The RDAP service's key is its host with port 443 from the https URL, and it shares the whois
    // server's limit.
    QCOMPARE(limiter->limitFor("rdap.lim.test:443"), lim);
    // Attributes override field by field: .four keeps the default rate with its own 4 connections,
    // while .plain and .bad get both defaults, including where .bad asks for 0 connections.
    QCOMPARE(limiter->limitFor("127.0.0.52:43"), (HostLimit{4, 3, 60000}));
    QCOMPARE(limiter->limitFor("127.0.0.53:43"), (HostLimit{2, 3, 60000}));
    QCOMPARE(limiter->limitFor("127.0.0.54:43"), (HostLimit{2, 3, 60000}));

    // The first server of a query, worked out without the network.
    QCOMPARE(BatchScheduler::firstHostKey("a.b.plain", *model, Settings::ProtocolWhoisOnly), QString("127.0.0.53:43"));
    QCOMPARE(BatchScheduler::firstHostKey("x.lim", *model, Settings::ProtocolWhoisOnly), QString("127.0.0.51:4343"));
    // Automatic uses the RDAP service when one is listed; a name no pattern matches gives an empty
    // key.
    QCOMPARE(BatchScheduler::firstHostKey("x.lim", *model, Settings::ProtocolAutomatic), QString("rdap.lim.test:443"));
    QCOMPARE(BatchScheduler::firstHostKey("x.nowhere", *model, Settings::ProtocolWhoisOnly), QString());
}

// The registries' own limits ship with the list.
void TestBatchScheduler::shippedLimits_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("queries");
    QTest::addColumn<qint64>("intervalMs");

    // One day, 86400000 ms.
    QTest::newRow("RIPE") << "whois.ripe.net:43" << 1 << 1000 << qint64(24) * 3600 * 1000;
    QTest::newRow("LACNIC") << "whois.lacnic.net:43" << 1 << 10 << qint64(60000);
    QTest::newRow("AFRINIC") << "whois.afrinic.net:43" << 1 << 10 << qint64(60000);
    QTest::newRow("RADb") << "whois.radb.net:43" << 4 << 200 << qint64(60000);
    // An unlisted host gets the test settings' default of one connection and one query per second.
    QTest::newRow("unlisted: the default") << "whois.example.test:43" << 1 << 1 << qint64(1000);
}

void TestBatchScheduler::shippedLimits()
{
    QFETCH(QString, key);
    QFETCH(int, connections);
    QFETCH(int, queries);
    QFETCH(qint64, intervalMs);
    QString error;
    const auto model =
        ServersListParser::parseFile(qEnvironmentVariable("TALLOWMERE_SOURCE_DIR") + "/data/serverslist.xml", &error);
    QVERIFY2(model, qPrintable(error));
    QCOMPARE(BatchScheduler::limiterFor(*model)->limitFor(key), (HostLimit{connections, queries, intervalMs}));
}

// Many threads taking turns: never more open than the connections, never
// more starts in any interval than the queries.
void TestBatchScheduler::limiterKeepsLimitsAcrossThreads_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("holdMs");

    QTest::newRow("one at a time, 4 per 200 ms") << 1 << 4 << 200 << 5;
    QTest::newRow("three open, 10 per 300 ms") << 3 << 10 << 300 << 40;
    QTest::newRow("burst of 6 per 500 ms") << 6 << 6 << 500 << 1;
}

void TestBatchScheduler::limiterKeepsLimitsAcrossThreads()
{
    QFETCH(int, connections);
    QFETCH(int, queries);
    QFETCH(int, intervalMs);
    QFETCH(int, holdMs);
    HostLimiter limiter;
    // The limit is keyed by the same string the threads pass to acquire; waitMs on any other key
    // is checked at the end.
    limiter.setLimit("h:43", HostLimit{connections, queries, intervalMs});
    std::mutex m;
    std::vector<Clock::time_point> starts;
    int open = 0, peak = 0;
    StopFlag stop;
    std::vector<std::thread> threads;
    // Six threads of four turns each give 24 starts when every turn is granted, which the count
    // below checks.
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                // turn stays in scope until the end of each pass, after open is counted down, so a
                // peak above connections can only come from turns held at the same time.
                HostLimiter::Turn turn = limiter.acquire("h:43", &stop);
                if (!turn.granted())
                    return;
                {
                    std::lock_guard<std::mutex> l(m);
                    starts.push_back(Clock::now());
                    peak = std::max(peak, ++open);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                std::lock_guard<std::mutex> l(m);
                --open;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    QCOMPARE(int(starts.size()), 24);
    QVERIFY2(peak <= connections, qPrintable(QString("peak %1").arg(peak)));
    std::sort(starts.begin(), starts.end());
    // With starts sorted, any queries+1 consecutive starts must span at least the interval. For
    // example, at 4 per 200 ms, starts[0] and starts[4] are at least 199 ms apart, the 1 ms
    // covering sinceMs truncation.
    for (size_t i = 0; i + size_t(queries) < starts.size(); ++i) {
        const qint64 span = sinceMs(starts[i], starts[i + size_t(queries)]);
        QVERIFY2(span >= intervalMs - 1, qPrintable(QString("%1 starts within %2 ms").arg(queries + 1).arg(span)));
    }
    // Another host is not held back by this one.
    QCOMPARE(limiter.waitMs("other:43"), qint64(0));
}

void TestBatchScheduler::limiterBackoff()
{
    HostLimiter limiter(HostLimit{4, 100, 1000});
    // Back-off starts at 60 ms and is capped at 200: the waits below grow to at most 60, then 61
    // to 120, then 121 to 200.
    limiter.setBackoff(60, 200);
    const QString h = "h:43";
    limiter.rateLimited(h);
    QVERIFY(limiter.waitMs(h) > 0 && limiter.waitMs(h) <= 60);
    // The same refusal seen again while paused adds nothing.
    limiter.rateLimited(h);
    QVERIFY(limiter.waitMs(h) <= 60);
    QCOMPARE(limiter.hostsWaiting(), 1);
    // Polls until the pause has run out; the next refusal then doubles the back-off.
    QTRY_COMPARE_WITH_TIMEOUT(limiter.waitMs(h), qint64(0), 2000);
    limiter.rateLimited(h);
    QVERIFY2(limiter.waitMs(h) > 60 && limiter.waitMs(h) <= 120, qPrintable(QString::number(limiter.waitMs(h))));
    QTRY_COMPARE_WITH_TIMEOUT(limiter.waitMs(h), qint64(0), 2000);
    limiter.rateLimited(h);
    QVERIFY(limiter.waitMs(h) > 120 && limiter.waitMs(h) <= 200); // capped
    // A Retry-After is the wait asked for, whatever the back-off.
    limiter.rateLimited(h, 1500);
    // An explicit 1500 ms wait is taken as given, beyond the 200 ms cap.
    QVERIFY(limiter.waitMs(h) > 1000);
    // An answer starts the back-off over.
    HostLimiter fresh(HostLimit{4, 100, 1000});
    fresh.setBackoff(60, 200);
    fresh.rateLimited(h);
    QTRY_COMPARE_WITH_TIMEOUT(fresh.waitMs(h), qint64(0), 2000);
    fresh.answered(h);
    fresh.rateLimited(h);
    QVERIFY(fresh.waitMs(h) <= 60);
}

void TestBatchScheduler::limiterStopsWaiting()
{
    HostLimiter limiter;
    // A one-minute pause, so acquire can only return early through the stop flag.
    limiter.rateLimited("h:43", 60000);
    StopFlag stop;
    bool granted = true;
    QElapsedTimer t;
    std::thread waiter([&] { granted = limiter.acquire("h:43", &stop).granted(); });
    // The clock starts only once the thread is counted as waiting inside acquire, so the bound
    // measures the reaction to the stop.
    QTRY_COMPARE_WITH_TIMEOUT(limiter.hostsWaiting(), 1, 2000);
    t.start();
    stop.request();
    waiter.join();
    QVERIFY(!granted);
    QVERIFY2(t.elapsed() < 1000, "the wait did not end at the stop");
}

void TestBatchScheduler::neverOverServerLimit_data()
{
    QTest::addColumn<int>("connections");
    QTest::addColumn<int>("queries");
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<int>("count");

    QTest::newRow("1 connection, 4 per second") << 1 << 4 << 1000 << 0 << 10;
    QTest::newRow("2 connections, slow answers") << 2 << 20 << 1000 << 150 << 10;
}

void TestBatchScheduler::neverOverServerLimit()
{
    QFETCH(int, connections);
    QFETCH(int, queries);
    QFETCH(int, intervalMs);
    QFETCH(int, delayMs);
    QFETCH(int, count);
    // The fixture gets the same limits as the list, so any query the scheduler sends beyond them
    // counts in overLimit.
    LimitedWhoisServer server({connections, queries, intervalMs});
    QVERIFY(server.start("127.0.0.61"));
    server.setAnswer(Registered);
    server.setDelay(delayMs);
    const auto model = listOf({{"127.0.0.61", server.port(), "alpha",
                                QString("rate=\"%1/%2ms\" connections=\"%3\"").arg(queries).arg(intervalMs).arg(connections),
                                QString()}});
    QVERIFY(model);
    BatchScheduler::Options o;
    // Six workers against one or two allowed connections, so only the limiter keeps the server
    // within its limit.
    o.workers = 6;
    o.protocol = Settings::ProtocolWhoisOnly;
    BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
    scheduler.add(names("n", count, "alpha"));
    scheduler.start();
    const QList<BatchResult> results = drain(scheduler);
    QCOMPARE(results.size(), count);
    for (const BatchResult &r : results)
        QVERIFY2(r.outcome == BatchResult::Ok, qPrintable(r.query + ": " + r.error));
    QCOMPARE(server.queries(), count);
    QCOMPARE(server.overLimit(), 0);
    QVERIFY(server.peakConnections() <= connections);
}

// Two workers; one host answers slowly and takes one connection: the
// other host's queries all go through while the slow one is still busy.
void TestBatchScheduler::slowHostDoesNotHoldOthers()
{
    LimitedWhoisServer slow({1, 100, 1000}), fast({1, 100, 1000});
    QVERIFY(slow.start("127.0.0.62"));
    QVERIFY(fast.start("127.0.0.63"));
    slow.setAnswer(Registered);
    fast.setAnswer(Registered);
    // Each slow answer takes 1.5 s, while fast answers come at once.
    slow.setDelay(1500);
    const QString attrs = R"(rate="100/s" connections="1")";
    const auto model = listOf({{"127.0.0.62", slow.port(), "slow", attrs, QString()},
                               {"127.0.0.63", fast.port(), "fast", attrs, QString()}});
    BatchScheduler::Options o;
    o.workers = 2;
    o.protocol = Settings::ProtocolWhoisOnly;
    BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
    QStringList queries;
    const QStringList slowOnes = names("s", 3, "slow"), fastOnes = names("f", 8, "fast");
    // Interleaved as s0 f0 s1 f1 s2 f2 f3 to f7, so slow names sit at the front of the queue. With
    // one slow connection, the second worker has to go past queued slow names to reach the fast
    // ones.
    for (int i = 0; i < 8; ++i) {
        if (i < 3)
            queries << slowOnes[i];
        queries << fastOnes[i];
    }
    scheduler.add(queries);
    scheduler.start();
    const QList<BatchResult> results = drain(scheduler);
    QCOMPARE(results.size(), 11);
    qsizetype firstSlow = -1, lastFast = -1;
    for (qsizetype i = 0; i < results.size(); ++i) {
        if (results[i].query.endsWith(".slow") && firstSlow < 0)
            firstSlow = i;
        if (results[i].query.endsWith(".fast"))
            lastFast = i;
    }
    // All eight fast results must come before the first slow one.
    QVERIFY2(lastFast < firstSlow, qPrintable(QString("last fast %1, first slow %2").arg(lastFast).arg(firstSlow)));
    QCOMPARE(slow.peakConnections(), 1);
    QCOMPARE(slow.overLimit(), 0);
}

// An RDAP service answers 429 with Retry-After: the host rests that long
// before the query is asked again, and the query ends well.
void TestBatchScheduler::retryAfterIsHonoured()
{
    RdapFixtureServer rdap;
    QVERIFY(rdap.start());
    auto limited = RdapFixtureServer::Answer::json(R"({"errorCode":429,"title":"Slow down"})", 429);
    limited.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    rdap.setScript("/rdap/domain/q.rdap",
                   {limited, limited, RdapFixtureServer::Answer::json(R"({"objectClassName":"domain","ldhName":"q.rdap"})")});
    const auto model = listOf({{"127.0.0.64", 43, "rdap", R"(rate="100/s" connections="2")", rdap.url("/rdap/")}});
    BatchScheduler::Options o;
    o.workers = 2;
    o.protocol = Settings::ProtocolRdapOnly;
    auto limiter = BatchScheduler::limiterFor(*model);
    limiter->setBackoff(30000, 60000); // were the back-off used, the test would time out
    BatchScheduler scheduler(model, limiter, o);
    scheduler.add({"q.rdap"});
    scheduler.start();
    const QList<BatchResult> results = drain(scheduler, 20000);
    QCOMPARE(results.size(), 1);
    QCOMPARE(results[0].outcome, BatchResult::Ok);
    QCOMPARE(results[0].tries, 2);
    const QList<RdapFixtureServer::Request> asked = rdap.requests();
    QCOMPARE(asked.size(), 3);
    // Each request at least 950 ms after the one before: the 1-second Retry-After, with 50 ms of
    // timing slack.
    for (int i = 1; i < asked.size(); ++i)
        QVERIFY2(asked[i].atMs - asked[i - 1].atMs >= 950,
                 qPrintable(QString("request %1 came %2 ms after the one before").arg(i).arg(asked[i].atMs - asked[i - 1].atMs)));
}

// A host that always refuses: three tries, then the query is rate limited,
// and the other host's queries are done meanwhile.
void TestBatchScheduler::rateLimitedAfterThreeTries()
{
    LimitedWhoisServer busy({4, 100, 1000}), fine({4, 100, 1000});
    QVERIFY(busy.start("127.0.0.65"));
    QVERIFY(fine.start("127.0.0.66"));
    busy.setAlwaysRefuse(true);
    fine.setAnswer(Registered);
    const QString attrs = R"(rate="100/s" connections="4")";
    const auto model = listOf({{"127.0.0.65", busy.port(), "busy", attrs, QString()},
                               {"127.0.0.66", fine.port(), "fine", attrs, QString()}});
    BatchScheduler::Options o;
    o.workers = 3;
    o.protocol = Settings::ProtocolWhoisOnly;
    auto limiter = BatchScheduler::limiterFor(*model);
    // A back-off of 100 to 400 ms keeps the three refused tries short.
    limiter->setBackoff(100, 400);
    BatchScheduler scheduler(model, limiter, o);
    scheduler.add({"a.busy", "b.fine", "c.fine"});
    scheduler.start();
    const QList<BatchResult> results = drain(scheduler, 20000);
    QCOMPARE(results.size(), 3);
    // The busy query comes last because its tries wait out back-offs, while each fine query needs
    // one answer.
    QCOMPARE(results.last().query, QString("a.busy"));
    QCOMPARE(results.last().outcome, BatchResult::RateLimited);
    QCOMPARE(results.last().tries, 3);
    QCOMPARE(results.last().record.registration, facts::Registration::RateLimited);
    QCOMPARE(busy.queries(), 3);
    QCOMPARE(fine.queries(), 2);
}

// A stop while requests wait on a silent server and queries are queued:
// the scheduler is gone within a bound, with no result for what ran.
void TestBatchScheduler::stopEndsBatch()
{
    LimitedWhoisServer silent({8, 100, 1000});
    QVERIFY(silent.start("127.0.0.67"));
    silent.setDelay(60000);
    // Three connections, so at most three of the ten queries reach the silent server.
    const auto model = listOf({{"127.0.0.67", silent.port(), "quiet", R"(rate="100/s" connections="3")", QString()}});
    BatchScheduler::Options o;
    o.workers = 4;
    o.protocol = Settings::ProtocolWhoisOnly;
    QElapsedTimer t;
    {
        // Scoped so the destructor runs before the time is read: the 1500 ms bound covers stop,
        // the 300 ms wait and tearing the scheduler down.
        BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
        scheduler.add(names("q", 10, "quiet"));
        scheduler.start();
        // Three queries are held by the server and seven are still queued when the stop comes.
        QTRY_COMPARE_WITH_TIMEOUT(silent.queries(), 3, 5000);
        t.start();
        scheduler.stop();
        BatchResult r;
        QVERIFY(!scheduler.takeResult(r, 300));
        QVERIFY(scheduler.finished());
    }
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString("stopped after %1 ms").arg(t.elapsed())));
    // Still three: no queued query was sent after the stop.
    QCOMPARE(silent.queries(), 3);
}

QTEST_GUILESS_MAIN(TestBatchScheduler)
#include "tst_batchscheduler.moc"

// A batch of 50 addresses, some names and a network: the addresses' origin AS
// comes from the routing service, in one exchange where it speaks bulk mode
// and one at a time where it does not; the others are not asked for.
void TestBatchScheduler::routingForAddresses_data()
{
    QTest::addColumn<bool>("bulkMode");
    QTest::addColumn<int>("connections");
    QTest::newRow("bulk mode") << true << 1;
    // Without bulk mode, one connection for the bulk attempt plus one for each of the 50
    // addresses.
    QTest::newRow("no bulk mode") << false << 1 + 50;
}

void TestBatchScheduler::routingForAddresses()
{
    QFETCH(bool, bulkMode);
    QFETCH(int, connections);
    // A 5 s timeout per request.
    Settings::setValue(Settings::Keys::timeout, 5000);
    LimitedWhoisServer whois({8, 1000, 1000});
    QVERIFY(whois.start("127.0.0.68"));
    whois.setAnswer(Network);
    RoutingFixtureServer routing;
    QVERIFY(routing.start());
    routing.setBulkMode(bulkMode);
    routing.setDefaultReply("Error: Unable to perform lookup\n");
    const QStringList addresses = tenAddresses(50);
    // The last address is one the service knows nothing of.
    for (int i = 0; i < 49; ++i)
        routing.setReply(addresses.at(i).toLatin1(),
                         RoutingFixtureServer::reply("10.1.0.0/16", QByteArray::number(64496 + i), "Routed"));
    qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
    // The routing host has the default limit (one at a time, a rate), here
    // fast enough for 51 exchanges.
    Settings::setValue(Settings::Keys::hostRate, QStringLiteral("100/s"));

    const auto model = networkList(whois.port());
    QVERIFY(model);
    BatchScheduler::Options o;
    o.workers = 8;
    o.protocol = Settings::ProtocolWhoisOnly;
    BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
    QStringList log;
    std::mutex logMutex;
    scheduler.setLog([&](const QString &line) {
        std::lock_guard<std::mutex> l(logMutex);
        log << line;
    });
    // Five names and a network, none of which may be sent to the routing service.
    const QStringList others = names("d", 5, "alpha") << "10.2.0.0/16";
    scheduler.add(addresses + others);
    scheduler.start();
    const QList<BatchResult> results = drain(scheduler);
    // Reset before any check can return, so later tests do not reach this fixture.
    qputenv("TALLOWMERE_ROUTING_SERVER", "127.0.0.1:9");
    Settings::setValue(Settings::Keys::hostRate, QStringLiteral("1/s"));

    QCOMPARE(results.size(), 56);
    QCOMPARE(routing.connectionCount(), connections);
    // Exactly one log line where the service does not speak bulk mode, none where it does.
    QCOMPARE(log.size(), bulkMode ? 0 : 1);
    const QList<RoutingFixtureServer::Request> requests = routing.requests();
    // Either way the first exchange is a bulk request for exactly the 50 addresses.
    QVERIFY(requests.first().bulk);
    QCOMPARE(requests.first().addresses.size(), 50);
    for (const BatchResult &r : results) {
        QVERIFY2(r.outcome == BatchResult::Ok, qPrintable(r.query + ": " + r.error));
        const qsizetype i = addresses.indexOf(r.query);
        const QList<facts::Fact> as = r.record.facts(facts::Key::OriginAs);
        if (i < 0 || i == 49) {
            // Not an address, or one the service has no block for: the registry's.
            QCOMPARE(as.size(), r.query.endsWith(".alpha") ? 0 : 1);
            if (!as.isEmpty()) {
                QCOMPARE(as.first().value, QString("AS65000"));
                QCOMPARE(as.first().source.protocol, QString("whois"));
            }
            continue;
        }
        QCOMPARE(as.size(), 1);
        // The registry's AS65000 is replaced: for i = 3 the value is AS64499.
        QCOMPARE(as.first().value, QString("AS%1").arg(64496 + i));
        QCOMPARE(as.first().source.protocol, QString("routing"));
        QCOMPARE(as.first().source.server, routing.hostPort());
    }
    QCOMPARE(whois.overLimit(), 0);
}

// A stop ends the routing exchange at once, and the addresses answered
// already still give their results, without the routing facts.
void TestBatchScheduler::stopEndsTheRoutingExchange()
{
    LimitedWhoisServer whois({8, 1000, 1000});
    QVERIFY(whois.start("127.0.0.68"));
    whois.setAnswer(Network);
    RoutingFixtureServer routing;
    QVERIFY(routing.start());
    // The routing reply would come only after 20 s, so results can only end through the stop.
    routing.setDelay(20000);
    routing.setDefaultReply(RoutingFixtureServer::reply("10.1.0.0/16", "64496", "Late"));
    qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());

    const auto model = networkList(whois.port());
    BatchScheduler::Options o;
    o.protocol = Settings::ProtocolWhoisOnly;
    BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
    scheduler.add(tenAddresses(5));
    scheduler.start();
    // Every address answered by the registry; their results wait for the routing reply.
    QElapsedTimer waited;
    waited.start();
    // Waits until all five registry answers are in and the routing request has reached the
    // service.
    while ((whois.queries() < 5 || routing.requestCount() < 1) && waited.elapsed() < 10000)
        QThread::msleep(10);
    // A further 200 ms, so any result sent before the routing reply would already be waiting; none
    // may be.
    QThread::msleep(200);
    BatchResult early;
    QVERIFY(!scheduler.takeResult(early, 0));
    QVERIFY(!scheduler.finished());

    QElapsedTimer clock;
    clock.start();
    scheduler.stop();
    const QList<BatchResult> results = drain(scheduler, 10000);
    const qint64 took = clock.elapsed();
    qputenv("TALLOWMERE_ROUTING_SERVER", "127.0.0.1:9");
    QVERIFY(scheduler.finished());
    // The reply would have come after 20 s.
    QVERIFY2(took < 5000, qPrintable(QString::number(took)));
    // All five results still come after the stop, each with only the registry's origin AS.
    QCOMPARE(results.size(), 5);
    for (const BatchResult &r : results)
        QCOMPARE(r.record.values(facts::Key::OriginAs), QStringList{"AS65000"});
}

// As for the synopsis: behind a proxy only when the synopsis may go out
// there too.
void TestBatchScheduler::routingAllowed_data()
{
    QTest::addColumn<bool>("proxy");
    QTest::addColumn<bool>("synopsisBehindProxy");
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<int>("requests");  // reaching the service
    QTest::addColumn<bool>("triedProxy"); // through the proxy, which is down
    QTest::newRow("no proxy") << false << false << true << 1 << false;
    QTest::newRow("proxy, synopsis on behind it") << true << true << true << 0 << true;
    QTest::newRow("proxy, synopsis off behind it") << true << false << false << 0 << false;
}

void TestBatchScheduler::routingAllowed()
{
    QFETCH(bool, proxy);
    QFETCH(bool, synopsisBehindProxy);
    QFETCH(bool, allowed);
    QFETCH(int, requests);
    QFETCH(bool, triedProxy);
    net::ProxyChoice choice;
    choice.mode = proxy ? net::ProxyChoice::Manual : net::ProxyChoice::NoProxy;
    if (proxy)
        choice.manual = net::parseProxyUrl(QString("socks5h://127.0.0.1:%1").arg(closedLoopbackPort()));
    net::setProxyOverride(choice);
    Settings::setValue(Settings::Keys::synopsisDnsBehindProxy, synopsisBehindProxy);
    QCOMPARE(BatchScheduler::routingAllowed(), allowed);

    // Not allowed: the service is not asked at all.
    RoutingFixtureServer routing;
    QVERIFY(routing.start());
    routing.setDefaultReply(RoutingFixtureServer::reply("10.1.0.0/16", "64496", "Routed"));
    qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());
    BatchScheduler::Options o;
    o.protocol = Settings::ProtocolWhoisOnly;
    // An empty model and a default limiter, with the runner replaced by one that returns a default
    // Run, so no registry is asked and only the routing step can reach out.
    BatchScheduler scheduler(std::make_shared<const ServersModel>(), std::make_shared<HostLimiter>(), o);
    scheduler.setRunner([](const QString &, HostLimiter &, const StopFlag &) { return BatchScheduler::Run(); });
    QStringList log;
    std::mutex logMutex;
    scheduler.setLog([&](const QString &line) {
        std::lock_guard<std::mutex> l(logMutex);
        log << line;
    });
    scheduler.add({"10.1.0.1"});
    scheduler.start();
    QCOMPARE(drain(scheduler, 20000).size(), 1);
    qputenv("TALLOWMERE_ROUTING_SERVER", "127.0.0.1:9");
    // Proxy and setting are restored before the checks, so a failing row leaves no proxy for later
    // tests.
    net::setProxyOverride(net::ProxyChoice{});
    Settings::setValue(Settings::Keys::synopsisDnsBehindProxy, true);
    QCOMPARE(routing.requestCount(), requests);
    // Only the row that tried the proxy logs one line, and that line must mention the proxy.
    QCOMPARE(log.size(), triedProxy ? 1 : 0);
    if (triedProxy)
        QVERIFY2(log.first().contains("proxy"), qPrintable(log.first()));
}
