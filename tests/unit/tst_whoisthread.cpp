/*
 * Qt Test suite for the whois request path, exercised at two levels. RequestEngine::tcpRequest and
 * run are called directly and block until they return, against a WhoisFixtureServer or a plain
 * QTcpServer on loopback. whoisThread is driven through request(), and its signals are gathered
 * into a Collected record by collect, which the QTRY_ macros fill by spinning the event loop.
 * initTestCase switches to test settings once, and init resets them before every test. The cases
 * cover host extraction, line splitting and charset decoding, query encoding, error codes, size
 * and deadline caps, time-out clamping and rejection of queries with control characters.
 */
#include <QAbstractSocket>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "engine/requestengine.h"
#include "engine/whoisthread.h"
#include "support/collectingsink.h"
#include "core/settings.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

class TestWhoisThread : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void extractHost_data();
    void extractHost();

    void tcpAnswer_data();
    void tcpAnswer();
    void tcpRefused();
    void tcpClosedWithoutData();
    void tcpStallBeforeData();
    void tcpStallAfterData();
    void tcpNonAsciiQuerySentAsUtf8();
    void tcpEndlessAnswerIsCapped();

    void valuesAreFilledInOnePass();

    void directRequestThroughThread();
    void highPortIsAskedOnThatPort();
    void failedRequestStopsThreadAndNextOneRuns();
    void smartRequestWithoutServersListIsAmbiguous();
    void requestPostedFromFinishedIsNeverLost();
    void stopEndsTricklingRequest();
    void closedPortsAreDistinct();
    void slowServerEndsAtDeadline();
    void storedTimeoutOutOfRange_data();
    void hostileQueries_data();
    void hostileQueries();
    void storedTimeoutOutOfRange();

private:
    // Stores an int through Settings. storedTimeoutOutOfRange writes text straight to
    // "General/timeout" instead, so that values such as "soon" can be stored.
    static void setTimeout(int ms) { Settings::setValue(Settings::Keys::timeout, ms); }
    // One list per signal, each appended in arrival order. Entry i of messages and entry i of
    // kinds therefore come from the same log event.
    struct Collected {
        QStringList messages; // plain text
        QList<LogEvent::Kind> kinds;
        QList<RequestEnd> ends;
        // Holds only answers flagged shown, while raw takes the rawText of every answer, so the
        // two lists can differ in length.
        QList<QPair<QString, QStringList>> chunks;
        QStringList raw;
        // Counts requestFinished. Tests poll it with QTRY_COMPARE to learn that a request has
        // ended.
        int finished = 0;
        QList<int> errors;
    };
    static void collect(whoisThread &t, Collected &c);
};

void TestWhoisThread::initTestCase()
{
    // Runs once before any init, so the QSettings() calls made later act on the test store.
    useTestSettings();
}

void TestWhoisThread::init()
{
    // Clears what earlier tests stored, for example the text time-outs written by
    // storedTimeoutOutOfRange. The 3000 ms default gives loopback requests ample time.
    QSettings().clear();
    setTimeout(3000);
}

void TestWhoisThread::collect(whoisThread &t, Collected &c)
{
    // Each lambda has t as its context object, so its connection goes away with t. c is captured
    // by reference and is read only after a QTRY_ macro has let queued signals arrive.
    connect(&t, &whoisThread::logEvent, &t, [&c](const LogEvent &e) {
        c.messages << e.text();
        c.kinds << e.kind();
    });
    connect(&t, &whoisThread::answer, &t, [&c](const AnswerEvent &a) {
        if (a.shown)
            c.chunks.append({a.heading, a.lines});
        c.raw << a.rawText;
    });
    connect(&t, &whoisThread::ended, &t, [&c](const RequestEnd &e) { c.ends << e; });
    connect(&t, &whoisThread::requestFinished, &t, [&c] { ++c.finished; });
    connect(&t, &whoisThread::error, &t, [&c](int code, const QString &) { c.errors << code; });
}

void TestWhoisThread::extractHost_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("host");
    QTest::newRow("plain domain") << "example.com" << "example.com";
    QTest::newRow("address") << "8.8.8.8" << "8.8.8.8";
    // The slash and prefix belong to a network, so they are not cut away as a URL path.
    QTest::newRow("network keeps prefix") << "192.0.2.0/24" << "192.0.2.0/24";
    QTest::newRow("handle") << "DH5439-RIPE" << "DH5439-RIPE";
    QTest::newRow("as number") << "AS3333" << "AS3333";
    QTest::newRow("url with path") << "http://www.example.com/some/page?x=1" << "www.example.com";
    // Scheme, port and path are all removed, leaving just the host.
    QTest::newRow("https url with port") << "https://example.org:8443/" << "example.org";
    QTest::newRow("e-mail") << "user@example.net" << "example.net";
    QTest::newRow("mailto") << "mailto:user@example.net" << "example.net";
    QTest::newRow("host and port") << "whois.example.com:4321" << "whois.example.com";
    // Both the user part before the at sign and the port after the host are dropped.
    QTest::newRow("sip address with port") << "sip:alice@voip.example.com:5060" << "voip.example.com";
    QTest::newRow("user and host in url") << "ftp://anon@files.example.com/pub" << "files.example.com";
}

void TestWhoisThread::extractHost()
{
    QFETCH(QString, query);
    QFETCH(QString, host);
    QCOMPARE(whoisThread::extractHost(query), host);
}

void TestWhoisThread::tcpAnswer_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("charset");
    QTest::addColumn<QStringList>("lines");
    // Lines are split on LF only, so each CR stays at its line's end. A final LF yields one extra
    // empty entry: two LFs give three lines.
    QTest::newRow("lines with CR kept") << QByteArray("domain: x\r\nstatus: ok\r\n") << ""
                                        << QStringList{"domain: x\r", "status: ok\r", ""};
    QTest::newRow("empty lines kept") << QByteArray("a\n\n\nb") << "" << QStringList{"a", "", "", "b"};
    // With n separators there are n+1 entries, so two bare LFs give three empty strings.
    QTest::newRow("newlines only") << QByteArray("\n\n") << "" << QStringList{"", "", ""};
    QTest::newRow("utf8 decoded") << QByteArray("Stra\xc3\x9f" "e caf\xc3\xa9") << ""
                                  << QStringList{QString::fromUtf8("Stra\xc3\x9f" "e caf\xc3\xa9")};
    // No character is lost: bytes that are not UTF-8 are ISO-8859-1.
    QTest::newRow("non-utf8 read as ISO-8859-1") << QByteArray("caf\xe9!") << "" << QStringList{QString::fromUtf8("caf\xc3\xa9!")};
    // The first and third lines are valid UTF-8 and the second is not. The second still comes out
    // equal to the first, so the choice of decoding is made line by line.
    QTest::newRow("UTF-8 and ISO-8859-1 lines in one answer")
        << QByteArray("caf\xc3\xa9\ncaf\xe9\n\xc3\xa9") << ""
        << QStringList{QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("\xc3\xa9")};
    // A declared charset overrides detection. UTF-8 bytes read as ISO-8859-1 therefore give one
    // character per byte.
    QTest::newRow("declared ISO-8859-1") << QByteArray("caf\xc3\xa9!") << "ISO-8859-1"
                                         << QStringList{QString::fromUtf8("caf\xc3\x83\xc2\xa9!")};
}

void TestWhoisThread::tcpAnswer()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, charset);
    QFETCH(QStringList, lines);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setAnswer("example.com", answer);

    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    // Status 0 is success, and got receives the decoded lines. lastRawAnswer keeps the undecoded
    // bytes, and rawQueries shows the query as sent, terminated by CR LF.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), "example.com", errorText, errorCode, got, charset), 0);
    QCOMPARE(got, lines);
    QCOMPARE(t.lastRawAnswer(), answer);
    QCOMPARE(server.rawQueries(), QList<QByteArray>{"example.com\r\n"});
}

void TestWhoisThread::tcpRefused()
{
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    // A failed connect gives status -1. errorCode carries the QAbstractSocket error as an int, and
    // errorText is filled in.
    QCOMPARE(t.tcpRequest("127.0.0.1", closedLoopbackPort(), "x", errorText, errorCode, got), -1);
    QCOMPARE(errorCode, int(QAbstractSocket::ConnectionRefusedError));
    QVERIFY(!errorText.isEmpty());
}

void TestWhoisThread::tcpClosedWithoutData()
{
    WhoisFixtureServer server(WhoisFixtureServer::CloseAtOnce);
    QVERIFY(server.start());
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    // A peer that closes before sending anything gives -3 with RemoteHostClosedError.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), "x", errorText, errorCode, got), -3);
    QCOMPARE(errorCode, int(QAbstractSocket::RemoteHostClosedError));
    QVERIFY(!errorText.isEmpty());
}

void TestWhoisThread::tcpStallBeforeData()
{
    // The idle wait ends after 300 ms, which keeps the test short.
    setTimeout(300);
    WhoisFixtureServer server(WhoisFixtureServer::Stall);
    QVERIFY(server.start());
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    // A stall before any data also gives -3. Only errorCode tells it apart from an early close.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), "x", errorText, errorCode, got), -3);
    QCOMPARE(errorCode, int(QAbstractSocket::SocketTimeoutError));
}

void TestWhoisThread::tcpStallAfterData()
{
    // A server that sends part of its answer and then goes quiet: what came
    // is the answer.
    setTimeout(300);
    // Port 0 lets the system choose a free port, which serverPort() reports afterwards.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket *accepted = nullptr;
    // This lambda runs in the test thread. The thread must keep its event loop turning while
    // tcpRequest blocks elsewhere.
    connect(&listener, &QTcpServer::newConnection, this, [&] {
        accepted = listener.nextPendingConnection();
        accepted->write("partial: answer\n");
        accepted->flush();
    });
    CollectingSink sink;
    RequestEngine t(sink);
    // Starts at 1 rather than 0, so a status the runner never wrote cannot pass the check below.
    int status = 1;
    QStringList got;
    QString errorText;
    int errorCode = 0;
    // tcpRequest blocks, so run it in a thread while this one serves.
    QThread *runner = QThread::create([&] {
        status = t.tcpRequest("127.0.0.1", listener.serverPort(), "x", errorText, errorCode, got);
    });
    runner->start();
    // The QTRY_ loop spins this thread's event loop, so newConnection is delivered while the
    // runner waits on its socket.
    QTRY_VERIFY_WITH_TIMEOUT(runner->isFinished(), 5000);
    delete runner;
    QCOMPARE(status, 0);
    // A stall after data counts as success. The one received line plus the empty entry after its
    // LF make up the answer.
    QCOMPARE(got, (QStringList{"partial: answer", ""}));
}

void TestWhoisThread::tcpNonAsciiQuerySentAsUtf8()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("ok\n");
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    // With no charset given, the query goes out as UTF-8.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), QString::fromUtf8("b\xc3\xbc\xd0\xb6.de"), errorText,
                          errorCode, got),
             0);
    // UTF-8 keeps every character; a server declared ISO-8859-1 gets that
    // when the text fits it, UTF-8 when it does not.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), QString::fromUtf8("b\xc3\xbc.de"), errorText, errorCode, got,
                          "ISO-8859-1"),
             0);
    // This text does not fit ISO-8859-1, so it is sent as UTF-8 even though that charset is
    // declared.
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), QString::fromUtf8("b\xc3\xbc\xd0\xb6.de"), errorText, errorCode,
                          got, "ISO-8859-1"),
             0);
    // The second entry spends one byte on the character that takes two bytes in the first and
    // third entries, because ISO-8859-1 could express it.
    QCOMPARE(server.rawQueries(), (QList<QByteArray>{"b\xc3\xbc\xd0\xb6.de\r\n", "b\xfc.de\r\n",
                                                     "b\xc3\xbc\xd0\xb6.de\r\n"}));
}

void TestWhoisThread::tcpEndlessAnswerIsCapped()
{
    WhoisFixtureServer server(WhoisFixtureServer::Stream);
    QVERIFY(server.start());
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), "x", errorText, errorCode, got), 0);
    // Each line counts with the LF that splitting removed. The bounds of plus or minus one allow
    // for whether or not the cut falls after a newline.
    qint64 kept = 0;
    for (const QString &l : got)
        kept += l.size() + 1;
    QVERIFY(kept >= RequestEngine::MaxAnswerBytes - 1);
    QVERIFY(kept <= RequestEngine::MaxAnswerBytes + 1);
    // The capped answer still has status 0. A single sink message notes that the rest went unread.
    QCOMPARE(sink.messages().size(), 1);
    QVERIFY(sink.messages().first().contains("the rest was not read"));
}

void TestWhoisThread::valuesAreFilledInOnePass()
{
    // A value that looks like a placeholder stays as it is.
    QCOMPARE(LogEvent(LogEvent::QueryChanged).withDetail("a{query}b%1").withQuery("c{detail}").text(),
             QString("> Query a{query}b%1 was changed to c{detail}"));
    QCOMPARE(LogEvent(LogEvent::ZoneRemoved).withDetail("eth0").text(),
             QString("> Zone id %eth0 removed from query: it names an interface of this computer"));
    // A missing detail is filled with nothing rather than left as a placeholder.
    QCOMPARE(LogEvent(LogEvent::SocketError).text(), QString("> Socket error: "));
}

void TestWhoisThread::directRequestThroughThread()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setAnswer("example.com", "Domain Name: EXAMPLE.COM\nRegistrar: Test\n");
    whoisThread t;
    Collected c;
    collect(t, c);
    // The URL is cut down to its host before sending, and that change is logged first as an
    // Information event.
    t.request("127.0.0.1", server.port(), "http://example.com/index.html");
    QTRY_COMPARE(c.finished, 1);
    // queries() gives the query without its CR LF terminator, unlike rawQueries().
    QCOMPARE(server.queries(), QList<QByteArray>{"example.com"});
    QCOMPARE(c.messages.size(), 3);
    QCOMPARE(c.messages[0], QString("> Query http://example.com/index.html was changed to example.com"));
    QCOMPARE(c.messages[1], QString("> Starting whois request: host=127.0.0.1, port=%1, query=example.com").arg(server.port()));
    QCOMPARE(c.messages[2], QString("> Request completed succesfully"));
    QCOMPARE(c.kinds, (QList<LogEvent::Kind>{LogEvent::Information, LogEvent::Start, LogEvent::Done}));
    QCOMPARE(c.ends.size(), 1);
    QCOMPARE(c.ends[0].outcome, RequestEnd::Ok);
    QCOMPARE(c.chunks.size(), 1);
    // The heading of the shown answer is the host that was asked.
    QCOMPARE(c.chunks[0].first, QString("127.0.0.1"));
    // The trailing empty entry comes from the answer's final LF.
    QCOMPARE(c.chunks[0].second, (QStringList{"Domain Name: EXAMPLE.COM", "Registrar: Test", ""}));
    QCOMPARE(c.raw, QStringList{"Domain Name: EXAMPLE.COM\nRegistrar: Test\n"});
    QVERIFY(c.errors.isEmpty());
    // A successful request leaves the thread running, ready for the next one.
    QVERIFY(t.isRunning()); // idle, waiting for the next request
}

void TestWhoisThread::highPortIsAskedOnThatPort()
{
    // Ports from 32768 up are real ports, not "no port".
    QTcpServer probe;
    quint16 port = 0;
    // The three fixed candidates are tried in order and the first free one is kept. The test is
    // skipped if all are taken.
    for (quint16 candidate : {quint16(40043), quint16(50043), quint16(61043)}) {
        if (probe.listen(QHostAddress::LocalHost, candidate)) {
            port = candidate;
            break;
        }
    }
    if (!port)
        QSKIP("no free high port");
    whoisThread t;
    Collected c;
    collect(t, c);
    // The handler answers only after reading the query and then disconnects, so the close marks
    // the end of the answer.
    connect(&probe, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *s = probe.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write("high port answer\n");
            s->disconnectFromHost();
        });
    });
    t.request("127.0.0.1", port, "example.com");
    QTRY_COMPARE(c.finished, 1);
    QCOMPARE(c.chunks.size(), 1);
    QCOMPARE(c.chunks[0].second.first(), QString("high port answer"));
}

void TestWhoisThread::failedRequestStopsThreadAndNextOneRuns()
{
    whoisThread t;
    Collected c;
    collect(t, c);
    t.request("127.0.0.1", closedLoopbackPort(), "example.com");
    QTRY_COMPARE(c.finished, 1);
    // After a failure both conditions hold: requestFinished was emitted and the thread has ended.
    QTRY_VERIFY(t.isFinished());
    QCOMPARE(c.errors, QList<int>{int(QAbstractSocket::ConnectionRefusedError)});
    // Only two messages appear here: the start message and the socket error.
    QCOMPARE(c.messages.size(), 2);
    QVERIFY(c.messages[1].startsWith("> Socket error: "));
    QCOMPARE(c.kinds[1], LogEvent::Error);
    QCOMPARE(c.ends.size(), 1);
    QCOMPARE(c.ends[0].outcome, RequestEnd::Failed);
    QCOMPARE(c.ends[0].status, -1);
    QCOMPARE(c.ends[0].errorCode, int(QAbstractSocket::ConnectionRefusedError));

    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("second\n");
    // A request on a finished thread runs all the same. chunks holds only this answer, because the
    // refused request produced none.
    t.request("127.0.0.1", server.port(), "example.com");
    QTRY_COMPARE(c.finished, 2);
    QCOMPARE(c.chunks.size(), 1);
    QCOMPARE(c.chunks[0].second.first(), QString("second"));
}

void TestWhoisThread::smartRequestWithoutServersListIsAmbiguous()
{
    // No servers list in this test's home: no server and no fallback server.
    whoisThread t;
    Collected c;
    collect(t, c);
    // An empty host together with NoPort selects the smart request.
    t.request(QString(), whoisThread::NoPort, "example.com");
    QTRY_COMPARE(c.finished, 1);
    QCOMPARE(c.messages.size(), 2); // start, ambiguous
    QCOMPARE(c.messages[0], QString("> Starting smart whois request: query=example.com"));
    QCOMPARE(c.messages[1], QString("> Ambiguous query: example.com"));
    QCOMPARE(c.kinds, (QList<LogEvent::Kind>{LogEvent::Start, LogEvent::Error}));
    QCOMPARE(c.ends.size(), 1);
    // Ambiguity is logged with the Error kind and ends the request, but no error signal is
    // emitted.
    QVERIFY(c.errors.isEmpty());
}

void TestWhoisThread::requestPostedFromFinishedIsNeverLost()
{
    // Failing requests end the thread. The next request is posted from a
    // third thread the moment requestFinished arrives, while the request
    // thread is still on its way out: it must run all the same.
    const quint16 refused = closedLoopbackPort();
    // The refused port is taken once and reused for all 300 rounds.
    whoisThread t;
    QThread poster;
    QObject relay;
    // relay lives in the poster thread, so the lambda below runs there and t.request is called
    // from a third thread.
    relay.moveToThread(&poster);
    poster.start();
    // The guard is destroyed before relay and poster, so the thread has stopped before its QThread
    // object is destroyed.
    const auto stopPoster = qScopeGuard([&] {
        poster.quit();
        poster.wait();
    });
    QAtomicInt finished = 0;
    const int rounds = 300;
    connect(&t, &whoisThread::requestFinished, &relay, [&] {
        // fetchAndAddOrdered returns the old count. After the 299th finish, 298+1 < 300 posts one
        // more request. After the 300th, 300 < 300 is false and nothing more is posted.
        if (finished.fetchAndAddOrdered(1) + 1 < rounds)
            t.request("127.0.0.1", refused, "example.com");
    });
    t.request("127.0.0.1", refused, "example.com");
    QTRY_COMPARE_WITH_TIMEOUT(finished.loadAcquire(), rounds, 60000);
}

void TestWhoisThread::stopEndsTricklingRequest()
{
    // A server that sends a byte every 500 ms would keep a request going
    // until the 16 MiB cap; stop() ends it at the next wait slice.
    WhoisFixtureServer server(WhoisFixtureServer::Trickle);
    QVERIFY(server.start());
    whoisThread t;
    Collected c;
    collect(t, c);
    t.request("127.0.0.1", server.port(), "example.com");
    // Waiting for at least two bytes makes sure the request is in the middle of reading when
    // stop() is called.
    QTRY_VERIFY(server.bytesSent() >= 2);
    const int before = c.messages.size();
    t.stop();
    QTRY_VERIFY_WITH_TIMEOUT(t.isFinished(), 2000);
    QTest::qWait(100); // anything still queued would arrive now
    // After stop() no further signals arrive: no log message, no requestFinished, no end record
    // and no answer.
    QCOMPARE(c.messages.size(), before);
    QCOMPARE(c.finished, 0);
    QVERIFY(c.ends.isEmpty());
    QVERIFY(c.chunks.isEmpty());
}

void TestWhoisThread::closedPortsAreDistinct()
{
    // Each call reserves its own refused port.
    QSet<quint16> ports;
    // Twenty calls giving a set of size twenty means no port was handed out twice.
    for (int i = 0; i < 20; ++i)
        ports.insert(closedLoopbackPort());
    QCOMPARE(ports.size(), 20);
    QTcpSocket probe;
    // Checks that one of the reserved ports really refuses a connection.
    probe.connectToHost(QHostAddress::LocalHost, *ports.begin());
    QVERIFY(!probe.waitForConnected(3000));
    QCOMPARE(probe.error(), QAbstractSocket::ConnectionRefusedError);
}

void TestWhoisThread::slowServerEndsAtDeadline()
{
    // A byte every 200 ms never leaves the idle time-out, but the exchange as
    // a whole ends after three time-outs with what came.
    setTimeout(2000);
    WhoisFixtureServer server(WhoisFixtureServer::Trickle);
    server.setDelay(200);
    QVERIFY(server.start());
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    QStringList got;
    QCOMPARE(t.tcpRequest("127.0.0.1", server.port(), "x", errorText, errorCode, got), 0);
    QCOMPARE(got.size(), 1);
    // At one byte per 200 ms, about 30 bytes arrive in 6 s, so a minimum of 10 leaves a wide
    // margin. The answer has no LF, so it is a single line.
    QVERIFY2(got.first().size() >= 10 && got.first().count('x') == got.first().size(), qPrintable(got.first()));
    QCOMPARE(sink.messages().size(), 1);
    QVERIFY(sink.messages().first().contains("took longer than 6 s; the rest was not read"));
}

void TestWhoisThread::storedTimeoutOutOfRange_data()
{
    QTest::addColumn<QString>("stored");
    // Out-of-range values are clamped to 2000 or 900000, and text that is not a number falls back
    // to 10000.
    QTest::addColumn<QString>("used"); // empty: no warning
    QTest::newRow("in range") << "5000" << "";
    QTest::newRow("negative") << "-1" << "2000";
    QTest::newRow("zero") << "0" << "2000";
    QTest::newRow("text") << "soon" << "10000";
    // This value does not fit in an int.
    QTest::newRow("huge") << "99999999999" << "900000";
}

void TestWhoisThread::storedTimeoutOutOfRange()
{
    QFETCH(QString, stored);
    QFETCH(QString, used);
    // The value is written as a string under the raw key, so text and over-large numbers can be
    // stored.
    QSettings().setValue("General/timeout", stored);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("ok\n");
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    // run reads and checks the stored time-out, unlike tcpRequest. The warning is expected as the
    // first sink message.
    QCOMPARE(t.run("127.0.0.1", server.port(), "example.com", errorText, errorCode), 0);
    const QStringList messages = sink.messages();
    const bool warned = messages.first().contains("The stored time-out is not between 2000 and 900000 ms");
    QCOMPARE(warned, !used.isEmpty());
    if (warned)
        QVERIFY(messages.first().contains(used + " ms is used"));
    // A warning does not stop the request: one answer chunk is still expected.
    QCOMPARE(sink.chunks().size(), 1); // the request runs all the same
}

void TestWhoisThread::hostileQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("sent"); // what the server gets; empty: nothing is sent
    QTest::addColumn<QString>("error"); // text of the error line when nothing is sent
    const QString control = "The query holds control characters";
    const QString empty = "Nothing is left of the query to ask";
    QTest::newRow("CR LF") << "a.test\r\nquit" << "" << control;
    QTest::newRow("LF") << "a.test\nb.test" << "" << control;
    QTest::newRow("NUL") << QString("a.test") + QChar(0) + "x" << "" << control;
    QTest::newRow("tab") << "a\tb" << "" << control;
    // Percent-escapes are decoded before the control-character check, so encoded CR LF is caught
    // too.
    QTest::newRow("encoded CR LF, decoded on the way") << "a.test%0d%0aquit" << "" << control;
    QTest::newRow("encoded NUL, decoded on the way") << "a%00b.test" << "" << control;
    // The path is dropped along with its escapes, so only the host is sent.
    QTest::newRow("encoded CR LF in a URL's path, which is dropped") << "http://x.test/a%0d%0aquit" << "x.test" << "";
    // Each of these reduces to an empty query, so nothing is sent and the empty-query message is
    // logged.
    QTest::newRow("scheme alone") << "http://" << "" << empty;
    QTest::newRow("at sign alone") << "@" << "" << empty;
    QTest::newRow("query part alone") << "?x" << "" << empty;
    // Colons inside RPSL set names and IPv6 addresses are not taken as a host:port split.
    QTest::newRow("RPSL set") << "AS3333:AS-CUSTOMERS" << "AS3333:AS-CUSTOMERS" << "";
    QTest::newRow("RPSL route set") << "RS-EXAMPLE:AS65000:RS-PEERS" << "RS-EXAMPLE:AS65000:RS-PEERS" << "";
    QTest::newRow("IPv6 address") << "2001:db8::1" << "2001:db8::1" << "";
    QTest::newRow("IPv6 loopback") << "::1" << "::1" << "";
    QTest::newRow("IPv6 prefix") << "2001:db8::/32" << "2001:db8::/32" << "";
    // A single colon followed by a port number is still cut off.
    QTest::newRow("host and port still cut") << "whois.example.com:4321" << "whois.example.com" << "";
}

void TestWhoisThread::hostileQueries()
{
    QFETCH(QString, query);
    QFETCH(QString, sent);
    QFETCH(QString, error);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("ok\n");
    CollectingSink sink;
    RequestEngine t(sink);
    QString errorText;
    int errorCode = 0;
    // run returns 0 even for a rejected query. The rejection shows only in the log and in the
    // absence of any traffic.
    QCOMPARE(t.run("127.0.0.1", server.port(), query, errorText, errorCode), 0);
    if (sent.isEmpty()) {
        QVERIFY(server.queries().isEmpty());
        // The rejection reason is the last message. All messages are joined into the failure text
        // to help diagnosis.
        QVERIFY2(sink.messages().constLast().contains(error), qPrintable(sink.messages().join('|')));
        QVERIFY(sink.chunks().isEmpty());
    } else {
        // Polled with QTRY_COMPARE, which gives the server side time to record the query.
        QTRY_COMPARE(server.queries(), QList<QByteArray>{sent.toUtf8()});
    }
}

// Creates a QCoreApplication without a GUI. That is enough for the event loop the queued signals
// and sockets need.
QTEST_GUILESS_MAIN(TestWhoisThread)
#include "tst_whoisthread.moc"
