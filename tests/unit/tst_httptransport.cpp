/*
 * Tests RequestEngine's HTTP requests against local fixture servers, plus its static helpers for
 * gateway pages. httpGet and httpPost run httpGetRequest or httpPostRequest in a worker thread
 * through inWorker and gather the status, error and lines into a TransportResult. The fixture
 * servers record each request so the tests can check method, target, body and headers.
 * initTestCase switches to the test settings, and init sets the time-out to 5000 ms before every
 * test. failures and hostileGateways lower it to 2000 ms. The page helpers gatewayText, htmlToText
 * and applyPrestrip are called directly, some of them inside a worker thread.
 */
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <functional>
#include <memory>

#include "engine/requestengine.h"
#include "support/collectingsink.h"
#include "support/httpfixtureserver.h"
#include "support/streamingfixtureserver.h"
#include "core/settings.h"
#include "support/testsettings.h"


// status starts at 1, which differs from both 0 (answer) and -1 (failure) as the tests see them,
// so a call that never set it shows up.
struct TransportResult
{
    int status = 1;
    QString errorText;
    int errorCode = 0;
    QStringList lines;
};

// Runs f in a thread without an event loop, as the request thread does.
static void inWorker(const std::function<void()> &f)
{
    // QThread::create runs f as the thread's whole body, with no exec(). The unique_ptr deletes
    // the thread after the wait.
    std::unique_ptr<QThread> worker(QThread::create(f));
    worker->start();
    // Sixty seconds covers the longest cases. qFatal ends the whole run, since destroying a
    // QThread that is still running is not allowed.
    if (!worker->wait(60000))
        qFatal("transport thread did not finish");
}

static TransportResult httpGet(RequestEngine &t, quint16 port, const QString &path)
{
    TransportResult r;
    // Capturing by reference works because inWorker returns only after the thread has finished.
    inWorker([&] {
        r.status = t.httpGetRequest(QStringLiteral("127.0.0.1"), port, path, r.errorText, r.errorCode, r.lines);
    });
    return r;
}

static TransportResult httpPost(RequestEngine &t, quint16 port, const QString &path, const QString &body)
{
    TransportResult r;
    inWorker([&] {
        r.status = t.httpPostRequest(QStringLiteral("127.0.0.1"), port, path, body, r.errorText, r.errorCode,
                                     r.lines);
    });
    return r;
}

// Page text has an empty line before a leading table and after a table, as
// rich-text layout has; the cases compare without them.
static QStringList withoutEdgeEmpty(QStringList lines)
{
    // Only empty lines at the ends go, trailing ones first, then leading ones. Inner empty lines
    // stay.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    while (!lines.isEmpty() && lines.first().isEmpty())
        lines.removeFirst();
    return lines;
}

class tst_HttpTransport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Settings go to a separate test store, so Settings::setValue in these tests leaves the
        // user's settings alone.
        useTestSettings();
    }

    // Reset before each test, so a test that lowers the time-out does not affect the next one.
    void init() { Settings::setValue(Settings::Keys::timeout, 5000); }

    void getReturnsPageLines_data()
    {
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QStringList>("lines");
        // The body is split on line ends with "\r" removed. A final line end adds no empty line,
        // while inner empty lines stay. An empty page gives no lines, and HTML comes back
        // unconverted.
        QTest::newRow("crlf") << QByteArray("Domain: a.example\r\nStatus: active\r\n")
                              << QStringList{"Domain: a.example", "Status: active"};
        QTest::newRow("lf, no final end") << QByteArray("one\ntwo") << QStringList{"one", "two"};
        QTest::newRow("empty lines kept") << QByteArray("one\n\n\ntwo\n") << QStringList{"one", "", "", "two"};
        QTest::newRow("empty page") << QByteArray() << QStringList{};
        QTest::newRow("html as it came") << QByteArray("<html>\n<b>x</b> &amp;\n</html>\n")
                                         << QStringList{"<html>", "<b>x</b> &amp;", "</html>"};
    }

    void getReturnsPageLines()
    {
        QFETCH(QByteArray, page);
        QFETCH(QStringList, lines);
        // A fresh server per row, on its own port, so the request list holds only this row's
        // request.
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setResponse("/whois", HttpFixtureServer::Response::page(page));
        CollectingSink sink;
        RequestEngine t(sink);
        // A record with path /whois and domquery domain=%1.
        const TransportResult r = httpGet(t, server.port(), QStringLiteral("/whois?domain=a.example"));
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines, lines);
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].target, QByteArray("/whois?domain=a.example"));
    }

    void postSendsQueryAsBody_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QByteArray>("sent");
        // The body is sent as Latin-1: é becomes one byte, and a character outside Latin-1 becomes
        // "?".
        QTest::newRow("ascii") << "domain=a.example" << QByteArray("domain=a.example");
        QTest::newRow("latin-1") << QStringLiteral("domain=caf\u00e9.example") << QByteArray("domain=caf\xe9.example");
        QTest::newRow("outside latin-1") << QStringLiteral("domain=\u4f8b.example") << QByteArray("domain=?.example");
        QTest::newRow("empty") << QString() << QByteArray();
    }

    void postSendsQueryAsBody()
    {
        QFETCH(QString, body);
        QFETCH(QByteArray, sent);
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setResponse("/whois", HttpFixtureServer::Response::page("<pre>\r\nDomain: a.example\r\n</pre>"));
        CollectingSink sink;
        RequestEngine t(sink);
        const TransportResult r = httpPost(t, server.port(), QStringLiteral("/whois"), body);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines, (QStringList{"<pre>", "Domain: a.example", "</pre>"}));
        const auto requests = server.requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("POST"));
        QCOMPARE(requests[0].target, QByteArray("/whois"));
        QCOMPARE(requests[0].body, sent);
        // Content-Length matches the bytes sent, 0 for an empty body, and no Content-Type header
        // is added.
        QCOMPARE(requests[0].header("Content-Length"), QByteArray::number(sent.size()));
        QVERIFY(!requests[0].hasHeader("Content-Type"));
    }

    // An error page is an answer; the not-found test judges it later.
    void statusPageIsAnswer_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<int>("httpStatus");
        // The status code does not matter: 4xx, 5xx and a redirect all return status 0 with the
        // page's lines.
        QTest::newRow("GET 404") << false << 404;
        QTest::newRow("GET 500") << false << 500;
        QTest::newRow("POST 403") << true << 403;
        QTest::newRow("GET 302") << false << 302;
    }

    void statusPageIsAnswer()
    {
        QFETCH(bool, post);
        QFETCH(int, httpStatus);
        HttpFixtureServer server;
        QVERIFY(server.start());
        auto page = HttpFixtureServer::Response::page("No match for \"a.example\".\n", httpStatus);
        // The 302 row carries a Location header, and requestCount of 1 below shows it was not
        // followed.
        if (httpStatus == 302)
            page.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        server.setResponse("/whois", page);
        CollectingSink sink;
        RequestEngine t(sink);
        const TransportResult r = post ? httpPost(t, server.port(), QStringLiteral("/whois"), QStringLiteral("q=a"))
                                       : httpGet(t, server.port(), QStringLiteral("/whois?q=a"));
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines, QStringList{"No match for \"a.example\"."});
        QCOMPARE(server.requestCount(), 1);
    }

    void failures_data()
    {
        QTest::addColumn<bool>("post");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<int>("errorCode");
        QTest::addColumn<QString>("errorText");
        // A stalled server ends as OperationCanceledError, and the text names the time-out, 2000
        // ms shown as "2 s".
        QTest::newRow("GET stalls") << false << false << int(QNetworkReply::OperationCanceledError)
                                    << "No answer from 127.0.0.1 for 2 s";
        QTest::newRow("POST stalls") << true << false << int(QNetworkReply::OperationCanceledError)
                                     << "No answer from 127.0.0.1 for 2 s";
        QTest::newRow("GET refused") << false << true << int(QNetworkReply::ConnectionRefusedError)
                                     << "Connection refused";
        QTest::newRow("POST refused") << true << true << int(QNetworkReply::ConnectionRefusedError)
                                      << "Connection refused";
    }

    void failures()
    {
        QFETCH(bool, post);
        QFETCH(bool, refused);
        QFETCH(int, errorCode);
        QFETCH(QString, errorText);
        // The gateway's time-out is the one for all whois servers.
        Settings::setValue(Settings::Keys::timeout, 2000);
        HttpFixtureServer server;
        QVERIFY(server.start());
        server.setDefaultResponse(HttpFixtureServer::Response::stalled());
        quint16 port = server.port();
        if (refused) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        CollectingSink sink;
        RequestEngine t(sink);
        // The clock checks that a stall waits before it fails, not failing at once.
        QElapsedTimer clock;
        clock.start();
        const TransportResult r = post ? httpPost(t, port, QStringLiteral("/whois"), QStringLiteral("q=a"))
                                       : httpGet(t, port, QStringLiteral("/whois?q=a"));
        QCOMPARE(r.status, -1);
        QCOMPARE(r.errorCode, errorCode);
        QCOMPARE(r.errorText, errorText);
        QVERIFY(r.lines.isEmpty());
        if (!refused) {
            // In the stall rows the request did reach the server, which counted it.
            QCOMPARE(server.requestCount(), 1);
            QVERIFY(clock.elapsed() >= 300);
        }
    }

    // A gateway that never stops sending is cut off like a whois server.
    void endlessPageIsCut()
    {
        HttpFixtureServer server;
        QVERIFY(server.start());
        const QByteArray line("remarks: endless page line\n");
        // One thousand lines more than fit in MaxAnswerBytes, so the page is sure to go past the
        // limit.
        auto page = HttpFixtureServer::Response::page(
            line.repeated(int(RequestEngine::MaxAnswerBytes / line.size()) + 1000), 200, "text/plain");
        server.setDefaultResponse(page);
        CollectingSink sink;
        RequestEngine t(sink);
        const TransportResult r = httpGet(t, server.port(), QStringLiteral("/"));
        // A cut answer is still an answer: status 0, with the lines read so far.
        QCOMPARE(r.status, 0);
        qint64 size = 0;
        // Each line counts one extra character for the line end it lost when split.
        for (const QString &l : r.lines)
            size += l.size() + 1;
        // The kept size lies within one line below the limit and one character above it, so the
        // cut falls close to MaxAnswerBytes.
        QVERIFY(size <= RequestEngine::MaxAnswerBytes + 1);
        QVERIFY(size > RequestEngine::MaxAnswerBytes - line.size());
        // One warning goes to the sink, naming the 16 MiB limit.
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY(sink.messages().at(0).contains(QLatin1String("longer than 16 MiB")));
    }

    // Gateways that never finish, under a 2 s time-out: each is cut by a
    // bound, what came is kept where there is an answer, and the log says why.
    void hostileGateways_data()
    {
        // StreamingFixtureServer sends head once and then unit again and again, intervalMs apart.
        // status 0 means an answer is kept with a warning, and -1 means an error with no lines.
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said"); // in the warning, or in the error text
        const QByteArray ok200 = "HTTP/1.1 200 OK\r\n";
        const QByteArray lines = QByteArray("remarks: endless\n").repeated(4096);
        // Each unit is one chunk: its size in hexadecimal, the 4096 lines, then CRLF. The stream
        // never sends a last chunk.
        QTest::newRow("endless chunked page")
            << ok200 + "Transfer-Encoding: chunked\r\n\r\n"
            << QByteArray::number(lines.size(), 16) + "\r\n" + lines + "\r\n" << 0 << 0
            << "Answer from 127.0.0.1 is longer than 16 MiB; the rest was not read";
        // One line every 250 ms against a length of a million bytes. With the 2 s time-out the
        // warning names 6 s.
        QTest::newRow("trickling page")
            << ok200 + "Content-Length: 1000000\r\n\r\n" << QByteArray("remarks: slow\n") << 250 << 0
            << "Answer from 127.0.0.1 took longer than 6 s; the rest was not read";
        // Three lines, then silence. The reader gives up after 2 s of silence and keeps the lines.
        QTest::newRow("page that stops before its end")
            << ok200 + "Content-Length: 1000000\r\n\r\n" << QByteArray("remarks: slow\n") << -3 << 0
            << "Answer from 127.0.0.1 stopped for 2 s before its end; the rest was not read";
        // Header lines with no blank line after them. Past 100 fields the request fails, and
        // nothing from it is kept.
        QTest::newRow("flood of header fields")
            << ok200 << QByteArray("X-Flood: a\r\n").repeated(100) << 0 << -1
            << "The response header from 127.0.0.1 has more than 100 fields";
    }

    void hostileGateways()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, unit);
        QFETCH(int, intervalMs);
        QFETCH(int, status);
        QFETCH(QString, said);
        Settings::setValue(Settings::Keys::timeout, 2000);
        StreamingFixtureServer::Script script;
        script.head = head;
        script.unit = unit;
        // A negative interval: three units 50 ms apart, then silence.
        script.intervalMs = intervalMs < 0 ? 50 : intervalMs;
        script.units = intervalMs < 0 ? -intervalMs : -1;
        StreamingFixtureServer server(script);
        QVERIFY(server.start());
        CollectingSink sink;
        RequestEngine t(sink);
        const TransportResult r = httpGet(t, server.port(), QStringLiteral("/whois?q=a"));
        QCOMPARE(r.status, status);
        // On failure the error text carries the message and no lines are kept.
        if (status != 0) {
            QCOMPARE(r.errorText, said);
            QVERIFY(r.lines.isEmpty());
            return;
        }
        // On success the kept lines begin with what the server streamed.
        QVERIFY(!r.lines.isEmpty());
        QVERIFY(r.lines.first().startsWith(QLatin1String("remarks: ")));
        qint64 size = 0;
        for (const QString &l : r.lines)
            size += l.size() + 1;
        QVERIFY(size <= RequestEngine::MaxAnswerBytes + 1);
        // Exactly one warning, which states why the rest was not read.
        QCOMPARE(sink.messages().size(), 1);
        QVERIFY2(sink.messages().at(0).contains(said), qPrintable(sink.messages().at(0)));
    }

    // What a sink gets of a gateway's answer: never markup.
    void gatewayText_data()
    {
        // text "" with no absent strings means the lines must come back unchanged. text "" with
        // absent strings only checks that "Registrant: A" survives and the absent strings do not.
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("text");      // "" when the answer stays as it is
        QTest::addColumn<QStringList>("absent"); // never in the text
        QTest::newRow("plain text") << "Domain: a.example\nStatus: ok" << "" << QStringList();
        // The first line has a "<" that opens no tag, so the page is not taken as HTML and the tag
        // on the second line stays.
        QTest::newRow("a less-than that opens no tag")
            << "Domain: a < b\n<b>later line</b>" << "" << QStringList();
        QTest::newRow("made-up tag") << "Contact: <hostmaster at a.example>" << "" << QStringList();
        // The link's visible text is kept, but its target address and all markup go.
        QTest::newRow("spoofed link")
            << "<p>Registrar: <a href=\"http://evil.example/\">http://bank.example/</a></p>"
            << "Registrar: http://bank.example/" << QStringList{"<", "evil"};
        // Styles are ignored, so hidden text is shown and the font's attributes leave nothing.
        QTest::newRow("hidden text and huge font")
            << "<div style=\"display:none\">hidden</div><font size=\"200\">big</font>" << "hidden\nbig"
            << QStringList{"<", "font", "200"};
        // A document start on the first line is enough to convert the whole page.
        QTest::newRow("doctype on its own line")
            << "<!DOCTYPE html>\n<html><body><p>Domain: a.example</p></body></html>" << "Domain: a.example"
            << QStringList{"<"};
        QTest::newRow("nested tables")
            << "<p>Registrant: A</p>" + QString("<table><tr><td>cell").repeated(200)
                   + QString("</td></tr></table>").repeated(200)
            << "" << QStringList{"<", "table"};
        // Four thousand tables opened and never closed, each with a row and a cell.
        QTest::newRow("4000 nested tables")
            << "<p>Registrant: A</p>" + QString("<table><tr><td>").repeated(4000) + "deep"
            << "" << QStringList{"<", "table"};
    }

    void gatewayText()
    {
        QFETCH(QString, page);
        QFETCH(QString, text);
        QFETCH(QStringList, absent);
        const QStringList lines = page.split(QLatin1Char('\n'));
        QStringList got;
        // Converted in a worker thread, as the request thread does it.
        inWorker([&] { got = RequestEngine::gatewayText(lines); });
        const QString joined = got.join(QLatin1Char('\n'));
        if (text.isEmpty() && absent.isEmpty())
            QCOMPARE(got, lines);
        else if (!text.isEmpty())
            QCOMPARE(joined.trimmed(), text);
        else
            QVERIFY2(joined.contains(QLatin1String("Registrant: A")), qPrintable(joined.left(200)));
        for (const QString &a : absent)
            QVERIFY2(!joined.contains(a), qPrintable(a));
    }

    void htmlToText_data()
    {
        QTest::addColumn<QStringList>("page");
        QTest::addColumn<bool>("aggressive");
        QTest::addColumn<QStringList>("text");
        const QStringList word{"<b>example</b> &amp; co"};
        // aggressive true is the "stupid" mode: tags are removed line by line and entities stay.
        // false is the full conversion, which decodes entities.
        QTest::newRow("stupid: tags only") << word << true << QStringList{"example &amp; co"};
        QTest::newRow("true: entities decoded") << word << false << QStringList{"example & co"};

        const QStringList page{"<html><head><title>Whois</title></head>", "<body>",
                               "<p>Domain:   <i>a.example</i></p>",
                               "<p>Status: active<br>Expires:&nbsp;2030-01-01</p>", "</body></html>"};
        // Traced: the first line keeps its title text "Whois", "<body>" becomes "", and the break
        // vanishes without a line end, so "activeExpires" joins. "&nbsp;" stays as written.
        QTest::newRow("stupid keeps the page's lines")
            << page << true
            << QStringList{"Whois", "", "Domain:   a.example", "Status: activeExpires:&nbsp;2030-01-01", ""};
        // The full conversion drops the title, collapses the spaces after "Domain:" and gives the
        // break its own line.
        QTest::newRow("true: one line per paragraph and break")
            << page << false << QStringList{"Domain: a.example", "Status: active", "Expires: 2030-01-01"};

        QTest::newRow("true: a table row on one line, its cells joined by a tab")
            << QStringList{"<table><tr><td>Registrar:</td><td>Example &lt;Reg&gt;</td></tr></table>"} << false
            << QStringList{"Registrar:\tExample <Reg>"};
        QTest::newRow("true: pre keeps its lines")
            << QStringList{"<pre>", "Domain: a.example", "  Status: active", "</pre>"} << false
            << QStringList{"Domain: a.example", "  Status: active"};
        // Tags are cut across lines: a "<" runs to the next ">".
        QTest::newRow("stupid: tag across lines")
            << QStringList{"a <span", "class=\"x\">b</span>", "c"} << true << QStringList{"a b", "c"};
        QTest::newRow("true: script and style are not text")
            << QStringList{"<style>p {color: red}</style><script>var x = 1;</script><p>shown</p>"} << false
            << QStringList{"shown"};
    }

    void htmlToText()
    {
        QFETCH(QStringList, page);
        QFETCH(bool, aggressive);
        QFETCH(QStringList, text);
        QStringList lines = page;
        RequestEngine::htmlToText(lines, aggressive);
        // Only the full conversion's lines are trimmed of empty edge lines, which tables add.
        QCOMPARE(aggressive ? lines : withoutEdgeEmpty(lines), text);
    }

    void prestrip_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("matches");
        // The patterns run with DotMatchesEverythingOption, so ".*?" spans the page's lines, and
        // being lazy it stops at the first "</table>".
        QTest::newRow("result table") << "<table class=\"result\">.*?</table>" << true;
        QTest::newRow("no match keeps the page") << "<table class=\"missing\">.*?</table>" << false;
        // Matching is case-sensitive: upper-case tags do not match the page, which is then left
        // alone.
        QTest::newRow("case-sensitive") << "<TABLE class=\"result\">.*?</TABLE>" << false;
    }

    void prestrip()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, matches);
        const QStringList page{
            "<html><body>",
            "<div class=\"menu\"><a href=\"/\">Home</a> | <a href=\"/about\">About</a></div>",
            "<table class=\"layout\"><tr><td>Banner</td></tr></table>",
            "<table class=\"result\">",
            "<tr><td>Domain:</td><td>a.example</td></tr>",
            "<tr><td>Status:</td><td>active</td></tr>",
            "</table>",
            "<p>Copyright footer</p>",
            "</body></html>",
        };
        QStringList lines = page;
        // Lines are matched as one text, and the lines are replaced in place.
        RequestEngine::applyPrestrip(lines, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption));
        // With no match the page is left exactly as it was.
        if (!matches) {
            QCOMPARE(lines, page);
            return;
        }
        const QString html = lines.join(QLatin1Char('\n'));
        // The matched part is still wrapped as a whole page, html start and end included.
        QVERIFY2(html.contains(QLatin1String("<html")) && html.contains(QLatin1String("</html>")), qPrintable(html));
        QVERIFY(html.contains(QLatin1String("<table")));
        // The menu, the layout table and the footer are all gone.
        QVERIFY(!html.contains(QLatin1String("Banner")));
        QVERIFY(!html.contains(QLatin1String("Home")));
        QVERIFY(!html.contains(QLatin1String("footer")));
        // Only the matched table reaches the answer.
        RequestEngine::htmlToText(lines, false);
        QCOMPARE(withoutEdgeEmpty(lines), (QStringList{"Domain:\ta.example", "Status:\tactive"}));
    }

    // The request thread converts pages, not only the GUI thread.
    void conversionInRequestThread()
    {
        // The pattern below has no dot-all option, yet it matches because the table sits on one
        // line.
        QStringList lines{"<p>Domain: <b>a.example</b></p>", "<table class=\"r\"><tr><td>x &amp; y</td></tr></table>"};
        inWorker([&] {
            RequestEngine::applyPrestrip(lines, QRegularExpression(QStringLiteral("<table.*</table>")));
            RequestEngine::htmlToText(lines, false);
        });
        // The paragraph outside the matched table is gone, and the entity in the cell is decoded.
        QCOMPARE(withoutEdgeEmpty(lines), QStringList{"x & y"});
    }
};

// A core application only, since the engine and fixture servers need no GUI.
QTEST_GUILESS_MAIN(tst_HttpTransport)
#include "tst_httptransport.moc"
