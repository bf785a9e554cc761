/*
 * Tests a blocking HTTP client against local fixture servers, running the client calls in a plain
 * worker thread that has no event loop, as its real users do. runInWorker builds one client from a
 * ClientSetup, applies its time-outs, body cap and partial-answer setting, then runs the given
 * calls in order on that same object. After each call it captures the result, error, status,
 * Location field, body and bound flags into an Outcome. The slots script a HttpFixtureServer or
 * StreamingFixtureServer, run calls, then compare the Outcomes with what the server recorded.
 * Data-driven slots take their rows from the matching _data slots.
 */
#include <QBuffer>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include "net/qsynchronoushttp.h"
#include "support/httpfixtureserver.h"
#include "support/streamingfixtureserver.h"
#include "support/testsettings.h"

// What one client call left behind, gathered in the thread that made it.
struct Outcome
{
    bool ok = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    // Stays -1 only in a default Outcome, such as the one value(0) returns when no call ran; the
    // failure rows expect the client itself to report 0 after a failed call.
    int status = -1;
    QByteArray body;
    QByteArray location;
    // Set when the body was cut at the maxBody cap; the over-the-limit row and the endless-body
    // rows expect the kept body to be exactly the cap.
    bool truncated = false;
    // In hostileServers a row whose limit is "idle" expects both timeLimit and idleLimit set, so
    // an idle stop also counts as a time-limit stop.
    bool timeLimit = false;
    bool idleLimit = false;
};

using Call = std::function<bool(QSynchronousHttp &, QIODevice *)>;

// Settings runInWorker applies to the client before the first call; port stays 0 until setupFor or
// the test fills it in.
struct ClientSetup
{
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    int timeout = 10000;
    // Left at -1 except in longBodyIsCut and hostileServers; under it bodyUntilClose expects a
    // 300003-byte body uncut.
    qint64 maxBody = -1;
    int idleTimeout = 0;
    bool keepPartial = false;
};

// Reads every accessor straight after the call, before the next call on the same object can
// replace them; the body comes from the call's buffer, not from the client.
static Outcome collect(QSynchronousHttp &http, bool ok, const QBuffer &buffer)
{
    Outcome o;
    o.ok = ok;
    o.error = http.error();
    o.errorString = http.errorString();
    o.status = http.statusCode();
    o.body = buffer.data();
    o.location = http.responseHeader("location");
    o.truncated = http.bodyTruncated();
    o.timeLimit = http.timeLimitReached();
    o.idleLimit = http.idleLimitReached();
    return o;
}

// Runs the calls in a thread of their own that has no event loop running,
// as the request thread and the servers list worker do.
static QList<Outcome> runInWorker(const ClientSetup &setup, const QList<Call> &calls)
{
    QList<Outcome> outcomes;
    // The lambda captures setup, calls and outcomes by reference; they outlive the thread because
    // this function waits for it before returning. The client is built inside the thread body, so
    // all its calls run there.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        QSynchronousHttp http(setup.host, setup.port);
        http.setTimeout(setup.timeout);
        http.setMaxBodySize(setup.maxBody);
        http.setIdleTimeout(setup.idleTimeout);
        http.setKeepPartialAnswer(setup.keepPartial);
        for (const Call &call : calls) {
            // A fresh buffer per call keeps each Outcome's body to that call's answer only.
            QBuffer buffer;
            buffer.open(QIODevice::ReadWrite);
            const bool ok = call(http, &buffer);
            outcomes << collect(http, ok, buffer);
        }
    }));
    worker->start();
    // A client that hangs past 60 s aborts the whole run rather than returning while the thread
    // still writes into outcomes.
    if (!worker->wait(60000))
        qFatal("client thread did not finish");
    return outcomes;
}

static Outcome runInWorker(const ClientSetup &setup, const Call &call)
{
    // value(0) yields a default Outcome if the list were empty, instead of indexing out of range.
    return runInWorker(setup, QList<Call>{call}).value(0);
}

static QByteArray chunkFrame(const QByteArray &data)
{
    // Builds one chunked-encoding frame: size in hex, CRLF, data, CRLF. For "abc" that is
    // "3\r\nabc\r\n"; for 4096 lines of 17 bytes, 69632 bytes, the size reads 11000.
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

static Call get(const QString &path)
{
    // The path is captured by value because the Call runs long after get returns.
    return [path](QSynchronousHttp &http, QIODevice *to) { return http.syncGet(path, to); };
}

class tst_SynchronousHttp : public QObject
{
    Q_OBJECT

private:
    ClientSetup setupFor(const HttpFixtureServer &server, int timeout = 10000) const
    {
        ClientSetup s;
        s.port = server.port();
        s.timeout = timeout;
        return s;
    }

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    // Checks the client's own default of 20000 ms; runInWorker always replaces it with
    // ClientSetup's 10000 ms or the row's value.
    void defaultTimeout()
    {
        QSynchronousHttp http(QStringLiteral("127.0.0.1"), 80);
        QCOMPARE(http.timeout(), 20000);
        http.setTimeout(1500);
        QCOMPARE(http.timeout(), 1500);
    }

    void getSendsPathAndQuery_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("target");
        QTest::newRow("path and query") << "/whois?domain=example.com" << QByteArray("/whois?domain=example.com");
        QTest::newRow("root") << "/" << QByteArray("/");
        // The client is expected to add the leading slash to the request target.
        QTest::newRow("no leading slash") << "whois?q=a" << QByteArray("/whois?q=a");
        QTest::newRow("several fields") << "/cgi/w.cgi?a=1&b=two&c=" << QByteArray("/cgi/w.cgi?a=1&b=two&c=");
        // An escaped unreserved character is the character itself; "+" stays escaped.
        QTest::newRow("escapes kept") << "/w?q=%41%2B+" << QByteArray("/w?q=A%2B+");
        // Spaces are expected as %20 in both the path and the query.
        QTest::newRow("spaces encoded") << "/a b?q=x y" << QByteArray("/a%20b?q=x%20y");
        // A trailing "?" with an empty query must reach the server unchanged.
        QTest::newRow("empty query") << "/w?" << QByteArray("/w?");
    }

    void getSendsPathAndQuery()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, target);
        HttpFixtureServer server;
        QVERIFY(server.start());
        // The body mixes CRLF and bare LF so the comparison shows it is passed through byte for
        // byte.
        server.setDefaultResponse(HttpFixtureServer::Response::page("line one\r\nline two\n"));

        const Outcome o = runInWorker(setupFor(server), get(path));
        QVERIFY2(o.ok, qPrintable(o.errorString));
        QCOMPARE(o.error, QNetworkReply::NoError);
        QCOMPARE(o.status, 200);
        QCOMPARE(o.body, QByteArray("line one\r\nline two\n"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].target, target);
        // The Host field is expected as the server's host:port text.
        QCOMPARE(requests[0].header("Host"), server.hostPort().toLatin1());
        QVERIFY(requests[0].body.isEmpty());
    }

    void postSendsBodyWithLength_data()
    {
        QTest::addColumn<bool>("fromDevice");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("bytes") << false << QByteArray("domain=example.com");
        QTest::newRow("device") << true << QByteArray("domain=example.com");
        QTest::newRow("empty body") << false << QByteArray();
        // The (data, size) constructor keeps the embedded NUL, which a plain C-string constructor
        // would stop at.
        QTest::newRow("binary body") << true << QByteArray("a\0b\r\n\xff", 6);
    }

    void postSendsBodyWithLength()
    {
        QFETCH(bool, fromDevice);
        QFETCH(QByteArray, body);
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setResponse("/whois", HttpFixtureServer::Response::page("<p>answer</p>"));

        // [=] copies fromDevice and body into the Call, which runs in the worker thread after this
        // frame's QFETCH values are read.
        const Outcome o = runInWorker(setupFor(server), [=](QSynchronousHttp &http, QIODevice *to) {
            if (!fromDevice)
                return http.syncPost(QStringLiteral("/whois"), body, to);
            // The source buffer lives on the worker's stack only until syncPost returns, so the
            // client must finish reading it within the call.
            QBuffer data;
            data.setData(body);
            data.open(QIODevice::ReadOnly);
            return http.syncPost(QStringLiteral("/whois"), &data, to);
        });
        QVERIFY2(o.ok, qPrintable(o.errorString));
        QCOMPARE(o.body, QByteArray("<p>answer</p>"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].target, QByteArray("/whois"));
        QCOMPARE(requests[0].body, body);
        // Content-Length must equal the byte count, so the empty-body row expects "0".
        QCOMPARE(requests[0].header("Content-Length"), QByteArray::number(body.size()));
        // On failure the message shows the Content-Type the client should not have sent.
        QVERIFY2(!requests[0].hasHeader("Content-Type"), requests[0].header("Content-Type").constData());
    }

    void postSendsRestOfDevice()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        const Outcome o = runInWorker(setupFor(server), [](QSynchronousHttp &http, QIODevice *to) {
            QBuffer data;
            data.setData("skipped|domain=a.example");
            data.open(QIODevice::ReadOnly);
            // Position 8 is just past "skipped|"; the client must send only the remaining 16 bytes
            // and give that as the length.
            data.seek(8);
            return http.syncPost(QStringLiteral("/p"), &data, to);
        });
        QVERIFY(o.ok);
        QCOMPARE(server.requests().value(0).body, QByteArray("domain=a.example"));
        QCOMPARE(server.requests().value(0).header("Content-Length"), QByteArray("16"));
    }

    void requestSendsHeaderFields()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setResponse("/servers/", HttpFixtureServer::Response::page("<servers/>", 200, "text/xml"));
        const QString agent = QStringLiteral("Tallowmere Pro 2.2 (build 177; Test OS)");

        const Outcome o = runInWorker(setupFor(server), [&](QSynchronousHttp &http, QIODevice *to) {
            return http.syncRequest(QStringLiteral("www.tallowmere.example"), QStringLiteral("/servers/"), agent, to);
        });
        QVERIFY2(o.ok, qPrintable(o.errorString));
        QCOMPARE(o.body, QByteArray("<servers/>"));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        const HttpFixtureServer::Request &r = requests[0];
        QCOMPARE(r.method, QByteArray("GET"));
        QCOMPARE(r.target, QByteArray("/servers/"));
        QCOMPARE(r.version, QByteArray("HTTP/1.1"));
        QCOMPARE(r.header("Host"), QByteArray("www.tallowmere.example"));
        QCOMPARE(r.header("User-Agent"), agent.toUtf8());
        // Lower-cased because the field's value is compared without regard to case.
        QCOMPARE(r.header("Connection").toLower(), QByteArray("keep-alive"));
        // Each field once: ours replace the client's defaults.
        int hosts = 0;
        // Counts Host fields case-insensitively; two would mean the client's default was sent as
        // well as the caller's.
        for (const auto &field : r.headers)
            hosts += field.first.compare("Host", Qt::CaseInsensitive) == 0;
        QCOMPARE(hosts, 1);
    }

    // The status is not judged and redirects are not followed: the caller
    // gets the page and can look at the status and the fields.
    void statusPagesAreAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("location");
        QTest::newRow("400") << 400 << QByteArray();
        QTest::newRow("401") << 401 << QByteArray();
        QTest::newRow("403") << 403 << QByteArray();
        QTest::newRow("404") << 404 << QByteArray();
        QTest::newRow("410") << 410 << QByteArray();
        QTest::newRow("418") << 418 << QByteArray();
        QTest::newRow("500") << 500 << QByteArray();
        QTest::newRow("503") << 503 << QByteArray();
        QTest::newRow("301") << 301 << QByteArray("/moved/");
        // Location points at port 1 on loopback; requestCount staying 1 shows the client did not
        // follow it.
        QTest::newRow("302 elsewhere") << 302 << QByteArray("http://127.0.0.1:1/versioncheck/");
    }

    void statusPagesAreAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, location);
        HttpFixtureServer server;
        QVERIFY(server.start());
        // Redirect rows get a redirect carrying the row's location; the others get a plain page
        // with the row's status.
        HttpFixtureServer::Response page = location.isEmpty()
                                               ? HttpFixtureServer::Response::page("No match for domain", status)
                                               : HttpFixtureServer::Response::redirect(status, location);
        server.setResponse("/whois", page);
        // /moved/ has a page so that a followed 301 would show up as a second request.
        server.setResponse("/moved/", HttpFixtureServer::Response::page("moved here"));

        const Outcome o = runInWorker(setupFor(server), get(QStringLiteral("/whois?domain=x.example")));
        QVERIFY2(o.ok, qPrintable(o.errorString));
        QCOMPARE(o.error, QNetworkReply::NoError);
        QCOMPARE(o.status, status);
        QCOMPARE(o.body, page.body);
        QCOMPARE(o.location, location);
        QCOMPARE(server.requestCount(), 1);
    }

    void failures_data()
    {
        // kind picks the scenario: 0 a port nothing listens on, 1 a request the server never
        // answers, 2 a connection the server closes without answering.
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << 0 << int(QNetworkReply::ConnectionRefusedError) << "Connection refused";
        QTest::newRow("stalled past the time-out")
            << 1 << int(QNetworkReply::OperationCanceledError) << "No complete answer from 127.0.0.1 within 0.4 s";
        QTest::newRow("closed without answer")
            << 2 << int(QNetworkReply::RemoteHostClosedError) << "Connection closed";
    }

    void failures()
    {
        QFETCH(int, kind);
        QFETCH(int, error);
        QFETCH(QString, text);
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setResponse("/stall", HttpFixtureServer::Response::stalled());
        server.setResponse("/drop", HttpFixtureServer::Response::dropped());

        ClientSetup setup = setupFor(server, 400);
        QString path = QStringLiteral("/stall");
        if (kind == 0) {
            // Listening on port 0 takes a free port; closing it leaves nothing there, so
            // connecting is refused.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            setup.port = closed.serverPort();
            closed.close();
        } else if (kind == 2) {
            path = QStringLiteral("/drop");
        }
        QElapsedTimer clock;
        clock.start();
        const Outcome o = runInWorker(setup, get(path));
        QVERIFY(!o.ok);
        QCOMPARE(int(o.error), error);
        QCOMPARE(o.errorString, text);
        // A failed call is expected to report status 0, not the -1 of an untouched Outcome.
        QCOMPARE(o.status, 0);
        if (kind == 1) {
            QCOMPARE(server.requestCount(), 1);
            // The stall case must wait out the full 400 ms before giving up, and the stalled
            // request still reached the server.
            QVERIFY(clock.elapsed() >= 400);
        }
    }

    // The time-out covers the request only: an answer that comes in time is
    // taken, and the next request on the same object gets a fresh time-out.
    void sequenceOnOneObject()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        auto slow = HttpFixtureServer::Response::page("slow but in time");
        // 300 ms is well inside the 1500 ms time-out used below, so this answer must be accepted.
        slow.delayMs = 300;
        server.setResponse("/slow", slow);
        server.setResponse("/stall", HttpFixtureServer::Response::stalled());
        server.setResponse("/fast", HttpFixtureServer::Response::page("fast"));

        // Order matters: after the stall times out, the fourth call must succeed with NoError,
        // showing the error and the time-out start afresh for each request; all five requests
        // reach the server.
        const QList<Outcome> o = runInWorker(setupFor(server, 1500),
                                             {get(QStringLiteral("/fast")), get(QStringLiteral("/slow")),
                                              get(QStringLiteral("/stall")), get(QStringLiteral("/fast")),
                                              get(QStringLiteral("/slow"))});
        QCOMPARE(o.size(), 5);
        QVERIFY(o[0].ok);
        QCOMPARE(o[0].body, QByteArray("fast"));
        QVERIFY(o[1].ok);
        QCOMPARE(o[1].body, QByteArray("slow but in time"));
        QVERIFY(!o[2].ok);
        QCOMPARE(o[2].error, QNetworkReply::OperationCanceledError);
        QVERIFY(o[3].ok);
        QCOMPARE(o[3].error, QNetworkReply::NoError);
        QCOMPARE(o[3].body, QByteArray("fast"));
        QVERIFY(o[4].ok);
        QCOMPARE(server.requestCount(), 5);
    }

    void keepAliveReusesConnection()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setDefaultResponse(HttpFixtureServer::Response::page("same"));
        const QList<Outcome> o = runInWorker(setupFor(server), {get(QStringLiteral("/a")), get(QStringLiteral("/b"))});
        QVERIFY(o[0].ok && o[1].ok);
        QCOMPARE(server.requestCount(), 2);
        // One connection for two requests means the first socket was kept open and reused.
        QCOMPARE(server.connections(), 1);
    }

    void bodyUntilClose()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        // 300000 bytes of x plus "end" make 300003; withoutLength sends no Content-Length, so the
        // body ends only when the server closes.
        auto page = HttpFixtureServer::Response::page(QByteArray("x").repeated(300000) + "end");
        page.withoutLength = true;
        server.setDefaultResponse(page);
        const Outcome o = runInWorker(setupFor(server), get(QStringLiteral("/")));
        QVERIFY(o.ok);
        QCOMPARE(o.body.size(), 300003);
        QVERIFY(o.body.endsWith("end"));
        QVERIFY(!o.truncated);
    }

    void longBodyIsCut_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("cut");
        // Cap 1000: 999 and 1000 bytes come through whole, 5000000 bytes are cut to exactly 1000.
        QTest::newRow("under the limit") << qint64(1000) << 999 << false;
        QTest::newRow("at the limit") << qint64(1000) << 1000 << false;
        QTest::newRow("over the limit") << qint64(1000) << 5000000 << true;
    }

    void longBodyIsCut()
    {
        QFETCH(qint64, limit);
        QFETCH(int, size);
        QFETCH(bool, cut);
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setDefaultResponse(HttpFixtureServer::Response::page(QByteArray(size, 'a')));
        ClientSetup setup = setupFor(server);
        setup.maxBody = limit;
        // The second path gets the same default page, so the second call must show the same cut or
        // no cut as the first.
        const QList<Outcome> o = runInWorker(setup, {get(QStringLiteral("/big")), get(QStringLiteral("/again"))});
        QVERIFY(o[0].ok);
        QCOMPARE(o[0].truncated, cut);
        QCOMPARE(o[0].body.size(), cut ? int(limit) : size);
        // The object stays usable after a cut.
        QVERIFY(o[1].ok);
        QCOMPARE(o[1].truncated, cut);
    }

    // Used from the GUI thread too (outside any running event loop).
    void worksInCallingThread()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setDefaultResponse(HttpFixtureServer::Response::page("here"));
        // Runs in the test thread, whose event loop is not spinning while a slot executes.
        QSynchronousHttp http(QStringLiteral("127.0.0.1"), server.port());
        QBuffer buffer;
        buffer.open(QIODevice::ReadWrite);
        QVERIFY(http.syncGet(QStringLiteral("/"), &buffer));
        QCOMPARE(buffer.data(), QByteArray("here"));
        // A null destination is accepted; the call must still succeed.
        QVERIFY(http.syncGet(QStringLiteral("/"), nullptr)); // body discarded
    }

    // Servers that never end what they send: every row is stopped by one of
    // the client's bounds and says which.
    void hostileServers_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("units");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("idle");
        QTest::addColumn<bool>("keepPartial");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("errorText");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("limit"); // "", "time" or "idle"

        const QByteArray ok200 = "HTTP/1.1 200 OK\r\n";
        const QByteArray lines = QByteArray("remarks: endless\n").repeated(4096);
        const int none = int(QNetworkReply::NoError);
        const int canceled = int(QNetworkReply::OperationCanceledError);
        const int protocol = int(QNetworkReply::ProtocolFailure);
        // units is -1 in each row whose name says the sending never ends, and a small count where
        // the server falls silent; interval 0 sends as fast as the socket takes it.
        QTest::newRow("endless chunked body")
            << ok200 + "Transfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n" << chunkFrame(lines) << 0
            << -1 << 20000 << 0 << false << true << none << "" << true << "";
        QTest::newRow("endless body until close")
            << ok200 + "Content-Type: text/plain\r\n\r\n" << lines << 0 << -1 << 20000 << 0 << false << true
            << none << "" << true << "";
        // Each unit is 64 fields of 21 bytes, 1344 bytes; 101 fields are only 2121 bytes, so the
        // 100-field bound is hit long before 64 KiB.
        QTest::newRow("flood of header fields")
            << ok200 << QByteArray("X-Flood: aaaaaaaaaa\r\n").repeated(64) << 0 << -1 << 20000 << 0 << false
            << false << protocol << "The response header from 127.0.0.1 has more than 100 fields" << false << "";
        // Each field is 4009 bytes, so 65536 bytes are crossed at the 17th field, well before 100
        // fields, and the size bound fires.
        QTest::newRow("flood of long header fields")
            << ok200 << "X-Big: " + QByteArray(4000, 'a') + "\r\n" << 0 << -1 << 20000 << 0 << false << false
            << protocol << "The response header from 127.0.0.1 is longer than 64 KiB" << false << "";
        // The line never gets its CRLF, so only the total header size can stop it.
        QTest::newRow("one endless header line")
            << ok200 + "X-Long: " << QByteArray(4096, 'a') << 0 << -1 << 20000 << 0 << false << false << protocol
            << "The response header from 127.0.0.1 is longer than 64 KiB" << false << "";
        // The head is empty and each 25-byte interim response repeats; about 2622 of them reach 64
        // KiB, and the row expects the size bound to count across interim responses.
        QTest::newRow("endless interim responses")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") << 0 << -1 << 20000 << 0 << false
            << false << protocol << "The response header from 127.0.0.1 is longer than 64 KiB" << false << "";
        // A field every 100 ms keeps the 1000 ms idle bound from firing; the 1500 ms time-out ends
        // it, and with no body started, keepPartial cannot turn it into success.
        QTest::newRow("header fields trickling past the time-out")
            << ok200 << QByteArray("X-Slow: a\r\n") << 100 << -1 << 1500 << 1000 << true << false << canceled
            << "No complete answer from 127.0.0.1 within 1.5 s" << false << "";
        // Two bytes every 100 ms give about 15 units by 1.5 s, far short of 100000; with
        // keepPartial the partial body counts as success with the time flag set.
        QTest::newRow("body trickling past the time-out, kept")
            << ok200 + "Content-Length: 100000\r\n\r\n" << QByteArray("x\n") << 100 << -1 << 1500 << 1000 << true
            << true << none << "" << false << "time";
        // Same trickle without keepPartial: the time-out is a failure and no limit flag is
        // expected.
        QTest::newRow("body trickling past the time-out, not kept")
            << ok200 + "Content-Length: 100000\r\n\r\n" << QByteArray("x\n") << 100 << -1 << 1500 << 1000 << false
            << false << canceled << "No complete answer from 127.0.0.1 within 1.5 s" << false << "";
        // Three units at 50 ms, then silence; the 500 ms idle bound fires long before the 10 s
        // time-out, and keepPartial returns what came.
        QTest::newRow("body silent before its end, kept")
            << ok200 + "Content-Length: 100000\r\n\r\n" << QByteArray("x\n") << 50 << 3 << 10000 << 500 << true
            << true << none << "" << false << "idle";
        // One header field then silence: the idle bound fires, but the answer has no body yet, so
        // it fails even with keepPartial.
        QTest::newRow("silent after the status line")
            << ok200 << QByteArray("X-A: b\r\n") << 50 << 1 << 10000 << 500 << true << false << canceled
            << "No answer from 127.0.0.1 for 0.5 s" << false << "";
    }

    void hostileServers()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(int, intervalMs);
        QFETCH(int, units);
        QFETCH(int, timeout);
        QFETCH(int, idle);
        QFETCH(bool, keepPartial);
        QFETCH(bool, ok);
        QFETCH(int, error);
        QFETCH(QString, errorText);
        QFETCH(bool, truncated);
        QFETCH(QString, limit);

        StreamingFixtureServer::Script script;
        script.head = head;
        script.unit = unit;
        script.intervalMs = intervalMs;
        script.units = units;
        StreamingFixtureServer server(script);
        QVERIFY(server.start());
        ClientSetup setup;
        setup.port = server.port();
        setup.timeout = timeout;
        setup.idleTimeout = idle;
        setup.keepPartial = keepPartial;
        // 16 MiB, 16777216 bytes, high enough that only the endless rows reach it.
        const qint64 cap = 16 * 1024 * 1024;
        setup.maxBody = cap;

        const Outcome o = runInWorker(setup, get(QStringLiteral("/whois?domain=a.example")));
        QCOMPARE(o.ok, ok);
        QCOMPARE(int(o.error), error);
        QCOMPARE(o.errorString, errorText);
        QCOMPARE(o.truncated, truncated);
        QCOMPARE(o.timeLimit, !limit.isEmpty());
        QCOMPARE(o.idleLimit, limit == QLatin1String("idle"));
        if (truncated) {
            // The endless-body rows must stop at exactly the cap, with the start of the repeated
            // lines intact.
            QCOMPARE(o.body.size(), cap);
            QVERIFY(o.body.startsWith("remarks: endless\n"));
        }
        if (!limit.isEmpty())
            QVERIFY(o.body.startsWith("x\nx\n"));
        // Reading stopped at the bound: the server could not push much more
        // than the socket buffers hold.
        QVERIFY2(server.bytesSent() < cap + 16 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
    }

    void setHostSwitchesServer()
    {
        HttpFixtureServer first, second;
        QVERIFY(first.start());
        QVERIFY(second.start());
        second.setDefaultResponse(HttpFixtureServer::Response::page("second"));
        ClientSetup setup = setupFor(first);
        const quint16 secondPort = second.port();
        // The second call switches host on the same object mid-sequence, so the next request must
        // go to the second server.
        const QList<Outcome> o = runInWorker(setup, {get(QStringLiteral("/")), [=](QSynchronousHttp &http, QIODevice *to) {
                                                         http.setHost(QStringLiteral("127.0.0.1"), secondPort);
                                                         return http.syncGet(QStringLiteral("/"), to);
                                                     }});
        // No default response is set on the first server, and the test expects its answer to be
        // 404.
        QCOMPARE(o[0].status, 404);
        QCOMPARE(o[1].body, QByteArray("second"));
        QCOMPARE(first.requestCount(), 1);
        QCOMPARE(second.requestCount(), 1);
    }
};

// Runs the slots under a core application, with no GUI.
QTEST_GUILESS_MAIN(tst_SynchronousHttp)
#include "tst_synchronoushttp.moc"
