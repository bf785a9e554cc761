// RDAP requests through the request engine against loopback fixtures: the
// bootstrap served by the fixture, answers, redirects, rate limits, the
// registrar referral, the 16-query bound, WHOIS fallback, and real TLS.
#include <thread>

#include <QDir>
#include <QtTest>

#include "config/rdapbootstrapstore.h"
#include "config/serverslistparser.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/plainlogtext.h"
#include "engine/rdapholder.h"
#include "engine/rdaphttp.h"
#include "engine/requestengine.h"
#include "net/httpclient.h"
#include "support/collectingsink.h"
#include "support/loopbackfixture.h"
#include "support/rdapfixtureserver.h"
#include "support/streamingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;
Q_DECLARE_METATYPE(RdapFixtureServer::Answer)

namespace {

QByteArray domainJson(const QByteArray &name, const QByteArray &self, const QByteArray &related = QByteArray())
{
    QByteArray links = R"([{"rel":"self","type":"application/rdap+json","href":")" + self + R"("})";
    if (!related.isEmpty())
        links += R"(,{"rel":"related","type":"application/rdap+json","href":")" + related + R"("})";
    links += "]";
    return R"({"objectClassName":"domain","ldhName":")" + name + R"(","status":["active"],"links":)" + links + "}";
}

struct Outcome {
    int status = 0;
    QStringList log;                    // plain text
    QList<CollectingSink::Chunk> chunks;
    QStringList raw;
    QString errorText;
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
    void serversListNamesAnRdapBase();
    void noRdapServiceLeavesWhoisAsItWas();
    void everyHopCountsAgainstTheBound();
    void overTls();
    void httpsToHttpRedirectRefused();
    void stopEndsAStalledRequest();
    void endlessChunkedAnswerIsCut();
    void holderOfAnAddress_data();
    void holderOfAnAddress();

private:
    Outcome run(const QString &query, int protocol = -1);

    RdapFixtureServer rdap, tls;
    WhoisFixtureServer whois;
    std::shared_ptr<const ServersModel> model;
    QSslCertificate certificate;
    QSslKey key;
    quint16 closed = 0;
};

void TestRdapRequest::initTestCase()
{
    useTestSettings();
    Settings::setValue(Settings::Keys::timeout, 5000); // generous for a loaded machine
    QVERIFY(rdap.start());
    QVERIFY(makeLoopbackCertificate(certificate, key));
    QVERIFY(tls.start(certificate, key));
    QVERIFY(whois.start());
    whois.setDefaultAnswer("domain: from whois\n");
    closed = closedLoopbackPort();

    const QByteArray base = rdap.url("/rdap/").toUtf8();
    const QByteArray dns = R"({"version":"1.0","publication":"2026-01-01T00:00:00Z","services":[
        [["test"],[")" + base + R"("]],
        [["closed"],["http://127.0.0.1:)" + QByteArray::number(closed) + R"(/"]],
        [["tls"],[")" + tls.url("/rdap/").toUtf8() + R"("]]]})";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    rdap.setScript("/bootstrap/ipv4.json", {Answer::json(R"({"services":[[["192.0.2.0/24"],[")" + base + R"("]]]})")});
    rdap.setScript("/bootstrap/ipv6.json", {Answer::json(R"({"services":[[["2001:db8::/32"],[")" + base + R"("]]]})")});
    rdap.setScript("/bootstrap/asn.json", {Answer::json(R"({"services":[[["64496-64511"],[")" + base + R"("]]]})")});
    rdap.setScript("/bootstrap/object-tags.json",
                   {Answer::json(R"({"services":[[["x@test"],["TEST"],[")" + base + R"("]]]})")});
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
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
    model = ServersListParser::parse(list.toUtf8(), &error);
    QVERIFY2(model, qPrintable(error));
}

void TestRdapRequest::init()
{
    net::HttpClient::setExtraCaCertificates(QByteArray());
}

Outcome TestRdapRequest::run(const QString &query, int protocol)
{
    CollectingSink sink;
    RequestEngine engine(sink);
    engine.useModel(model);
    engine.setProtocol(protocol);
    Outcome o;
    int code = 0;
    o.status = engine.run(QString(), RequestEngine::NoPort, query, o.errorText, code);
    for (const QString &m : sink.messages())
        o.log << plainLogText(m);
    o.chunks = sink.chunks();
    o.raw = sink.raw();
    return o;
}

void TestRdapRequest::domainWithRegistrarReferral()
{
    const QByteArray registryUrl = rdap.url("/rdap/domain/ok.test").toUtf8();
    const QByteArray registrarUrl = rdap.url("/registrar/domain/ok.test").toUtf8();
    const QByteArray registry = domainJson("ok.test", registryUrl, registrarUrl);
    // The registrar points back at the registry and at itself: neither is asked.
    const QByteArray registrar = domainJson("ok.test", registrarUrl, registryUrl);
    rdap.setScript("/rdap/domain/ok.test", {Answer::json(registry)});
    rdap.setScript("/registrar/domain/ok.test", {Answer::json(registrar)});
    const int whoisBefore = int(whois.queries().size());

    const Outcome o = run("ok.test");
    QCOMPARE(o.status, 0);
    QVERIFY2(o.contains("> Starting smart RDAP request: query=domain ok.test"), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("> Starting RDAP request: url=" + QString(registryUrl)));
    QVERIFY(o.contains("> Referral found: " + QString(registrarUrl)));
    QVERIFY(o.contains("> Starting RDAP request: url=" + QString(registrarUrl)));
    QCOMPARE(o.chunks.size(), 2);
    QCOMPARE(o.chunks[0].first, QString("127.0.0.1:%1").arg(rdap.port()));
    QVERIFY(o.chunks[0].second.contains("Name: ok.test"));
    // Raw: the JSON exactly as received, registry then registrar.
    QCOMPARE(o.raw, (QStringList{QString(registry), QString(registrar)}));
    QCOMPARE(rdap.requestCount("/rdap/domain/ok.test"), 1);
    QCOMPARE(rdap.requestCount("/registrar/domain/ok.test"), 1);
    QCOMPARE(int(whois.queries().size()), whoisBefore);
    const auto requests = rdap.requests();
    QCOMPARE(requests.constLast().header("Accept"), QByteArray("application/rdap+json, application/json"));
}

void TestRdapRequest::notFoundShowsErrorBody()
{
    rdap.setScript("/rdap/domain/none.test",
                   {Answer::json(R"({"errorCode":404,"title":"Domain not found","description":["No such domain: none.test"]})", 404)});
    const int whoisBefore = int(whois.queries().size());
    const Outcome o = run("none.test");
    QCOMPARE(o.status, 0);
    QCOMPARE(o.chunks.size(), 1);
    QCOMPARE(o.chunks[0].second.value(0), QString("Not found (404): Domain not found"));
    QCOMPARE(o.chunks[0].second.value(1), QString("  No such domain: none.test"));
    QVERIFY(o.contains("> No records found."));
    QCOMPARE(int(whois.queries().size()), whoisBefore);
}

void TestRdapRequest::rateLimitedThenAnswered()
{
    Answer limited = Answer::json(R"({"errorCode":429,"title":"Too many requests"})", 429);
    limited.headers.append(qMakePair(QByteArray("Retry-After"), QByteArray("1")));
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

void TestRdapRequest::fallsBackToWhois_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QString>("why");

    QTest::newRow("500") << "e500.test" << QList<Answer>{Answer::json("{}", 500)} << "server error 500";
    QTest::newRow("truncated JSON") << "cut.test"
                                    << QList<Answer>{Answer::json(domainJson("cut.test", "x").left(30))}
                                    << "the answer is not JSON";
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
    QTest::newRow("Retry-After past the time-out") << "wait.test" << QList<Answer>{longWait} << "longer than the time-out";
    QTest::newRow("redirect loop") << "loop.test" << QList<Answer>{Answer::redirect(302, "/loop-b")}
                                   << "redirect loop";
    QTest::newRow("too many redirects") << "far.test" << QList<Answer>{Answer::redirect(302, "/hop1")}
                                        << "more than 5 redirects";
    Answer stall;
    stall.stall = true;
    QTest::newRow("stall past the time-out") << "stall.test" << QList<Answer>{stall} << "no answer for 5 s";
    QTest::newRow("refused connection") << "x.closed" << QList<Answer>{} << "RDAP request failed";
}

void TestRdapRequest::fallsBackToWhois()
{
    QFETCH(QString, query);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, why);
    rdap.setScript("/rdap/domain/" + query.toUtf8(), answers);
    rdap.setScript("/loop-b", {Answer::redirect(302, "/rdap/domain/loop.test")});
    for (int i = 1; i <= 7; ++i)
        rdap.setScript("/hop" + QByteArray::number(i), {Answer::redirect(302, "/hop" + QByteArray::number(i + 1))});
    const int whoisBefore = int(whois.queries().size());

    const Outcome o = run(query);
    QCOMPARE(o.status, 0);
    QVERIFY2(o.contains(why), qPrintable(o.log.join('\n')));
    QVERIFY(o.contains("> Falling back to WHOIS for " + query));
    QVERIFY(o.contains("> Starting smart whois request: query=" + query));
    QCOMPARE(int(whois.queries().size()), whoisBefore + 1);
    QCOMPARE(o.chunks.size(), 1);
    QCOMPARE(o.chunks[0].second.value(0), QString("domain: from whois"));
}

void TestRdapRequest::rdapOnlyDoesNotFallBack()
{
    rdap.setScript("/rdap/domain/only.test", {Answer::json("{}", 503)});
    const int whoisBefore = int(whois.queries().size());
    const Outcome o = run("only.test", Settings::ProtocolRdapOnly);
    QVERIFY(o.status < 0);
    QVERIFY(o.errorText.contains("server error 503"));
    QCOMPARE(int(whois.queries().size()), whoisBefore);

    // Nothing known for the query: said, and nothing asked.
    const Outcome unknown = run("example.unknown", Settings::ProtocolRdapOnly);
    QCOMPARE(unknown.status, 0);
    QVERIFY(unknown.contains("No RDAP service is known for domain example.unknown"));
    QCOMPARE(int(whois.queries().size()), whoisBefore);
}

void TestRdapRequest::whoisOnlyAsksNoRdap()
{
    rdap.setScript("/rdap/domain/plain.test", {Answer::json(domainJson("plain.test", "x"))});
    const Outcome o = run("plain.test", Settings::ProtocolWhoisOnly);
    QCOMPARE(rdap.requestCount("/rdap/domain/plain.test"), 0);
    QVERIFY(!o.contains("RDAP"));
    QCOMPARE(o.chunks.size(), 1);
}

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
    rdap.setScript(path, {Answer::json(R"({"objectClassName":"ip network","handle":"H1","startAddress":"a","endAddress":"b"})")});
    const Outcome o = run(query);
    QVERIFY2(rdap.requestCount(path) == 1, qPrintable(o.log.join('\n')));
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Handle: H1"));
}

void TestRdapRequest::serversListNamesAnRdapBase()
{
    rdap.setScript("/listed/domain/example.listed", {Answer::json(domainJson("example.listed", "x"))});
    const Outcome o = run("example.listed");
    QCOMPARE(rdap.requestCount("/listed/domain/example.listed"), 1);
    QCOMPARE(o.chunks.size(), 1);
}

void TestRdapRequest::noRdapServiceLeavesWhoisAsItWas()
{
    // Automatic mode, no service known: the log is the WHOIS request's alone.
    const Outcome o = run("192.0.3.1");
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
    rdap.setScript("/answer-a", {Answer::json(domainJson("bound.test", "self-a", r1))});
    chain("/reg1/domain/bound.test", "/b", "/answer-b");
    rdap.setScript("/answer-b", {Answer::json(domainJson("bound.test", "self-b", r2))});
    chain("/reg2/domain/bound.test", "/c", "/answer-c");
    rdap.setScript("/answer-c", {Answer::json(domainJson("bound.test", "self-c"))});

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

    net::HttpClient::setExtraCaCertificates(certificate.toPem());
    const Outcome o = run("secure.tls");
    QVERIFY2(o.contains("> Starting RDAP request: url=" + tls.url("/rdap/domain/secure.tls")),
             qPrintable(o.log.join('\n')));
    QVERIFY(!o.contains("Falling back"));
    QCOMPARE(o.chunks.size(), 1);
    QVERIFY(o.chunks[0].second.contains("Name: secure.tls"));
}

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
    rdap.setScript("/other/ip/192.0.2.9", {Answer::json(registrant)});
}

void TestRdapRequest::holderOfAnAddress()
{
    QFETCH(QString, address);
    QFETCH(QList<Answer>, answers);
    QFETCH(QString, holder);
    rdap.setScript("/rdap/ip/" + address.toUtf8(), answers);
    QCOMPARE(RdapHolder::organisation(address, nullptr, 5000), holder);
}

// An RDAP server that streams a chunked body without end: reading stops at
// the cap as the body arrives, and the client does not take in much more.
void TestRdapRequest::endlessChunkedAnswerIsCut()
{
    const QByteArray chunk = QByteArray("{\"remarks\": \"endless\"}\n").repeated(2048);
    StreamingFixtureServer::Script script;
    script.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/rdap+json\r\n\r\n";
    script.unit = QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    StreamingFixtureServer server(script);
    QVERIFY(server.start());
    const qint64 cap = RequestEngine::MaxAnswerBytes;
    RdapHttp::Response r;
    std::thread worker([&] {
        RdapHttp http(nullptr, 10000, cap);
        r = http.get(QUrl(QStringLiteral("http://127.0.0.1:%1/domain/a.example").arg(server.port())),
                     "application/rdap+json");
    });
    worker.join();
    QCOMPARE(int(r.outcome), int(RdapHttp::Response::Ok));
    QVERIFY(r.truncated);
    QCOMPARE(r.body.size(), cap);
    QVERIFY2(server.bytesSent() < cap + 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
}

QTEST_GUILESS_MAIN(TestRdapRequest)
#include "tst_rdaprequest.moc"
