// RDAP requests through the request engine against loopback fixtures: the
// bootstrap served by the fixture, answers, redirects, rate limits, the
// registrar referral, the 16-query bound, WHOIS fallback, and real TLS.
#include <thread>

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

#include "config/rdapbootstrapstore.h"
#include "config/serverslistparser.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/hostlimits.h"
#include "engine/rdapholder.h"
#include "net/rdaphttp.h"
#include "engine/requestengine.h"
#include "engine/requestrecord.h"
#include "net/httpclient.h"
#include "support/collectingsink.h"
#include "support/gzipbomb.h"
#include "support/loopbackfixture.h"
#include "support/rdapfixtureserver.h"
#include "support/streamingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;
// Registers Answer with Qt's meta-type system so the data columns can hold QList<Answer> and
// QFETCH can read it back in the test functions.
Q_DECLARE_METATYPE(RdapFixtureServer::Answer)

namespace {

// Builds the smallest RDAP domain object the formatter accepts: a name, one status and a links
// array. The self link is always present; a related link is added only when related is non-empty,
// and that link is what the engine follows as a registrar referral. For example,
// domainJson("a.test", "x") gives a links array with the single self entry.
QByteArray domainJson(const QByteArray &name, const QByteArray &self, const QByteArray &related = QByteArray())
{
    QByteArray links = R"([{"rel":"self","type":"application/rdap+json","href":")" + self + R"("})";
    // Appended after the self entry with a leading comma, so the array stays valid JSON in both
    // cases.
    if (!related.isEmpty())
        links += R"(,{"rel":"related","type":"application/rdap+json","href":")" + related + R"("})";
    links += "]";
    return R"({"objectClassName":"domain","ldhName":")" + name + R"(","status":["active"],"links":)" + links + "}";
}

// Gathers everything one engine run reported, so each test can check the log, the formatted
// chunks, the answer roles and the raw bodies after the run.
struct Outcome {
    // The value engine.run returned. Tests read 0 as a finished request, including "not found"
    // answers and WHOIS fallbacks, and a negative value as a failed one.
    int status = 0;
    QStringList log;                    // plain text
    QList<CollectingSink::Chunk> chunks;
    QList<AnswerEvent::Role> roles; // of every answer, in order
    // Answer bodies exactly as received, in arrival order, so they can be compared byte for byte
    // with the scripted JSON.
    QStringList raw;
    QString errorText;
    // Matches a substring of any single log line, not a whole line. This lets tests check a phrase
    // without knowing the text that comes before or after it.
    bool contains(const QString &part) const
    {
        for (const QString &l : log) {
            if (l.contains(part))
                return true;
        }
        return false;
    }
};

} // namespace

// Shares one plain RDAP fixture, one TLS RDAP fixture and one WHOIS fixture across every test; all
// three are started once in initTestCase. Scripts and request counts therefore persist from test
// to test, so each test uses its own query names and paths and takes "before" counts instead of
// assuming zero.
class TestRdapRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void domainWithRegistrarReferral();
    void notFoundShowsErrorBody();
    void rateLimitedThenAnswered();
    void redirectChain();
    void fallsBackToWhois_data();
    void fallsBackToWhois();
    void rdapOnlyDoesNotFallBack();
    void whoisOnlyAsksNoRdap();
    void queryPaths_data();
    void queryPaths();
    void registeredNameFirst_data();
    void registeredNameFirst();
    void serversListNamesAnRdapBase();
    void noRdapServiceLeavesWhoisAsItWas();
    void everyHopCountsAgainstTheBound();
    void overTls();
    void httpsToHttpRedirectRefused();
    void stopEndsAStalledRequest();
    void hostileServers_data();
    void hostileServers();
    void retryAfter_data();
    void retryAfter();
    void numbersOutOfRange();
    void gzipFixtureIsRealGzip();
    void holderOfAnAddress_data();
    void holderOfAnAddress();
    void holderTakesTurns();
    void bootstrapTakesATurn();

private:
    // A protocol of -1 is handed unchanged to setProtocol. The tests that keep this default expect
    // WHOIS to answer when RDAP fails.
    Outcome run(const QString &query, int protocol = -1);

    // rdap serves the bootstrap files and every plain-HTTP registry path; tls serves only the
    // ".tls" domain over HTTPS with the loopback certificate.
    RdapFixtureServer rdap, tls;
    WhoisFixtureServer whois;
    std::shared_ptr<const ServersModel> model;
    QSslCertificate certificate;
    QSslKey key;
    // A loopback port with nothing listening on it. The ".closed" bootstrap entry points here so
    // the connection is refused.
    quint16 closed = 0;
};

// The order matters: the fixtures must be running before their URLs go into the bootstrap JSON and
// the servers list, and the certificate must exist before the TLS fixture starts.
void TestRdapRequest::initTestCase()
{
    useTestSettings();
    // The stall row in fallsBackToWhois and the "Retry-After past the time-out" row rely on this 5
    // s value; retryAfter lowers it to 3 s for its own rows.
    Settings::setValue(Settings::Keys::timeout, 5000); // generous for a loaded machine
    QVERIFY(rdap.start());
    QVERIFY(makeLoopbackCertificate(certificate, key));
    QVERIFY(tls.start(certificate, key));
    QVERIFY(whois.start());
    // Every WHOIS query gets this one line. The fallback tests identify a WHOIS answer by
    // comparing the first chunk line against it.
    whois.setDefaultAnswer("domain: from whois\n");
    closed = closedLoopbackPort();

    const QByteArray base = rdap.url("/rdap/").toUtf8();
    // The DNS bootstrap maps three TLDs: "test" to the plain fixture, "closed" to the dead port
    // and "tls" to the TLS fixture. Any other TLD has no RDAP service.
    const QByteArray dns = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
        [["test"],[")" + base + R"("]],
        [["closed"],["http://127.0.0.1:)" + QByteArray::number(closed) + R"(/"]],
        [["tls"],[")" + tls.url("/rdap/").toUtf8() + R"("]]]})";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    rdap.setScript("/bootstrap/ipv4.json", {Answer::json(R"({"services":[[["192.0.2.0/24"],[")" + base + R"("]]]})")});
    rdap.setScript("/bootstrap/ipv6.json", {Answer::json(R"({"services":[[["2001:db8::/32"],[")" + base + R"("]]]})")});
    rdap.setScript("/bootstrap/asn.json", {Answer::json(R"({"services":[[["64496-64511"],[")" + base + R"("]]]})")});
    // The only object tag is TEST, which is how the entity query OPS-TEST in queryPaths reaches
    // the fixture.
    rdap.setScript("/bootstrap/object-tags.json",
                   {Answer::json(R"({"services":[[["x@test"],["TEST"],[")" + base + R"("]]]})")});
    // Points the bootstrap download at the fixture. It must be set before any engine runs, because
    // the bootstrap is fetched on first use.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
    // Removes any cached bootstrap so the first run fetches the fixture's files rather than an
    // earlier copy.
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();

    const QString list = QStringLiteral(R"XML(<corvishconfig>
      <exactservers>
        <server exactname="127.0.0.1" port="%1" type="whois" superserver="true">
          <domains>
            "\.test"
            "\.closed"
            "\.tls"
          </domains>
          <ipblocks>
            "192.0.2.0/24"
          </ipblocks>
        </server>
        <server exactname="listed.whois" port="%1" type="whois" rdap="%2">
          <domains>
            "\.listed"
          </domains>
        </server>
      </exactservers>
    </corvishconfig>)XML")
                             .arg(whois.port())
                             .arg(rdap.url("/listed"));
    QString error;
    // The parser returns a null model and fills error on failure; QVERIFY2 shows that text.
    model = ServersListParser::parse(list.toUtf8(), &error);
    QVERIFY2(model, qPrintable(error));
}

// Runs before every test. It clears any CA certificate a previous test added, so TLS trust never
// carries over; the first half of overTls depends on starting untrusted.
void TestRdapRequest::init()
{
    net::HttpClient::setExtraCaCertificates(QByteArray());
}

// Builds a fresh sink and engine on each call, so nothing but the fixtures and the settings links
// one run to the next.
Outcome TestRdapRequest::run(const QString &query, int protocol)
{
    CollectingSink sink;
    RequestEngine engine(sink);
    engine.useModel(model);
    engine.setProtocol(protocol);
    Outcome o;
    int code = 0;
    // An empty host with NoPort leaves the choice of server to the engine's routing. The code
    // out-parameter is not checked by any test.
    o.status = engine.run(QString(), RequestEngine::NoPort, query, o.errorText, code);
    for (const QString &m : sink.messages())
        o.log << m;
    o.chunks = sink.chunks();
    for (const AnswerEvent &a : sink.answers())
        o.roles << a.role;
    o.raw = sink.raw();
    return o;
}

// The registry answer names the registrar through its related link. The run must show two answers,
// with roles Registry then Registrar, ask each URL exactly once and send nothing to WHOIS. The
// registrar's links back to the registry and to itself are not followed.
void TestRdapRequest::domainWithRegistrarReferral()
{
    const QByteArray registryUrl = rdap.url("/rdap/domain/ok.test").toUtf8();
    const QByteArray registrarUrl = rdap.url("/registrar/domain/ok.test").toUtf8();
    const QByteArray registry = domainJson("ok.test", registryUrl, registrarUrl);
    // The registrar points back at the registry and at itself: neither is asked.
    const QByteArray registrar = domainJson("ok.test", registrarUrl, registryUrl);
    rdap.setScript("/rdap/domain/ok.test", {Answer::json(registry)});
    rdap.setScript("/registrar/domain/ok.test", {Answer::json(registrar)});
    // WHOIS counts build up across tests, so only the difference made by this run is checked.
    const int whoisBefore = int(whois.queries().size());

    const Outcome o = run("ok.test");
    QCOMPARE(o.status, 0);
    QVERIFY2(o.contains("> Starting smart RDAP request: query=domain ok.test"), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("> Starting RDAP request: url=" + QString(registryUrl)));
    QVERIFY(o.contains("> Referral found: " + QString(registrarUrl)));
    QVERIFY(o.contains("> Starting RDAP request: url=" + QString(registrarUrl)));
    QCOMPARE(o.chunks.size(), 2);
    QCOMPARE(o.roles, (QList<AnswerEvent::Role>{AnswerEvent::Registry, AnswerEvent::Registrar}));
    QCOMPARE(o.chunks[0].first, QString("127.0.0.1:%1").arg(rdap.port()));
    QVERIFY(o.chunks[0].second.contains("Name: ok.test"));
    // Raw: the JSON exactly as received, registry then registrar.
    QCOMPARE(o.raw, (QStringList{QString(registry), QString(registrar)}));
    QCOMPARE(rdap.requestCount("/rdap/domain/ok.test"), 1);
    QCOMPARE(rdap.requestCount("/registrar/domain/ok.test"), 1);
    QCOMPARE(int(whois.queries().size()), whoisBefore);
    const auto requests = rdap.requests();
    // The Accept header the engine sends, read from the most recent request the fixture logged.
    QCOMPARE(requests.constLast().header("Accept"), QByteArray("application/rdap+json, application/json"));
}

// A 404 that carries an RDAP error body counts as an answer: status 0, the title and description
// are shown, and there is no WHOIS fallback.
void TestRdapRequest::notFoundShowsErrorBody()
{
    rdap.setScript("/rdap/domain/none.test",
                   {Answer::json(R"({"errorCode":404,"title":"Domain not found","description":["No such domain: none.test"]})", 404)});
    const int whoisBefore = int(whois.queries().size());
    const Outcome o = run("none.test");
    QCOMPARE(o.status, 0);
    QCOMPARE(o.chunks.size(), 1);
    // The first line is "Not found (code): title"; each description line follows, indented by two
    // spaces.
    QCOMPARE(o.chunks[0].second.value(0), QString("Not found (404): Domain not found"));
    QCOMPARE(o.chunks[0].second.value(1), QString("  No such domain: none.test"));
    QVERIFY(o.contains("> No records found."));
    QCOMPARE(int(whois.queries().size()), whoisBefore);
}

void TestRdapRequest::rateLimitedThenAnswered()
{
    Answer limited = Answer::json(R"({"errorCode":429,"title":"Too many requests"})", 429);
    limited.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    // The answers are served in order, so the first request gets the 429 and the retry after one
    // second gets the domain. That is why two requests are expected.
    rdap.setScript("/rdap/domain/busy.test", {limited, Answer::json(domainJson("busy.test", "x"))});
    const Outcome o = run("busy.test");
    QVERIFY2(o.contains("Rate limited by 127.0.0.1"), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("asking again in 1 s"));
    QCOMPARE(rdap.requestCount("/rdap/domain/busy.test"), 2);
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Name: busy.test"));
}

void TestRdapRequest::redirectChain()
{
    // Four hops that mix relative and absolute targets and the codes 301, 303, 307 and 308. The
    // log shows each relative target resolved against the fixture's URL. Four redirects is under
    // the limit that the "too many redirects" row exceeds.
    rdap.setScript("/rdap/domain/moved.test", {Answer::redirect(301, "/r1")});
    rdap.setScript("/r1", {Answer::redirect(303, rdap.url("/r2").toUtf8())});
    rdap.setScript("/r2", {Answer::redirect(307, "/r3")});
    rdap.setScript("/r3", {Answer::redirect(308, "/final/domain/moved.test")});
    rdap.setScript("/final/domain/moved.test", {Answer::json(domainJson("moved.test", "x"))});
    const Outcome o = run("moved.test");
    QVERIFY2(o.contains("> RDAP redirect (301) to " + rdap.url("/r1")), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("> RDAP redirect (308) to " + rdap.url("/final/domain/moved.test")));
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Name: moved.test"));
}

// Each row names one way RDAP can fail. why is a phrase the log must contain, and every row must
// still end in a WHOIS answer.
void TestRdapRequest::fallsBackToWhois_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QString>("why");

    QTest::newRow("500") << "e500.test" << QList<Answer>{Answer::json("{}", 500)} << "server error 500";
    // Cutting the JSON at 30 bytes stops it inside a string, so it cannot parse.
    QTest::newRow("truncated JSON") << "cut.test"
                                    << QList<Answer>{Answer::json(domainJson("cut.test", "x").left(30))}
                                    << "the answer is not JSON";
    // A 429 without Retry-After gets no retry and falls back straight away.
    Answer html;
    html.status = 429;
    html.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    html.body = "<html><body><h1>429 Too Many Requests</h1></body></html>";
    QTest::newRow("HTML 429 page") << "html.test" << QList<Answer>{html} << "without Retry-After";
    Answer again = Answer::json("{}", 429);
    again.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
    QTest::newRow("429 after its retry") << "again.test" << QList<Answer>{again} << "still rate limited";
    Answer longWait = Answer::json("{}", 429);
    longWait.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("3600")));
    // Asks for a wait of 3600 s, far beyond the 5 s time-out, so no retry is scheduled.
    QTest::newRow("Retry-After past the time-out") << "wait.test" << QList<Answer>{longWait} << "longer than the time-out";
    // /loop-b, scripted in fallsBackToWhois, redirects back to /rdap/domain/loop.test, which
    // closes the loop.
    QTest::newRow("redirect loop") << "loop.test" << QList<Answer>{Answer::redirect(302, "/loop-b")}
                                   << "redirect loop";
    // The chain /hop1, /hop2, and so on, is scripted in fallsBackToWhois and runs past the
    // redirect limit before it ends.
    QTest::newRow("too many redirects") << "far.test" << QList<Answer>{Answer::redirect(302, "/hop1")}
                                        << "more than 5 redirects";
    Answer stall;
    stall.stall = true;
    QTest::newRow("stall past the time-out") << "stall.test" << QList<Answer>{stall} << "no answer for 5 s";
    // No script is set because the bootstrap sends ".closed" to the dead port; the connection is
    // refused before any HTTP exchange.
    QTest::newRow("refused connection") << "x.closed" << QList<Answer>{} << "RDAP request failed";
    // Decompressed, these are far over the cap: cut there, and said so.
    Answer bomb = Answer::json(gzipOfZeros(1024));
    bomb.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    QTest::newRow("gzip bomb of 1 GiB") << "bomb.test" << QList<Answer>{bomb}
                                        << "RDAP request failed: answer larger than 16 MiB after decompression";
    Answer small = Answer::json(gzipOfZeros(20));
    small.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    QTest::newRow("gzip bomb of 20 MiB") << "bomb20.test" << QList<Answer>{small}
                                         << "RDAP request failed: answer larger than 16 MiB after decompression";
    Answer fields = Answer::json(domainJson("fields.test", "x"));
    // 150 header fields, against a limit of 100.
    for (int i = 0; i < 150; ++i)
        fields.headers.append(qMakePair("X-Field-" + QByteArray::number(i), QByteArray("a")));
    QTest::newRow("too many header fields")
        << "fields.test" << QList<Answer>{fields}
        << "RDAP request failed: The response header from 127.0.0.1 has more than 100 fields";
}

void TestRdapRequest::fallsBackToWhois()
{
    QFETCH(QString, query);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, why);
    rdap.setScript("/rdap/domain/" + query.toUtf8(), answers);
    // The loop and hop scripts are set again for every row. They are only reached by the rows
    // whose first answer redirects to them.
    rdap.setScript("/loop-b", {Answer::redirect(302, "/rdap/domain/loop.test")});
    // i from 1 to 7 chains /hop1 to /hop2, and so on up to /hop7 to /hop8.
    for (int i = 1; i <= 7; ++i)
        rdap.setScript("/hop" + QByteArray::number(i), {Answer::redirect(302, "/hop" + QByteArray::number(i + 1))});
    const int whoisBefore = int(whois.queries().size());
    // Nothing here may make Qt complain (the network stack once did).
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    QElapsedTimer clock;
    clock.start();
    const Outcome o = run(query);
    QCOMPARE(o.status, 0);
    QVERIFY2(o.contains(why), qPrintable(o.log.join('\n')));
    // Generous: a hang is the fault (the stalled row takes one time-out).
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(o.contains("> Falling back to WHOIS for " + query));
    QVERIFY(o.contains("> Starting smart whois request: query=" + query));
    // Exactly one WHOIS query per row: the fallback happens once.
    QCOMPARE(int(whois.queries().size()), whoisBefore + 1);
    QCOMPARE(o.chunks.size(), 1);
    QCOMPARE(o.chunks[0].second.value(0), QString("domain: from whois"));
    // The WHOIS answer stands in for the RDAP one that failed.
    QCOMPARE(o.roles, QList<AnswerEvent::Role>{AnswerEvent::Fallback});
}

// With RDAP only, a 503 fails the whole request: status is negative, errorText carries the reason,
// and WHOIS is not asked.
void TestRdapRequest::rdapOnlyDoesNotFallBack()
{
    rdap.setScript("/rdap/domain/only.test", {Answer::json("{}", 503)});
    const int whoisBefore = int(whois.queries().size());
    const Outcome o = run("only.test", Settings::ProtocolRdapOnly);
    QVERIFY(o.status < 0);
    QVERIFY(o.errorText.contains("server error 503"));
    QCOMPARE(int(whois.queries().size()), whoisBefore);

    // Nothing known for the query: said, nothing asked, and a failed query.
    const Outcome unknown = run("example.unknown", Settings::ProtocolRdapOnly);
    QVERIFY(unknown.status < 0);
    QCOMPARE(unknown.errorText, QString("No RDAP service is known for domain example.unknown"));
    QVERIFY(unknown.contains("No RDAP service is known for domain example.unknown"));
    QCOMPARE(int(whois.queries().size()), whoisBefore);
}

// The RDAP script is present, but in WHOIS-only mode it is never requested and the log never
// mentions RDAP.
void TestRdapRequest::whoisOnlyAsksNoRdap()
{
    rdap.setScript("/rdap/domain/plain.test", {Answer::json(domainJson("plain.test", "x"))});
    const Outcome o = run("plain.test", Settings::ProtocolWhoisOnly);
    QCOMPARE(rdap.requestCount("/rdap/domain/plain.test"), 0);
    QVERIFY(!o.contains("RDAP"));
    QCOMPARE(o.chunks.size(), 1);
}

// Maps each kind of query to its RDAP path. The "AS" prefix is dropped for autnum, a reverse-DNS
// name is queried as a domain, and the "nameserver " keyword selects the nameserver path.
void TestRdapRequest::queryPaths_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("IPv4 address") << "192.0.2.1" << QByteArray("/rdap/ip/192.0.2.1");
    QTest::newRow("IPv4 network") << "192.0.2.0/25" << QByteArray("/rdap/ip/192.0.2.0/25");
    QTest::newRow("IPv6 address") << "2001:db8::1" << QByteArray("/rdap/ip/2001:db8::1");
    QTest::newRow("IPv6 network") << "2001:db8:1::/48" << QByteArray("/rdap/ip/2001:db8:1::/48");
    QTest::newRow("AS number") << "AS64500" << QByteArray("/rdap/autnum/64500");
    QTest::newRow("entity") << "OPS-TEST" << QByteArray("/rdap/entity/OPS-TEST");
    QTest::newRow("reverse name") << "2.0.192.in-addr.arpa" << QByteArray("/rdap/domain/2.0.192.in-addr.arpa");
    QTest::newRow("nameserver") << "nameserver ns1.example.test" << QByteArray("/rdap/nameserver/ns1.example.test");
}

void TestRdapRequest::queryPaths()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, path);
    // The same ip network body is served whatever the path; only the fact that the path was asked
    // and that the handle is shown matter.
    rdap.setScript(path, {Answer::json(R"({"objectClassName":"ip network","handle":"H1","startAddress":"a","endAddress":"b"})")});
    const Outcome o = run(query);
    QVERIFY2(rdap.requestCount(path) == 1, qPrintable(o.log.join('\n')));
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Handle: H1"));
}

// A host name or URL is asked of the registry by its registered name: the
// registry holds no record of "www.reg.test" and answers 404 for it.
void TestRdapRequest::registeredNameFirst_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("asked"); // what the registry is asked and the record's domain
    QTest::addColumn<QByteArray>("typedPath");
    QTest::newRow("host name") << "www.reg.test" << "reg.test" << QByteArray("/rdap/domain/www.reg.test");
    QTest::newRow("URL") << "https://www.reg.test/page?x=1" << "reg.test" << QByteArray("/rdap/domain/www.reg.test");
    QTest::newRow("deeper host name") << "a.b.reg.test" << "reg.test" << QByteArray("/rdap/domain/a.b.reg.test");
    QTest::newRow("upper case") << "WWW.Reg.Test" << "reg.test" << QByteArray("/rdap/domain/www.reg.test");
    QTest::newRow("registered name itself") << "reg.test" << "reg.test" << QByteArray();
}

void TestRdapRequest::registeredNameFirst()
{
    QFETCH(QString, query);
    QFETCH(QString, asked);
    QFETCH(QByteArray, typedPath);
    const QByteArray path = "/rdap/domain/" + asked.toUtf8();
    rdap.setScript(path, {Answer::json(domainJson(asked.toUtf8(), rdap.url(path).toUtf8()))});
    if (!typedPath.isEmpty())
        rdap.setScript(typedPath, {Answer::json(R"({"errorCode":404,"title":"Not found"})", 404)});
    // Every row asks the same registered path, so the check is one more request than before.
    const int before = rdap.requestCount(path);
    const int whoisBefore = int(whois.queries().size());

    CollectingSink sink;
    RequestEngine engine(sink);
    engine.useModel(model);
    engine.setProtocol(Settings::ProtocolAutomatic);
    QString error;
    int code = 0;
    QCOMPARE(engine.run(QString(), RequestEngine::NoPort, query, error, code), 0);
    const QString log = sink.messages().join('\n');
    QCOMPARE(rdap.requestCount(path), before + 1);
    if (!typedPath.isEmpty()) {
        QCOMPARE(rdap.requestCount(typedPath), 0);
        QVERIFY2(log.contains("> Asking RDAP about the registered name " + asked + " of "), qPrintable(log));
    } else {
        QVERIFY2(!log.contains("registered name"), qPrintable(log));
    }
    // The typed name stays in the log.
    QVERIFY2(log.contains("> Starting smart RDAP request: query=domain " + QueryValue::read(query).trimmed().toLower()),
             qPrintable(log));
    QCOMPARE(int(whois.queries().size()), whoisBefore);

    const QList<AnswerEvent> answers = sink.answers();
    QCOMPARE(answers.size(), 1);
    QCOMPARE(answers[0].typedQuery, query);
    QVERIFY(answers[0].lines.contains("Name: " + asked));
    // Folds the answers into a record the way the rest of the program does. The record must come
    // out Registered under the registered name, not the typed host.
    facts::RequestRecord record(query);
    for (const AnswerEvent &a : answers)
        record.add(a);
    const facts::Record r = record.result();
    QCOMPARE(r.registration, facts::Registration::Registered);
    QCOMPARE(r.value(facts::Key::Domain), asked);
}

void TestRdapRequest::serversListNamesAnRdapBase()
{
    // ".listed" has no bootstrap entry, so this path can only be reached through the rdap
    // attribute in the servers list.
    rdap.setScript("/listed/domain/example.listed", {Answer::json(domainJson("example.listed", "x"))});
    const Outcome o = run("example.listed");
    QCOMPARE(rdap.requestCount("/listed/domain/example.listed"), 1);
    QCOMPARE(o.chunks.size(), 1);
}

void TestRdapRequest::noRdapServiceLeavesWhoisAsItWas()
{
    // Automatic mode, no service known: the log is the WHOIS request's alone.
    const Outcome o = run("192.0.3.1");
    // The first log line must already belong to WHOIS: automatic mode writes no RDAP line when no
    // RDAP service matches.
    QCOMPARE(o.log.value(0), QString("> Starting smart whois request: query=192.0.3.1"));
    QVERIFY(!o.contains("RDAP"));
}

void TestRdapRequest::everyHopCountsAgainstTheBound()
{
    // Registry and two registrars, each reached through five redirects: six
    // queries each, so the third answer is never reached.
    auto chain = [this](const QByteArray &start, const QByteArray &prefix, const QByteArray &end) {
        rdap.setScript(start, {Answer::redirect(302, prefix + "1")});
        for (int i = 1; i < 4; ++i)
            rdap.setScript(prefix + QByteArray::number(i), {Answer::redirect(302, prefix + QByteArray::number(i + 1))});
        rdap.setScript(prefix + "4", {Answer::redirect(302, end)});
    };
    const QByteArray r1 = rdap.url("/reg1/domain/bound.test").toUtf8();
    const QByteArray r2 = rdap.url("/reg2/domain/bound.test").toUtf8();
    chain("/rdap/domain/bound.test", "/a", "/answer-a");
    // The related link to r1 makes the first registrar referral, and answer-b's link to r2 makes
    // the second.
    rdap.setScript("/answer-a", {Answer::json(domainJson("bound.test", "self-a", r1))});
    chain("/reg1/domain/bound.test", "/b", "/answer-b");
    rdap.setScript("/answer-b", {Answer::json(domainJson("bound.test", "self-b", r2))});
    chain("/reg2/domain/bound.test", "/c", "/answer-c");
    rdap.setScript("/answer-c", {Answer::json(domainJson("bound.test", "self-c"))});

    // Counting requests: the registry takes 6 and the first registrar 6, which is 12. The second
    // registrar gets 4 (its start, /c1, /c2, /c3) before the bound of 16 stops the run. So /c4 and
    // /answer-c are never asked, and only two answers are shown.
    const Outcome o = run("bound.test");
    QVERIFY2(o.contains("Stopped after 16 server queries"), qPrintable(o.log.join('\n')));
    QCOMPARE(o.chunks.size(), 2);
    QCOMPARE(rdap.requestCount("/answer-c"), 0);
    int asked = 0;
    for (const QString &l : o.log)
        asked += l.startsWith("> Starting RDAP request: url=") ? 1 : 0;
    QCOMPARE(asked, 16);
}

void TestRdapRequest::overTls()
{
    tls.setScript("/rdap/domain/secure.tls", {Answer::json(domainJson("secure.tls", "x"))});

    // Not trusted yet: a TLS failure, and WHOIS answers instead.
    const Outcome untrusted = run("secure.tls");
    QVERIFY2(untrusted.contains("> Falling back to WHOIS for secure.tls"), qPrintable(untrusted.log.join('\n')));
    QVERIFY(untrusted.contains("> RDAP request failed: TLS with 127.0.0.1 failed"));
    QCOMPARE(tls.requestCount("/rdap/domain/secure.tls"), 0);

    // Trusting the fixture's own certificate lets the same query succeed over HTTPS without a
    // fallback.
    net::HttpClient::setExtraCaCertificates(certificate.toPem());
    const Outcome o = run("secure.tls");
    QVERIFY2(o.contains("> Starting RDAP request: url=" + tls.url("/rdap/domain/secure.tls")),
             qPrintable(o.log.join('\n')));
    QVERIFY(!o.contains("Falling back"));
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Name: secure.tls"));
}

// The TLS fixture redirects to a plain-HTTP URL. The engine refuses to follow it, so the plain
// fixture is never asked and WHOIS answers instead.
void TestRdapRequest::httpsToHttpRedirectRefused()
{
    net::HttpClient::setExtraCaCertificates(certificate.toPem());
    rdap.setScript("/plain/domain/down.tls", {Answer::json(domainJson("down.tls", "x"))});
    tls.setScript("/rdap/domain/down.tls", {Answer::redirect(302, rdap.url("/plain/domain/down.tls").toUtf8())});
    const Outcome o = run("down.tls");
    QVERIFY2(o.contains("redirect from https to http refused"), qPrintable(o.log.join('\n')));
    QCOMPARE(rdap.requestCount("/plain/domain/down.tls"), 0);
    QVERIFY(o.contains("> Falling back to WHOIS for down.tls"));
}

// No protocol is set, yet a stop must not lead to a WHOIS fallback or a "failed" message: the run
// ends quietly with status 0 and wasStopped set.
void TestRdapRequest::stopEndsAStalledRequest()
{
    Answer stall;
    stall.stall = true;
    rdap.setScript("/rdap/domain/stopped.test", {stall});
    const int whoisBefore = int(whois.queries().size());
    StopFlag stop;
    CollectingSink sink;
    RequestEngine engine(sink, &stop);
    engine.useModel(model);
    // Set from another thread once the request is waiting on the server.
    std::thread stopper([&] {
        // Polls every 10 ms, at most 1000 times, until the stalled request has reached the
        // fixture, so the stop lands while the engine is waiting on the server rather than before
        // it sends.
        for (int i = 0; i < 1000 && rdap.requestCount("/rdap/domain/stopped.test") == 0; ++i)
            QThread::msleep(10);
        stop.request();
    });
    QString errorText;
    int code = 0;
    const int status = engine.run(QString(), RequestEngine::NoPort, "stopped.test", errorText, code);
    stopper.join();
    QCOMPARE(status, 0);
    QVERIFY(engine.wasStopped());
    QCOMPARE(int(whois.queries().size()), whoisBefore);
    for (const QString &m : sink.messages())
        QVERIFY2(!m.contains("Falling back") && !m.contains("failed"), qPrintable(m));
}

// Rows cover a registrant's organisation reached through a redirect, the network name as fallback,
// a 404 and an address with no service. The last two give an empty string.
void TestRdapRequest::holderOfAnAddress_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QString>("holder");
    const QByteArray registrant = R"({"objectClassName":"ip network","name":"EXAMPLE-NET","entities":[
        {"roles":["technical"],"vcardArray":["vcard",[["fn",{},"text","Tech"]]]},
        {"roles":["registrant"],"vcardArray":["vcard",[["fn",{},"text","Holder"],["org",{},"text","Example Holder Ltd"]]]}]})";
    QTest::newRow("registrant's organisation, after a redirect between registries")
        << "192.0.2.9" << QList<Answer>{Answer::redirect(301, "/other/ip/192.0.2.9")} << "Example Holder Ltd";
    QTest::newRow("the network's name when no registrant is named")
        << "192.0.2.10" << QList<Answer>{Answer::json(R"({"objectClassName":"ip network","name":"DOC-NET"})")} << "DOC-NET";
    QTest::newRow("not found") << "192.0.2.11" << QList<Answer>{Answer::json("{}", 404)} << "";
    QTest::newRow("no service for the address") << "203.0.113.1" << QList<Answer>{} << "";
    // The redirect target is scripted here, in the data function, which runs before the rows
    // execute.
    rdap.setScript("/other/ip/192.0.2.9", {Answer::json(registrant)});
}

void TestRdapRequest::holderOfAnAddress()
{
    QFETCH(QString, address);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, holder);
    rdap.setScript("/rdap/ip/" + address.toUtf8(), answers);
    // The stop pointer is null and the time-out is 5000.
    QCOMPARE(RdapHolder::organisation(address, nullptr, 5000), holder);
}

// With a batch's limiter the holder look-up waits for its host like every
// other hop: a paused host is not asked, and a stop ends the wait.
void TestRdapRequest::holderTakesTurns()
{
    rdap.setScript("/rdap/ip/192.0.2.12", {Answer::json(R"({"objectClassName":"ip network","name":"TURN-NET"})")});
    HostLimiter paused;
    // Marks the fixture's host as rate limited for 60000 ms. keyOf gives the same key for every
    // fixture URL, so the holder lookup must wait on that host.
    paused.rateLimited(HostLimiter::keyOf(rdap.url("/")), 60000);
    StopFlag stop;
    std::thread stopper([&] {
        // The stop comes after 300 ms, well inside both the pause and the 5 s time-out, so only
        // the stop can end the wait.
        QThread::msleep(300);
        stop.request();
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(RdapHolder::organisation("192.0.2.12", &stop, 5000, &paused), QString());
    stopper.join();
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(rdap.requestCount("/rdap/ip/192.0.2.12"), 0);

    // A fresh limiter has no pause, so the same lookup goes out once and returns the network name.
    HostLimiter free;
    QCOMPARE(RdapHolder::organisation("192.0.2.12", nullptr, 5000, &free), QString("TURN-NET"));
    QCOMPARE(rdap.requestCount("/rdap/ip/192.0.2.12"), 1);
}

// The bootstrap file's fetch takes its host's turn in a batch: with one
// query a minute for the host, the fetch spends it and the RDAP query
// waits (until the stop) instead of going out at once.
void TestRdapRequest::bootstrapTakesATurn()
{
    // Wiping the cache forces the IPv4 bootstrap to be fetched through the limiter during this
    // run.
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();
    rdap.setScript("/rdap/ip/192.0.2.13", {Answer::json(R"({"objectClassName":"ip network","name":"LATE-NET"})")});
    const int fetchedBefore = rdap.requestCount("/bootstrap/ipv4.json");
    HostLimiter limiter(HostLimit{4, 1, 60000});
    StopFlag stop;
    CollectingSink sink;
    RequestEngine engine(sink, &stop);
    engine.useModel(model);
    engine.setProtocol(Settings::ProtocolRdapOnly);
    engine.setHostLimiter(&limiter);
    // Waits until the bootstrap has been fetched, then gives the RDAP query 500 ms to go out if it
    // were going to, then stops the engine.
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && rdap.requestCount("/bootstrap/ipv4.json") == fetchedBefore; ++i)
            QThread::msleep(10);
        QThread::msleep(500);
        stop.request();
    });
    QString errorText;
    int code = 0;
    engine.run(QString(), RequestEngine::NoPort, "192.0.2.13", errorText, code);
    stopper.join();
    // Exactly one fetch, and no query for the address: the fetch used the host's turn and the
    // query was still waiting when the stop came.
    QCOMPARE(rdap.requestCount("/bootstrap/ipv4.json"), fetchedBefore + 1);
    QVERIFY(engine.wasStopped());
    QCOMPARE(rdap.requestCount("/rdap/ip/192.0.2.13"), 0);
}

// Servers that stream without end, straight to the RDAP client: reading
// stops at the header caps and at the body cap (counted decompressed) as the
// bytes arrive, and the server cannot push much more than the socket
// buffers hold.
void TestRdapRequest::hostileServers_data()
{
    // head is what the server sends first and unit is what it then keeps sending. Rows with ok set
    // expect a body truncated at the cap and starting with bodyStart; the others expect errorText
    // to match error exactly.
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<QByteArray>("unit");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QByteArray>("bodyStart");

    const QByteArray ok200 = "HTTP/1.1 200 OK\r\n";
    // The 23-byte line repeated 2048 times makes 47104 bytes, sent as one chunk whose size line is
    // the hexadecimal "b800".
    const QByteArray chunk = QByteArray("{\"remarks\": \"endless\"}\n").repeated(2048);
    QTest::newRow("endless chunked body")
        << ok200 + "Transfer-Encoding: chunked\r\nContent-Type: application/rdap+json\r\n\r\n"
        << QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n" << true << QString()
        << QByteArray("{\"remarks\": \"endless\"}\n");
    // gz.start is written after the header and gz.piece is repeated. The inflated body is all zero
    // bytes, so the first 1024 bytes are checked as zeros.
    const GzipZeroPieces gz = gzipZeroPieces();
    QTest::newRow("endless gzip body")
        << ok200 + "Content-Encoding: gzip\r\nContent-Type: application/rdap+json\r\n\r\n" + gz.start << gz.piece
        << true << QString() << QByteArray(1024, '\0');
    QTest::newRow("flood of header fields")
        << ok200 << QByteArray("X-Flood: aaaaaaaaaa\r\n").repeated(64) << false
        << "The response header from 127.0.0.1 has more than 100 fields" << QByteArray();
    QTest::newRow("flood of long header fields")
        << ok200 << "X-Big: " + QByteArray(4000, 'a') + "\r\n" << false
        << "The response header from 127.0.0.1 is longer than 64 KiB" << QByteArray();
    QTest::newRow("one endless header line")
        << ok200 + "X-Long: " << QByteArray(4096, 'a') << false
        << "The response header from 127.0.0.1 is longer than 64 KiB" << QByteArray();
    QTest::newRow("endless interim responses")
        << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << false
        << "The response header from 127.0.0.1 is longer than 64 KiB" << QByteArray();
}

// Drives RdapHttp directly, without the engine, with a 10 s time-out and the engine's answer cap,
// and waits for the worker thread to finish before checking.
void TestRdapRequest::hostileServers()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, unit);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QByteArray, bodyStart);

    StreamingFixtureServer::Script script;
    script.head = head;
    script.unit = unit;
    StreamingFixtureServer server(script);
    QVERIFY(server.start());
    const qint64 cap = RequestEngine::MaxAnswerBytes;
    RdapHttp::Response r;
    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        RdapHttp http(nullptr, 10000, cap);
        r = http.get(QUrl(QStringLiteral("http://127.0.0.1:%1/domain/a.example").arg(server.port())),
                     "application/rdap+json");
    });
    worker.join();
    QCOMPARE(int(r.outcome), int(ok ? RdapHttp::Response::Ok : RdapHttp::Response::Failed));
    QCOMPARE(r.errorText, error);
    QVERIFY(!r.timedOut);
    // Well before the 10 s time-out: the bounds ended it, not the clock.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    if (ok) {
        // truncated and a body of exactly cap bytes show that reading stopped at the cap, counted
        // after decompression for the gzip row.
        QVERIFY(r.truncated);
        QCOMPARE(r.body.size(), cap);
        QVERIFY(r.body.startsWith(bodyStart));
    }
    // 16 MiB over the cap is the slack allowed for what the socket buffers hold once the client
    // stops reading.
    QVERIFY2(server.bytesSent() < cap + 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
}

// A 429 then an answer: the wait is read with bounds, a wait past the
// time-out (3 s here) or a field that is neither seconds nor a date falls
// back to WHOIS at once.
void TestRdapRequest::retryAfter_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("retried");
    QTest::addColumn<QString>("said");

    const QString longer = QStringLiteral("is longer than the time-out");
    const QString unreadable = QStringLiteral("with a Retry-After that is neither seconds nor a date");
    // "+N": a date N seconds from when the row runs.
    QTest::newRow("0") << QByteArray("0") << true << "asking again in 0 s";
    QTest::newRow("1") << QByteArray("1") << true << "asking again in 1 s";
    QTest::newRow("5, past the time-out") << QByteArray("5") << false << "Retry-After 5 s " + longer;
    QTest::newRow("largest 64-bit number") << QByteArray("9223372036854775807") << false
                                           << "Retry-After of more than 604800 s " + longer;
    QTest::newRow("past 64 bits") << QByteArray("184467440737095516160000") << false
                                  << "Retry-After of more than 604800 s " + longer;
    // A leading minus, a fraction and free text are all unreadable: only whole seconds or a date
    // are accepted.
    QTest::newRow("negative") << QByteArray("-1") << false << unreadable;
    QTest::newRow("fraction") << QByteArray("1.5") << false << unreadable;
    QTest::newRow("garbage") << QByteArray("soon, please") << false << unreadable;
    // The three date formats, all in the past, each turn into a zero wait.
    QTest::newRow("date in the past") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << true << "asking again in 0 s";
    QTest::newRow("RFC 850 date in the past") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << true
                                              << "asking again in 0 s";
    QTest::newRow("asctime date in the past") << QByteArray("Sun Nov  6 08:49:37 1994") << true
                                              << "asking again in 0 s";
    // A date 3600 s ahead is over the 3 s time-out, but under the 604800 s bound, so the message
    // has no "of more than" prefix.
    QTest::newRow("date an hour ahead") << QByteArray("+3600") << false << longer;
    QTest::newRow("date far ahead") << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << false
                                    << "Retry-After of more than 604800 s " + longer;
    // Only the prefix is checked, because the exact seconds depend on how long the row took to
    // reach the server.
    QTest::newRow("date two seconds ahead") << QByteArray("+2") << true << "asking again in";
}

void TestRdapRequest::retryAfter()
{
    QFETCH(QByteArray, field);
    QFETCH(bool, retried);
    QFETCH(QString, said);
    // The C locale keeps the day and month names in English whatever the system locale, so the
    // generated date is in the format the header expects.
    if (field.startsWith('+'))
        field = QLocale::c()
                    .toString(QDateTime::currentDateTimeUtc().addSecs(field.mid(1).toInt()),
                              QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                    .toLatin1();
    // The scope guard restores 5000 ms even when a failed QCOMPARE returns early, so later tests
    // keep the longer time-out.
    Settings::setValue(Settings::Keys::timeout, 3000);
    const auto restore = qScopeGuard([] { Settings::setValue(Settings::Keys::timeout, 5000); });

    // The static counter gives each row a fresh domain, so scripts and request counts from one row
    // never reach another.
    static int row = 0;
    const QByteArray name = "retry" + QByteArray::number(++row) + ".test";
    Answer limited = Answer::json(R"({"errorCode":429,"title":"Too many requests"})", 429);
    limited.headers.append(qMakePair(QByteArray("Retry-After"), field));
    rdap.setScript("/rdap/domain/" + name, {limited, Answer::json(domainJson(name, "x"))});
    const int whoisBefore = int(whois.queries().size());

    QElapsedTimer clock;
    clock.start();
    const Outcome o = run(QString::fromLatin1(name));
    QVERIFY2(o.contains(said), qPrintable(o.log.join('\n')));
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // One chunk either way: the RDAP answer after a retry, or the WHOIS answer after a fallback.
    QCOMPARE(o.chunks.size(), 1);
    if (retried) {
        QCOMPARE(rdap.requestCount("/rdap/domain/" + name), 2);
        QVERIFY(o.chunks[0].second.contains("Name: " + QString::fromLatin1(name)));
        QCOMPARE(int(whois.queries().size()), whoisBefore);
    } else {
        QCOMPARE(rdap.requestCount("/rdap/domain/" + name), 1);
        QVERIFY(o.contains("> Falling back to WHOIS for " + QString::fromLatin1(name)));
        QCOMPARE(o.chunks[0].second.value(0), QString("domain: from whois"));
    }
}

// One number a double cannot hold no longer makes the answer "not JSON",
// and an origin AS far out of range is left out rather than shown as a
// wrapped integer; the log says why, the rest of the answer is shown.
void TestRdapRequest::numbersOutOfRange()
{
    const QByteArray answer = R"({"objectClassName":"ip network","handle":"NET-1","startAddress":"192.0.2.0",
        "endAddress":"192.0.2.255","port43":"whois.example","x_size":1e400,
        "arin_originas0_originautnums":[64500,1e300,-5],"remarks":[{"description":["1e400 in a string"]}]})";
    rdap.setScript("/rdap/ip/192.0.2.77", {Answer::json(answer)});
    const Outcome o = run("192.0.2.77");
    QCOMPARE(o.chunks.size(), 1);
    const QStringList lines = o.chunks[0].second;
    QVERIFY2(lines.contains("Handle: NET-1"), qPrintable(lines.join('\n')));
    QVERIFY(lines.contains("Origin AS: AS64500"));
    QVERIFY(lines.contains("    1e400 in a string"));
    QVERIFY(lines.contains("WHOIS server: whois.example"));
    QVERIFY(!o.contains("not JSON"));
    QVERIFY2(o.contains("the number 1e400 at byte"), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("origin AS 1e+300 is not a number from 0 to 4294967295; left out"));
    QVERIFY(o.contains("origin AS -5 is not a number from 0 to 4294967295; left out"));
    // The raw answer stays as it came.
    QCOMPARE(o.raw.value(0), QString::fromUtf8(answer));
}

// The bombs above are what they claim: real gzip, of the size named.
void TestRdapRequest::gzipFixtureIsRealGzip()
{
    const QByteArray twenty = gzipOfZeros(20);
    QVERIFY2(twenty.size() < 64 * 1024, qPrintable(QString::number(twenty.size())));
    QCOMPARE(gunzippedSize(twenty, qint64(64) * 1024 * 1024), qint64(20) * 1024 * 1024);
    QVERIFY(gzipOfZeros(1024).size() < 2 * 1024 * 1024);
}

// Runs the tests with a non-GUI application object, since no window is used.
QTEST_GUILESS_MAIN(TestRdapRequest)
#include "tst_rdaprequest.moc"
