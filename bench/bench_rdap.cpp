// RDAP: the engine's own time on a domain lookup with a registrar referral
// against loopback fixtures (bootstrap fresh in the cache), and the time to
// turn a 50 KiB answer into the text and HTML the formatted tab shows.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QUrl>

#include "benchutil.h"
#include "config/rdapbootstrapstore.h"
#include "engine/rdaptext.h"
#include "cli/serverslistsource.h"
#include "engine/requestengine.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"

namespace {

// One GET with the least client code there is: what the fixture and the
// loopback cost, without the engine.
void bareGet(const QUrl &url)
{
    // A blocking exchange with no error checks: a failed connect or write just leads to the read
    // loop ending after at most 5 s.
    QTcpSocket socket;
    socket.connectToHost(url.host(), quint16(url.port()));
    socket.waitForConnected(5000);
    // The request has no Connection header, so it ends when the server closes or when nothing more
    // arrives within 5 s.
    socket.write("GET " + url.path().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    socket.waitForBytesWritten(5000);
    // Reads until waitForReadyRead returns false (peer closed or 5 s of silence); the body is
    // thrown away.
    while (socket.waitForReadyRead(5000))
        socket.readAll();
}

// Builds a domain answer with 40 name servers, 120 entities and 60 notices; (i ? "," : "") puts a
// comma before every element but the first.
QByteArray bigAnswer()
{
    QByteArray ns, ent, notices;
    // The v6 suffix is i in hex, e.g. i = 26 gives 2001:db8::1a.
    for (int i = 0; i < 40; ++i)
        ns += (i ? "," : "") + QByteArray(R"({"objectClassName":"nameserver","ldhName":"ns)") + QByteArray::number(i)
              + R"(.example.net","ipAddresses":{"v4":["192.0.2.)" + QByteArray::number(i) + R"("],"v6":["2001:db8::)"
              + QByteArray::number(i, 16) + R"("]}})";
    for (int i = 0; i < 120; ++i)
        ent += (i ? "," : "") + QByteArray(R"({"objectClassName":"entity","handle":"H)") + QByteArray::number(i)
               + R"(","roles":["technical"],"vcardArray":["vcard",[["version",{},"text","4.0"],["fn",{},"text","Contact )"
               + QByteArray::number(i) + R"("],["org",{},"text","Example Org"],["adr",{},"text",["","","1 Main St","Town","ST","12345","US"]],["email",{},"text","c)"
               + QByteArray::number(i) + R"(@example.com"],["tel",{"type":"voice"},"uri","tel:+1.555000)" + QByteArray::number(i)
               + R"("]]]})";
    for (int i = 0; i < 60; ++i)
        notices += (i ? "," : "") + QByteArray(R"({"title":"Notice )") + QByteArray::number(i)
                   + R"(","description":["This is a fairly long line of notice text that registries like to send, with terms.","Second line <b>not markup</b> & more."],"links":[{"href":"https://example.com/tos"}]})";
    return R"({"objectClassName":"domain","ldhName":"big.test","status":["active"],"nameservers":[)" + ns
           + R"(],"entities":[)" + ent + R"(],"notices":[)" + notices + "]}";
}

} // namespace

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QCoreApplication app(argc, argv);
    useTestSettings();
    bool met = true;

    RdapFixtureServer rdap;
    if (!rdap.start()) {
        std::printf("cannot listen on loopback\n");
        return 1;
    }
    const QByteArray base = rdap.url("/rdap/").toUtf8();
    // The bootstrap maps the "test" TLD to the fixture's /rdap/ base, with a publication date far
    // ahead.
    rdap.setScript("/bootstrap/dns.json",
                   {RdapFixtureServer::Answer::json(R"({"publication":"2099-01-01T00:00:00Z","services":[[["test"],[")" + base
                                                    + R"("]]]})")});
    const QUrl registry(rdap.url("/rdap/domain/bench.test"));
    const QUrl registrar(rdap.url("/registrar/domain/bench.test"));
    // The registry's answer holds only a related link to the registrar URL; following it is the
    // referral that makes the second chunk.
    rdap.setScript("/rdap/domain/bench.test",
                   {RdapFixtureServer::Answer::json(R"({"objectClassName":"domain","ldhName":"bench.test","links":[{"rel":"related","type":"application/rdap+json","href":")"
                                                    + registrar.toEncoded() + R"("}]})")});
    rdap.setScript("/registrar/domain/bench.test",
                   {RdapFixtureServer::Answer::json(R"({"objectClassName":"domain","ldhName":"bench.test","port43":"whois.example"})")});
    // Points the engine's bootstrap fetch at the fixture. The cache folder is then removed, so the
    // untimed first run must fetch the bootstrap, and later runs find it fresh in the cache.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();

    // Counts answer events only; log events are dropped.
    struct CountingSink final : RequestSink {
        int chunks = 0;
        void log(const LogEvent &) override {}
        void answer(const AnswerEvent &) override { ++chunks; }
    } sink;
    ServersListSource servers(sink);
    RequestEngine engine(sink);
    engine.setModelSource(servers.source());
    QString errorText;
    int errorCode = 0;
    // The first run fetches the bootstrap into the cache; not timed.
    engine.run(QString(), RequestEngine::NoPort, QStringLiteral("bench.test"), errorText, errorCode);
    // Two chunks are expected: one from the registry and one from the registrar. Any other count
    // means the referral path did not run, and the timings would mean nothing.
    if (sink.chunks != 2) {
        std::printf("the lookup gave %d chunks instead of 2\n", sink.chunks);
        return 1;
    }
    const int runs = 41;
    // The second lambda sets the chunk count back to zero for the timed runs.
    const double total = medianMs(runs, [&] {
        engine.run(QString(), RequestEngine::NoPort, QStringLiteral("bench.test"), errorText, errorCode);
    }, [&] { sink.chunks = 0; });
    const double fixtures = medianMs(runs, [&] {
        bareGet(registry);
        bareGet(registrar);
    });
    std::printf("%-60s %10.3f ms\n", "RDAP domain lookup with registrar referral, whole request", total);
    std::printf("%-60s %10.3f ms\n", "  the same two GETs with a bare socket", fixtures);
    // This is a difference of two medians, not the median of the differences, so it can be skewed
    // or even negative. For example, a total of 3.2 ms and fixtures of 1.1 ms give 2.1 ms against
    // the 5 ms target.
    const double engineMs = total - fixtures;
    reportAtMost("RDAP engine time, domain lookup with registrar referral", engineMs, "ms", 5);
    met = met && engineMs <= 5;

    const QByteArray big = bigAnswer();
    // Guards the sample itself: it must parse as a JSON object and reach 51200 bytes before it is
    // timed.
    if (!QJsonDocument::fromJson(big).isObject() || big.size() < 50 * 1024) {
        std::printf("the 50 KiB sample is %lld bytes or not JSON\n", static_cast<long long>(big.size()));
        return 1;
    }
    const double render = medianMs(51, [&] {
        // JSON parsing happens inside the timed lambda, so the parse is counted with the
        // rendering.
        const QStringList text = RdapText::render(QJsonDocument::fromJson(big).object());
        const QString html = QWhoisRequestForm::plainToHtml(text.join(QLatin1Char('\n')), QString());
        // Using the HTML result keeps the work from being discarded.
        if (html.isEmpty())
            std::printf("empty\n");
    });
    std::printf("%-60s %10lld bytes\n", "  sample answer", static_cast<long long>(big.size()));
    reportAtMost("RDAP answer of 50 KiB: JSON to text to answer HTML", render, "ms", 10);
    met = met && render <= 10;
    return met ? 0 : 1;
}
