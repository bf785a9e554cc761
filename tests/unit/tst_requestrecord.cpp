// The record of a request built from the events every sink gets: where an
// answer's facts come from, which registry form reads a WHOIS answer, and
// the verdicts of RDAP statuses (a 404 with any body, a 429 seen only in
// the log).
#include <QtTest>

#include "engine/requestrecord.h"
#include "support/testsettings.h"

using facts::Registration;
using facts::RequestRecord;

// QTest columns and QFETCH need each column type registered as a metatype, so the protocol and
// role enums and Registration are declared here before any data function uses them.
Q_DECLARE_METATYPE(AnswerEvent::Protocol)
Q_DECLARE_METATYPE(AnswerEvent::Role)
Q_DECLARE_METATYPE(facts::Registration)

namespace {

// Builds an answer event from one text. The heading is the server name, the text is kept as lines,
// as raw text and as UTF-8 bytes, and only an RDAP answer also carries those bytes as its JSON, so
// a WHOIS answer built here has no JSON.
AnswerEvent answer(AnswerEvent::Protocol protocol, const QString &server, quint16 port, const QString &text)
{
    AnswerEvent e;
    e.protocol = protocol;
    e.server = server;
    e.port = port;
    e.heading = server;
    // The split is at each newline and keeps empty pieces, so text ending in a newline gives a
    // last empty line; the WHOIS answer in formFromTheNameSent yields three lines, the third
    // empty.
    e.lines = text.split('\n');
    e.rawText = text;
    e.raw = text.toUtf8();
    if (protocol == AnswerEvent::Rdap)
        e.json = e.raw;
    return e;
}

} // namespace

class TestRequestRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }
    void sourceOf_data();
    void sourceOf();
    void topLevelDomain_data();
    void topLevelDomain();
    void formFromTheNameSent_data();
    void formFromTheNameSent();
    void rdapStatuses_data();
    void rdapStatuses();
    void registrarRateLimitLeavesTheRegistrysFacts();
};

// The rows fix one server name, and the expected server text differs only by a ":port" suffix.
// WHOIS shows the port only off 43, and RWHOIS and the gateway show theirs here, while RDAP never
// does, not even on 8443.
void TestRequestRecord::sourceOf_data()
{
    QTest::addColumn<AnswerEvent::Protocol>("protocol");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<AnswerEvent::Role>("role");
    QTest::addColumn<int>("hop");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("expectedRole");
    QTest::addColumn<QString>("protocolName");

    using P = AnswerEvent;
    // A WHOIS answer without a named role takes it from the hop: hop 0 reads as the registry,
    // while hop 1 and hop 2 both read as the registrar.
    QTest::newRow("WHOIS, server chosen: registry")
        << P::Whois << quint16(43) << P::UnknownRole << 0 << "whois.example" << "registry" << "whois";
    QTest::newRow("WHOIS, after a referral: registrar")
        << P::Whois << quint16(43) << P::UnknownRole << 1 << "whois.example" << "registrar" << "whois";
    QTest::newRow("WHOIS, second referral: registrar")
        << P::Whois << quint16(43) << P::UnknownRole << 2 << "whois.example" << "registrar" << "whois";
    QTest::newRow("WHOIS on another port: port named")
        << P::Whois << quint16(4343) << P::UnknownRole << 0 << "whois.example:4343" << "registry" << "whois";
    QTest::newRow("RWHOIS") << P::Rwhois << quint16(4321) << P::UnknownRole << 0 << "whois.example:4321"
                            << "registry" << "rwhois";
    // An HTTP gateway answer always has an empty role in these rows, whether its role is unknown
    // or named registry, as the last row shows.
    QTest::newRow("gateway: role unknown")
        << P::HttpGateway << quint16(80) << P::UnknownRole << 0 << "whois.example:80" << "" << "http";
    QTest::newRow("RDAP registry") << P::Rdap << quint16(443) << P::Registry << 0 << "whois.example" << "registry"
                                   << "rdap";
    QTest::newRow("RDAP registrar") << P::Rdap << quint16(8443) << P::Registrar << 1 << "whois.example"
                                    << "registrar" << "rdap";
    // RDAP takes no role from the hop: with an unknown role, the source role stays empty even at
    // hop 0.
    QTest::newRow("RDAP without a role") << P::Rdap << quint16(443) << P::UnknownRole << 0 << "whois.example" << ""
                                         << "rdap";
    // The roles a header names weigh in the record as the hop did before.
    QTest::newRow("WHOIS fallback: stands for the registry")
        << P::Whois << quint16(43) << P::Fallback << 0 << "whois.example" << "registry" << "whois";
    QTest::newRow("WHOIS referral past the registrar")
        << P::Whois << quint16(43) << P::Referral << 2 << "whois.example" << "registrar" << "whois";
    QTest::newRow("RDAP referral past the registrar")
        << P::Rdap << quint16(443) << P::Referral << 2 << "whois.example" << "registrar" << "rdap";
    QTest::newRow("gateway named registry: role unknown")
        << P::HttpGateway << quint16(80) << P::Registry << 0 << "whois.example:80" << "" << "http";
}

void TestRequestRecord::sourceOf()
{
    QFETCH(AnswerEvent::Protocol, protocol);
    QFETCH(quint16, port);
    QFETCH(AnswerEvent::Role, role);
    QFETCH(int, hop);
    QFETCH(QString, server);
    QFETCH(QString, expectedRole);
    QFETCH(QString, protocolName);
    // Every row sets the same sent query, so the URL check at the end shows that only RDAP passes
    // it on. Every other protocol must give an empty URL despite a query being there.
    AnswerEvent e = answer(protocol, "whois.example", port, "x");
    e.role = role;
    e.hop = hop;
    e.sentQuery = "https://whois.example/domain/example.com";
    const facts::Source s = RequestRecord::sourceOf(e);
    QCOMPARE(s.server, server);
    QCOMPARE(s.role, expectedRole);
    QCOMPARE(s.protocol, protocolName);
    QCOMPARE(s.url, protocol == AnswerEvent::Rdap ? e.sentQuery : QString());
}

// Rows of names reduce to their last label in lower case, with a trailing dot dropped and an
// e-mail address read by its domain, so "EXAMPLE.DE." gives "de". Addresses, networks, AS numbers,
// handles and URLs give an empty string.
void TestRequestRecord::topLevelDomain_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("tld");
    QTest::newRow("host name") << "www.example.co.uk" << "uk";
    QTest::newRow("upper case, trailing dot") << "EXAMPLE.DE." << "de";
    QTest::newRow("e-mail address") << "hostmaster@example.org" << "org";
    QTest::newRow("IPv4") << "192.0.2.1" << "";
    QTest::newRow("IPv4 network") << "192.0.2.0/24" << "";
    QTest::newRow("IPv6") << "2001:db8::1" << "";
    QTest::newRow("AS number") << "AS64496" << "";
    QTest::newRow("handle") << "OPS4-RIPE" << "";
    QTest::newRow("URL") << "https://www.example.com/page" << "";
}

void TestRequestRecord::topLevelDomain()
{
    QFETCH(QString, query);
    QFETCH(QString, tld);
    QCOMPARE(RequestRecord::topLevelDomain(query), tld);
}

// The registry's form comes from the name the server got: a URL typed, or a
// name that is not the registry's, must not change how its dates read.
void TestRequestRecord::formFromTheNameSent_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("created"); // empty: left unread
    // Nominet writes dates day first.
    QTest::newRow("URL typed, name sent") << "https://www.example.co.uk/x" << "example.co.uk" << "2002-04-03";
    // With no sent query recorded, the form comes from the typed text: a plain name as typed, a
    // URL by its host. Both still read "03/04/2002" day first, as 2002-04-03.
    QTest::newRow("nothing sent recorded: the typed name")
        << "example.co.uk" << "" << "2002-04-03";
    QTest::newRow("nothing sent recorded: the typed URL's host")
        << "https://www.example.co.uk/x" << "" << "2002-04-03";
    // A sent name of another registry picks a form with no day order, so the date is left unread
    // even though the typed name is the same as in the rows above.
    QTest::newRow("another registry's name: no day order, unread")
        << "example.co.uk" << "example.com" << "";
}

void TestRequestRecord::formFromTheNameSent()
{
    QFETCH(QString, typed);
    QFETCH(QString, sent);
    QFETCH(QString, created);
    AnswerEvent e = answer(AnswerEvent::Whois, "whois.example", 43,
                           "Domain Name: example.co.uk\nCreation Date: 03/04/2002\n");
    e.typedQuery = typed;
    e.sentQuery = sent;
    // The record is named by the typed text while the event holds the sent query apart from it, so
    // each row checks which of the two decides the registry form.
    RequestRecord record(typed);
    record.add(e);
    const facts::Record r = record.result();
    QCOMPARE(r.value(facts::Key::Created), created);
    // A date that was read leaves nothing unread, and one left unread shows up in unread, so the
    // two checks must agree with the created column.
    QCOMPARE(r.unread.isEmpty(), !created.isEmpty());
}

void TestRequestRecord::rdapStatuses_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("server");
    QTest::addColumn<int>("answerStatus"); // 404 as an answer event, else 0
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("loggedStatus"); // RdapFailed with this status, else 0
    QTest::addColumn<Registration>("registration");
    QTest::addColumn<QString>("evidence"); // a part of it

    const QByteArray error404 = R"({"errorCode":404,"title":"Not found"})";
    QTest::newRow("404 with an error object") << "none.test" << "rdap.example" << 404 << error404 << 0
                                              << Registration::NotRegistered << "404";
    QTest::newRow("404 with an empty object") << "none.test" << "rdap.example" << 404 << QByteArray("{}") << 0
                                              << Registration::NotRegistered << "404";
    QTest::newRow("404 with an HTML page") << "none.test" << "rdap.example" << 404
                                           << QByteArray("<html><body>Not Found</body></html>") << 0
                                           << Registration::NotRegistered << "404";
    // The same 404 body that gives NotRegistered from rdap.example gives Unknown from rdap.nic.io
    // for held.io, and the evidence names that server.
    QTest::newRow("404 from a service known to deny held names")
        << "held.io" << "rdap.nic.io" << 404 << error404 << 0 << Registration::Unknown << "rdap.nic.io";
    QTest::newRow("404 from such a service, typed as a URL")
        << "https://www.held.io/page" << "rdap.example" << 404 << error404 << 0 << Registration::Unknown << "";
    // Here the 429 comes as an answer event. Since noRecords is set only for 404, only the body's
    // errorCode tells it apart from a found record, and it still gives RateLimited.
    QTest::newRow("429 body as an answer") << "busy.test" << "rdap.example" << 429
                                           << QByteArray(R"({"errorCode":429})") << 0 << Registration::RateLimited
                                           << "rdap.example";
    QTest::newRow("429 only in the log") << "busy.test" << "rdap.example" << 0 << QByteArray() << 429
                                         << Registration::RateLimited << "rdap.example";
    // The log's detail text says 429 in every logged row, yet 503 gives Unknown, so the verdict
    // follows the extra status, not the wording. An empty evidence column passes for any evidence,
    // since every string contains it.
    QTest::newRow("503 only in the log: unknown, never not registered")
        << "down.test" << "rdap.example" << 0 << QByteArray() << 503 << Registration::Unknown << "";
    // A status of -1 attaches no extra at all, a failure with no HTTP status, and it gives Unknown
    // with nothing required of the evidence.
    QTest::newRow("transport failure in the log: nothing")
        << "down.test" << "rdap.example" << 0 << QByteArray() << -1 << Registration::Unknown << "";
}

void TestRequestRecord::rdapStatuses()
{
    QFETCH(QString, query);
    QFETCH(QString, server);
    QFETCH(int, answerStatus);
    QFETCH(QByteArray, body);
    QFETCH(int, loggedStatus);
    QFETCH(Registration, registration);
    QFETCH(QString, evidence);
    RequestRecord record(query);
    // An answer event is added only for a nonzero answer status, so the log-only rows reach
    // result() with no answer at all.
    if (answerStatus) {
        AnswerEvent e = answer(AnswerEvent::Rdap, server, 443, QString::fromUtf8(body));
        e.role = AnswerEvent::Registry;
        e.noRecords = answerStatus == 404;
        e.sentQuery = "https://" + server + "/domain/" + query;
        record.add(e);
    }
    if (loggedStatus) {
        LogEvent e(LogEvent::RdapFailed);
        e.withDetail("rate limited (429) without Retry-After")
            .withServer(server)
            .withQuery("https://" + server + "/domain/" + query);
        // Only a positive status is attached as the extra, so a transport failure logs an
        // RdapFailed line with no status.
        if (loggedStatus > 0)
            e.withExtra(QString::number(loggedStatus));
        record.addLog(e);
    }
    // Log lines of other kinds carry nothing for the record.
    record.addLog(LogEvent(LogEvent::RateLimited).withServer(server).withExtra("1"));
    const facts::Record r = record.result();
    QCOMPARE(r.registration, registration);
    QVERIFY2(r.evidence.contains(evidence), qPrintable(r.evidence));
}

// The registry answered, the registrar's service then gave up with 429:
// the facts stand, and the limit is the registrar's.
void TestRequestRecord::registrarRateLimitLeavesTheRegistrysFacts()
{
    RequestRecord record("ok.test");
    AnswerEvent e = answer(AnswerEvent::Rdap, "rdap.example", 443,
                           R"({"objectClassName":"domain","ldhName":"ok.test","status":["active"]})");
    e.role = AnswerEvent::Registry;
    record.add(e);
    record.addLog(LogEvent(LogEvent::RdapFailed)
                      .withDetail("still rate limited (429) after waiting")
                      .withServer("rdap.registrar.example")
                      .withQuery("https://rdap.registrar.example/domain/ok.test")
                      .withExtra("429"));
    const facts::Record r = record.result();
    // The registrar's 429 arrives after the registry's answer, yet the registration stays
    // Registered and the domain is still read, while the evidence names the registrar's host.
    QCOMPARE(r.registration, Registration::Registered);
    QCOMPARE(r.value(facts::Key::Domain), QString("ok.test"));
    QVERIFY2(r.evidence.contains("rdap.registrar.example"), qPrintable(r.evidence));
}

QTEST_GUILESS_MAIN(TestRequestRecord)
#include "tst_requestrecord.moc"
