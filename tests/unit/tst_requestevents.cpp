// The engine's events as plain text: the words of each kind of log line,
// values filled in as they are.
#include <QtTest>

#include "engine/requestevents.h"

class TestRequestEvents : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plainText_data();
    void plainText();
    void everyMessageHasWords();
    void eventsAreValues();
};

void TestRequestEvents::plainText_data()
{
    QTest::addColumn<LogEvent>("event");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("start: direct")
        << LogEvent(LogEvent::DirectStart).withServer("whois.example").withPort("43").withQuery("a.example")
        << int(LogEvent::Start) << "> Starting whois request: host=whois.example, port=43, query=a.example";
    QTest::newRow("start: smart, markup in the query stays text")
        << LogEvent(LogEvent::SmartStart).withQuery("<b>a&b</b>.test") << int(LogEvent::Start)
        << "> Starting smart whois request: query=<b>a&b</b>.test";
    QTest::newRow("server: WHOIS")
        << LogEvent(LogEvent::ServerStart).withProtocol("RWHOIS").withServer("r.example").withPort("4321").withQuery("x")
        << int(LogEvent::Server) << "> Starting RWHOIS request: host=r.example, port=4321, query=x";
    QTest::newRow("server: RDAP") << LogEvent(LogEvent::RdapServerStart).withDetail("https://r.example/domain/x")
                                  << int(LogEvent::Server) << "> Starting RDAP request: url=https://r.example/domain/x";
    QTest::newRow("referral") << LogEvent(LogEvent::ReferralFound).withDetail("whois.b.example:4343")
                              << int(LogEvent::Referral) << "> Referral found: whois.b.example:4343";
    QTest::newRow("information: query changed")
        << LogEvent(LogEvent::QueryChanged).withDetail("http://a.example/").withQuery("a.example")
        << int(LogEvent::Information) << "> Query http://a.example/ was changed to a.example";
    QTest::newRow("information: embedded IPv4")
        << LogEvent(LogEvent::EmbeddedIPv4).withDetail("::ffff:192.0.2.1").withQuery("192.0.2.1").withExtra("IPv4-mapped")
        << int(LogEvent::Information) << "> ::ffff:192.0.2.1 stands for the IPv4 address 192.0.2.1 (IPv4-mapped); asking about that";
    QTest::newRow("information: port 43 blocked")
        << LogEvent(LogEvent::PortBlockedRdap).withServer("whois.example").withPort("43") << int(LogEvent::Information)
        << "> Port 43 to whois.example is not reachable; asked RDAP instead";
    QTest::newRow("information: the proxy")
        << LogEvent(LogEvent::ProxyInUse).withDetail("socks5h://ann:***@127.0.0.1:1080") << int(LogEvent::Information)
        << "> Connections go through the proxy socks5h://ann:***@127.0.0.1:1080";
    QTest::newRow("warning: no records") << LogEvent(LogEvent::NoRecords).withServer("w.example")
                                         << int(LogEvent::Warning) << "> No records found.";
    QTest::newRow("warning: a note as it is") << LogEvent(LogEvent::Note).withDetail("list.xml: the file is empty")
                                              << int(LogEvent::Warning) << "> list.xml: the file is empty";
    QTest::newRow("warning: answer cut") << LogEvent(LogEvent::AnswerTooLong).withServer("w.example").withExtra("16")
                                         << int(LogEvent::Warning)
                                         << "> Answer from w.example is longer than 16 MiB; the rest was not read";
    QTest::newRow("error: socket") << LogEvent(LogEvent::SocketError).withDetail("Connection refused")
                                   << int(LogEvent::Error) << "> Socket error: Connection refused";
    QTest::newRow("error: invalid name")
        << LogEvent(LogEvent::InvalidIdn).withQuery("a--b.example").withDetail("bad hyphen") << int(LogEvent::Error)
        << "> a--b.example is not a valid internationalised domain name (bad hyphen); nothing was sent";
    QTest::newRow("done: direct") << LogEvent(LogEvent::DirectDone) << int(LogEvent::Done)
                                  << "> Request completed succesfully";
    QTest::newRow("done: smart") << LogEvent(LogEvent::ServerDone).withServer("w.example") << int(LogEvent::Done)
                                 << "> Request completed succesfully";
    QTest::newRow("values that look like placeholders")
        << LogEvent(LogEvent::RecordsStand).withServer("{detail}").withDetail("%1 {server}") << int(LogEvent::Warning)
        << "> {detail} could not be queried (%1 {server}); the records above stand";
}

void TestRequestEvents::plainText()
{
    QFETCH(LogEvent, event);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QCOMPARE(int(event.kind()), kind);
    QCOMPARE(event.text(), text);
    QCOMPARE(QStringLiteral("> ") + event.words(), text);
}

void TestRequestEvents::everyMessageHasWords()
{
    // Every value named in a message's words is one the event carries: with
    // all of them set, no placeholder is left.
    for (int m = 0; m < LogEvent::MessageCount; ++m) {
        const LogEvent e = LogEvent(LogEvent::Message(m))
                               .withProtocol("P")
                               .withServer("S")
                               .withPort("1")
                               .withQuery("Q")
                               .withDetail("D")
                               .withExtra("E");
        const QString words = e.words();
        QVERIFY2(!words.isEmpty(), qPrintable(QString::number(m)));
        QVERIFY2(!words.contains('{') && !words.contains('}'), qPrintable(words));
    }
}

void TestRequestEvents::eventsAreValues()
{
    // Queued signals copy them through QVariant.
    registerRequestEventTypes();
    AnswerEvent a;
    a.protocol = AnswerEvent::Rdap;
    a.server = "rdap.example";
    a.lines = QStringList{"x"};
    a.json = "{}";
    const AnswerEvent copy = QVariant::fromValue(a).value<AnswerEvent>();
    QCOMPARE(copy.server, a.server);
    QCOMPARE(copy.lines, a.lines);
    QCOMPARE(copy.json, a.json);
    RequestEnd end;
    end.outcome = RequestEnd::Failed;
    end.errorText = "refused";
    QCOMPARE(QVariant::fromValue(end).value<RequestEnd>().errorText, QString("refused"));
    const LogEvent e = QVariant::fromValue(LogEvent(LogEvent::Ambiguous).withQuery("q")).value<LogEvent>();
    QCOMPARE(e.text(), QString("> Ambiguous query: q"));
}

QTEST_GUILESS_MAIN(TestRequestEvents)
#include "tst_requestevents.moc"
