// The smart request driver against whois and HTTP servers on loopback, with a
// servers list that points at them.
#include <map>
#include <memory>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSettings>
#include <QTcpServer>
#include <QtTest>

#include "config/corvishconfig.h"
#include "cli/serverslistsource.h"
#include "engine/requestengine.h"
#include "engine/whoisthread.h"
#include "support/httpfixtureserver.h"
#include "core/settings.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

// Fixture servers by letter; each has its own loopback address, so the
// servers list can name them apart. R listens on port 43 of an address the
// list does not name.
const std::map<QChar, QString> serverAddresses = {
    {'A', "127.0.0.11"}, {'B', "127.0.0.12"}, {'C', "127.0.0.13"},
    {'D', "127.0.0.14"}, {'E', "127.0.0.15"}, {'R', "127.0.0.43"},
};

// The servers every scenario starts from:
// A  .test domains, 192.0.2.0/24, AS 645xx (as=AS...), refers with "refer:",
//    points to a more specific address record with "more specific:".
// B  default domain server, 198.51.100.0/24, refers with "refer:".
// C  the super server, which is the fallback server.
// D  a known server that wants "-v " before domain queries.
const QString baseServers = R"XML(
    <server exactname="{A}" port="{pA}" type="whois" asnprefix="AS">
      <handlequery>as=%1</handlequery>
      <domains>
        "\.test"
      </domains>
      <ipblocks>
        "192.0.2.0/24"
      </ipblocks>
      <handles>
        "645\d\d"
      </handles>
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
      <ipadjustment>more specific:\s*(\S+)</ipadjustment>
    </server>
    <server exactname="{B}" port="{pB}" type="whois">
      <domains>
        "default"
      </domains>
      <ipblocks>
        "198.51.100.0/24"
      </ipblocks>
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="{C}" port="{pC}" type="whois" superserver="true">
    </server>
    <server exactname="{D}" port="{pD}" type="whois">
      <domquery>-v %1</domquery>
    </server>
)XML";

// A variant of A for the referral port rules: "domain " before its domain
// queries and three referral masks, with one, two and three groups.
const QString portServers = R"XML(
    <server exactname="{A}" port="{pA}" type="whois">
      <domquery>domain %1</domquery>
      <domains>
        "\.test"
      </domains>
      <referralmasks>
        "^refer:\s*(\S+)"
        "^refer2:\s*(\S+):(\d+)"
        "^rwhois:\s*(\S+):(\d+)()"
      </referralmasks>
    </server>
    <server exactname="{C}" port="{pC}" type="whois" superserver="true">
    </server>
)XML";

// Wraps server records in a whole servers-list document that also holds the two not-found texts,
// "No match for" and "NOT FOUND", which the scenarios' answers use to mean no records.
QByteArray listDocument(const QString &servers)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<corvishconfig datetime=\"2025-01-01 00:00\">\n"
                          "  <exactservers>%1</exactservers>\n"
                          "  <notfoundmasks>\n"
                          "    \"No match for\"\n"
                          "    \"NOT FOUND\"\n"
                          "  </notfoundmasks>\n"
                          "</corvishconfig>\n")
        .arg(servers)
        .toUtf8();
}

// Writes the document where the engine looks for its servers list, creating the folder first;
// returns false when the file cannot be opened or is written short.
bool writeServersList(const QByteArray &document)
{
    const QString path = corvishConfig::computeServersListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return file.write(document) == document.size();
}

// What a request sent to the form, in order: log lines as plain text,
// chunks as "chunk SERVER: line|line" (without the empty line after the
// last line end).
struct Collected
{
    // Log lines and chunks, interleaved in the order they arrived; scenario compares this list
    // whole.
    QStringList events;
    // The full log events, for checks on message and kind.
    QList<LogEvent> logs;
    QList<RequestEnd> ends;
    // The raw text of every answer, shown or not.
    QStringList raw;
    // Counts requestFinished signals.
    int finished = 0;
    // The error codes from the error signal, in order.
    QList<int> errors;

    void log(const LogEvent &e)
    {
        logs << e;
        events << e.text();
    }
    // Every answer reaches the raw tab; those with records the answer tab.
    void answer(const AnswerEvent &a)
    {
        raw << a.rawText;
        // Answers with shown false add no chunk event; in the scenarios these are the not-found
        // answers.
        if (!a.shown)
            return;
        QStringList lines = a.lines;
        // Drops the empty element that a final line end leaves, so "a\nb\n" becomes "a|b".
        if (!lines.isEmpty() && lines.constLast().isEmpty())
            lines.removeLast();
        events << QStringLiteral("chunk %1: %2").arg(a.heading, lines.join(QLatin1Char('|')));
    }
};

void collect(whoisThread &t, Collected &c)
{
    // t is the context object: the handlers run in the test thread, where t was made, and are
    // dropped when t is destroyed.
    QObject::connect(&t, &whoisThread::logEvent, &t, [&c](const LogEvent &e) { c.log(e); });
    QObject::connect(&t, &whoisThread::answer, &t, [&c](const AnswerEvent &a) { c.answer(a); });
    QObject::connect(&t, &whoisThread::ended, &t, [&c](const RequestEnd &e) { c.ends << e; });
    QObject::connect(&t, &whoisThread::requestFinished, &t, [&c] { ++c.finished; });
    QObject::connect(&t, &whoisThread::error, &t, [&c](int code, const QString &) { c.errors << code; });
}

// Records what an engine run in this thread reports, as collect() does for
// the request thread.
class Recorder final : public RequestSink
{
public:
    explicit Recorder(Collected &c)
        : c(c)
    {
    }
    void log(const LogEvent &e) override { c.log(e); }
    void answer(const AnswerEvent &a) override { c.answer(a); }
    void end(const RequestEnd &e) override { c.ends << e; }

private:
    // Borrowed; the Collected must outlive the recorder.
    Collected &c;
};

// An engine run in the test thread, reporting into a Collected.
struct TestEngine
{
    // Members are built in declaration order: sink, then engine on it, then list on the sink. So
    // list is ready only in the body, where it is handed to the engine.
    explicit TestEngine(Collected &c)
        : sink(c)
        , engine(sink)
    {
        engine.setModelSource(list.source());
    }
    int smartRequest(const QString &query, QString &errorText, int &errorCode)
    {
        // A null host and NoPort leave server choice to the servers list, as the scenarios show.
        return engine.run(QString(), RequestEngine::NoPort, query, errorText, errorCode);
    }
    Recorder sink;
    RequestEngine engine;
    // Declared last so that it is built after sink, which it reports to.
    ServersListSource list{sink};
};


// The whois fixtures of one scenario and the placeholders that name them:
// {A} is A's host, {pA} its port.
class Rig
{
public:
    // Starts one fixture per letter on its own address and a free port. R needs port 43, so it is
    // skipped unless asked for. Returns false as soon as one fails to listen.
    bool start(bool withPort43)
    {
        for (const auto &[id, address] : serverAddresses) {
            if (id == QLatin1Char('R') && !withPort43)
                continue;
            auto server = std::make_unique<WhoisFixtureServer>();
            // Port 0 lets the system choose; only R needs 43, the port asked when a referral gives
            // none.
            if (!server->start(QHostAddress(address), id == QLatin1Char('R') ? 43 : 0))
                return false;
            servers[id] = std::move(server);
        }
        return true;
    }
    // std::map::at throws for a letter that was not started, rather than adding an empty entry.
    WhoisFixtureServer &operator[](QChar id) { return *servers.at(id); }
    bool has(QChar id) const { return servers.count(id) > 0; }

    // Replaces each started server's {X} with its host and {pX} with its port. {R} is filled with
    // its address even when R was not started, so the texts can always name it.
    QString fill(QString text) const
    {
        for (const auto &[id, server] : servers) {
            text.replace(QStringLiteral("{p%1}").arg(id), QString::number(server->port()));
            text.replace(QStringLiteral("{%1}").arg(id), server->host());
        }
        text.replace(QStringLiteral("{R}"), serverAddresses.at('R'));
        return text;
    }
    QStringList fill(const QStringList &list) const
    {
        QStringList out;
        for (const QString &s : list)
            out << fill(s);
        return out;
    }
    // The queries received by all started servers, compared with the number of answers the raw tab
    // collected.
    int totalQueries() const
    {
        int n = 0;
        for (const auto &entry : servers)
            n += int(entry.second->queries().size());
        return n;
    }

private:
    std::map<QChar, std::unique_ptr<WhoisFixtureServer>> servers;
};

// The expected log line for a plain whois request, with placeholders left for fill.
QString start(QChar id, const QString &query)
{
    return QStringLiteral("> Starting WHOIS request: host={%1}, port={p%1}, query=%2").arg(id).arg(query);
}
QString chunk(QChar id, const QString &lines)
{
    return QStringLiteral("chunk {%1}: %2").arg(id).arg(lines);
}
const QString completed = QStringLiteral("> Request completed succesfully");
const QString noRecords = QStringLiteral("> No records found.");
const QString tryShorter = QStringLiteral("> Trying to remove left part of domain name");
QString smartStart(const QString &query)
{
    return QStringLiteral("> Starting smart whois request: query=%1").arg(query);
}

} // namespace

class TestSmartRequest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void truncateDomain_data();
    void truncateDomain();

    void scenario_data();
    void scenario();

    void logLineKinds();

    void httpGateway_data();
    void httpGateway();
    void httpGatewayStalls_data();
    void httpGatewayStalls();

    void failureEndsThreadWithError();
    void destroyedThreadAsksNoFurtherServer();
};

void TestSmartRequest::initTestCase()
{
    useTestSettings();
}

// Each test starts with an empty store and a 3000 ms timeout instead of the default 10000.
void TestSmartRequest::init()
{
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
}

// Removes n labels from the right. An n of -1 or 0 changes nothing, and an n beyond the dots
// leaves the first label. A name with no dot stays whole; 2 from a.b.example.test gives a.b.
void TestSmartRequest::truncateDomain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("result");
    QTest::newRow("none") << "a.b.example.test" << -1 << "a.b.example.test";
    QTest::newRow("zero") << "a.b.example.test" << 0 << "a.b.example.test";
    QTest::newRow("one") << "a.b.example.test" << 1 << "a.b.example";
    QTest::newRow("two") << "a.b.example.test" << 2 << "a.b";
    QTest::newRow("more than the dots") << "a.b.example.test" << 9 << "a";
    QTest::newRow("no dot") << "example" << 2 << "example";
}

void TestSmartRequest::truncateDomain()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, result);
    QCOMPARE(RequestEngine::truncateDomain(text, n), result);
}

// Each row holds the query, the server records, what each server answers, the exact event list,
// what each server was asked and the engine's return value.
void TestSmartRequest::scenario_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("servers");
    // "X|query|answer": what server X answers to that query line ("*": to
    // any other).
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("events");
    // "X|query": what each server was asked, in order.
    QTest::addColumn<QStringList>("asked");
    QTest::addColumn<int>("result");

    QTest::newRow("CIDR part removed")
        << "192.0.2.0/24" << baseServers << QStringList{"A|192.0.2.0|inetnum: 192.0.2.0 - 192.0.2.255\n"}
        << QStringList{smartStart("192.0.2.0/24"), "> Sorry, CIDR part will be removed from query",
                       start('A', "192.0.2.0"), chunk('A', "inetnum: 192.0.2.0 - 192.0.2.255"), completed}
        << QStringList{"A|192.0.2.0"} << 0;

    // A three-digit suffix is no prefix length, so the whole text counts as a domain and goes to
    // B, the default domain server.
    QTest::newRow("three-digit prefix is a domain")
        << "192.0.2.0/123" << baseServers << QStringList{"B|*|network: yes\n"}
        << QStringList{smartStart("192.0.2.0/123"), start('B', "192.0.2.0/123"), chunk('B', "network: yes"),
                       completed}
        << QStringList{"B|192.0.2.0/123"} << 0;

    // The URL is replaced by its host, which A asks about because it holds the .test names.
    QTest::newRow("URL asked as its host, a domain")
        << "http://www.example.test/page.html" << baseServers << QStringList{"A|*|domain: www.example.test\n"}
        << QStringList{"> Query http://www.example.test/page.html was changed to www.example.test",
                       smartStart("www.example.test"), start('A', "www.example.test"),
                       chunk('A', "domain: www.example.test"), completed}
        << QStringList{"A|www.example.test"} << 0;

    // The AS prefix, in either case, is removed for matching, and A's handlequery puts "AS" back,
    // so A is asked as=AS64500.
    for (const char *as : {"AS64500", "as64500"}) {
        QTest::addRow("%s: prefix removed and re-added", as)
            << as << baseServers << QStringList{"A|*|aut-num: AS64500\n"}
            << QStringList{smartStart(as), "> Removing ASN prefix, will re-add as necessary", start('A', "64500"),
                           chunk('A', "aut-num: AS64500"), completed}
            << QStringList{"A|as=AS64500"} << 0;
    }
    // Bare digits match A's handle mask and get the same as=AS query.
    QTest::newRow("AS number as digits")
        << "64500" << baseServers << QStringList{"A|*|aut-num: AS64500\n"}
        << QStringList{smartStart("64500"), start('A', "64500"), chunk('A', "aut-num: AS64500"), completed}
        << QStringList{"A|as=AS64500"} << 0;

    // A has no record at any length. After the whole name, one and then two labels are removed,
    // down to example.test. The fallback C then gets the original query.
    QTest::newRow("four labels tried whole, then shorter, same server")
        << "www.sub.example.test" << baseServers
        << QStringList{"A|*|No match for this name.\n", "C|*|domain: found at fallback\n"}
        << QStringList{smartStart("www.sub.example.test"),
                       start('A', "www.sub.example.test"), noRecords, tryShorter,
                       start('A', "sub.example.test"), noRecords, tryShorter,
                       start('A', "example.test"), noRecords,
                       "> Querying fallback server {C}", start('C', "www.sub.example.test"),
                       chunk('C', "domain: found at fallback"), completed}
        << QStringList{"A|www.sub.example.test", "A|sub.example.test", "A|example.test", "C|www.sub.example.test"}
        << 0;

    // Removal stops after two labels, at sub.example.test, and C is walked the same way. When C
    // also finds nothing the query is called ambiguous, still with return 0.
    QTest::newRow("five labels: at most two removed")
        << "a.b.sub.example.test" << baseServers
        << QStringList{"A|*|No match for this name.\n", "C|*|NOT FOUND\n"}
        << QStringList{smartStart("a.b.sub.example.test"),
                       start('A', "a.b.sub.example.test"), noRecords, tryShorter,
                       start('A', "b.sub.example.test"), noRecords, tryShorter,
                       start('A', "sub.example.test"), noRecords,
                       "> Querying fallback server {C}", start('C', "a.b.sub.example.test"), noRecords, tryShorter,
                       start('C', "b.sub.example.test"), noRecords, tryShorter,
                       start('C', "sub.example.test"), noRecords,
                       "> Ambiguous query: a.b.sub.example.test"}
        << QStringList{"A|a.b.sub.example.test", "A|b.sub.example.test", "A|sub.example.test",
                       "C|a.b.sub.example.test", "C|b.sub.example.test", "C|sub.example.test"}
        << 0;

    // Two labels leave nothing to remove, so A is asked once before the fallback.
    QTest::newRow("two labels asked once")
        << "example.test" << baseServers
        << QStringList{"A|*|No match for this name.\n", "C|*|domain: example.test\n"}
        << QStringList{smartStart("example.test"), start('A', "example.test"), noRecords,
                       "> Querying fallback server {C}", start('C', "example.test"),
                       chunk('C', "domain: example.test"), completed}
        << QStringList{"A|example.test", "C|example.test"} << 0;

    // Each answer's refer line leads to the next server. D's record puts "-v " before the name, as
    // its asked entry shows.
    QTest::newRow("referral chain of three servers")
        << "chain.test" << baseServers
        << QStringList{"A|*|domain: chain.test\nrefer: {B}\n", "B|*|registrar: R\nrefer: {D}\n",
                       "D|*|registrant: someone\n"}
        << QStringList{smartStart("chain.test"), start('A', "chain.test"), chunk('A', "domain: chain.test|refer: {B}"),
                       completed, "> Referral found: {B}", start('B', "chain.test"),
                       chunk('B', "registrar: R|refer: {D}"), completed, "> Referral found: {D}",
                       start('D', "chain.test"), chunk('D', "registrant: someone"), completed}
        << QStringList{"A|chain.test", "B|chain.test", "D|-v chain.test"} << 0;

    // A referral naming the server just asked is not followed; the request ends after that one
    // answer.
    QTest::newRow("referral to the server itself not followed")
        << "self.test" << baseServers << QStringList{"A|*|refer: {A}\ndomain: self.test\n"}
        << QStringList{smartStart("self.test"), start('A', "self.test"), chunk('A', "refer: {A}|domain: self.test"),
                       completed}
        << QStringList{"A|self.test"} << 0;

    // With two matching refer lines the last, B, is followed and D is never asked; a not-found
    // answer can still refer.
    QTest::newRow("referral from a not-found answer, last line first")
        << "gone.test" << baseServers
        << QStringList{"A|*|No match for gone.test\nrefer: {D}\nrefer: {B}\n", "B|*|domain: gone.test\n"}
        << QStringList{smartStart("gone.test"), start('A', "gone.test"), noRecords, "> Referral found: {B}",
                       start('B', "gone.test"), chunk('B', "domain: gone.test"), completed}
        << QStringList{"A|gone.test", "B|gone.test"} << 0;

    // The two-group mask captures host and port, and the log shows the port, yet the request goes
    // to port 43 of R.
    QTest::newRow("two-group mask shows the port, asks port 43")
        << "two.test" << portServers
        << QStringList{"A|*|domain: two.test\nrefer2: {R}:4343\n", "R|*|from port 43\n"}
        << QStringList{smartStart("two.test"), start('A', "two.test"), chunk('A', "domain: two.test|refer2: {R}:4343"),
                       completed, "> Referral found: {R}:4343",
                       "> Starting WHOIS request: host={R}, port=43, query=two.test", chunk('R', "from port 43"),
                       completed}
        << QStringList{"A|domain two.test", "R|two.test"} << 0;

    // R is not in the list, so it is asked on port 43 without A's "domain " prefix.
    QTest::newRow("unknown referral host asked on port 43, query unchanged")
        << "unknown.test" << portServers << QStringList{"A|*|refer: {R}\n", "R|*|from port 43\n"}
        << QStringList{smartStart("unknown.test"), start('A', "unknown.test"), chunk('A', "refer: {R}"), completed,
                       "> Referral found: {R}", "> Starting WHOIS request: host={R}, port=43, query=unknown.test",
                       chunk('R', "from port 43"), completed}
        << QStringList{"A|domain unknown.test", "R|unknown.test"} << 0;

    // With the three-group mask the captured port is used, reaching E on its real port.
    QTest::newRow("three-group mask takes the port")
        << "three.test" << portServers << QStringList{"A|*|rwhois: {E}:{pE}\n", "E|*|from E\n"}
        << QStringList{smartStart("three.test"), start('A', "three.test"), chunk('A', "rwhois: {E}:{pE}"), completed,
                       "> Referral found: {E}:{pE}", start('E', "three.test"), chunk('E', "from E"), completed}
        << QStringList{"A|domain three.test", "E|three.test"} << 0;

    // A loopback port with no listener, so connecting to it is refused.
    const QString closed = QString::number(closedLoopbackPort());
    // Records were shown: the failed referral is a warning and they stand.
    QTest::newRow("referral server refuses after records: a warning, records stay")
        << "refused.test" << portServers << QStringList{"A|*|rwhois: {E}:" + closed + "\n"}
        << QStringList{smartStart("refused.test"), start('A', "refused.test"), chunk('A', "rwhois: {E}:" + closed),
                       completed, "> Referral found: {E}:" + closed,
                       "> Starting WHOIS request: host={E}, port=" + closed + ", query=refused.test",
                       "> {E} could not be queried (Connection refused); the records above stand"}
        << QStringList{"A|domain refused.test"} << 0;
    // Here A had only a not-found answer, so the refusal fails the whole request with -2 and C is
    // never tried.
    QTest::newRow("referral server refuses, no records yet: request fails, no fallback")
        << "refused.test" << portServers << QStringList{"A|*|No match for refused.test\nrwhois: {E}:" + closed + "\n"}
        << QStringList{smartStart("refused.test"), start('A', "refused.test"), noRecords,
                       "> Referral found: {E}:" + closed,
                       "> Starting WHOIS request: host={E}, port=" + closed + ", query=refused.test",
                       "> Socket error: Connection refused"}
        << QStringList{"A|domain refused.test"} << -2;

    // A and C both report not-found: the request ends ambiguous and still returns 0.
    QTest::newRow("fallback answers nothing: ambiguous")
        << "nothing.test" << baseServers << QStringList{"A|*|No match for nothing.test\n", "C|*|NOT FOUND\n"}
        << QStringList{smartStart("nothing.test"), start('A', "nothing.test"), noRecords,
                       "> Querying fallback server {C}", start('C', "nothing.test"), noRecords,
                       "> Ambiguous query: nothing.test"}
        << QStringList{"A|nothing.test", "C|nothing.test"} << 0;

    // FOO-BAR matches no server's masks, so it goes straight to the fallback.
    QTest::newRow("handle without a server goes to the fallback")
        << "FOO-BAR" << baseServers << QStringList{"C|*|handle: FOO-BAR\n"}
        << QStringList{smartStart("FOO-BAR"), "> Unable to determine how to handle request",
                       "> Querying fallback server {C}", start('C', "FOO-BAR"), chunk('C', "handle: FOO-BAR"), completed}
        << QStringList{"C|FOO-BAR"} << 0;

    // The same servers without the superserver attribute, so there is no fallback.
    QString withoutSuper = baseServers;
    withoutSuper.replace(" superserver=\"true\"", "");
    QTest::newRow("handle without a server and no fallback")
        << "FOO-BAR" << withoutSuper << QStringList{}
        << QStringList{smartStart("FOO-BAR"), "> Unable to determine how to handle request",
                       "> Ambiguous query: FOO-BAR"}
        << QStringList{} << 0;

    // A's answer matches its ipadjustment pattern; the captured address starts a nested smart
    // request, which goes to B, the holder of that block.
    QTest::newRow("disambiguation starts a nested smart request")
        << "192.0.2.5" << baseServers
        << QStringList{"A|*|NetRange: 192.0.2.0 - 192.0.2.255\n  more specific: 198.51.100.7  \n",
                       "B|*|inetnum: 198.51.100.0/24\n"}
        << QStringList{smartStart("192.0.2.5"), start('A', "192.0.2.5"),
                       chunk('A', "NetRange: 192.0.2.0 - 192.0.2.255|  more specific: 198.51.100.7  "), completed,
                       "> Disambiguation request...", smartStart("198.51.100.7"), start('B', "198.51.100.7"),
                       chunk('B', "inetnum: 198.51.100.0/24"), completed}
        << QStringList{"A|192.0.2.5", "B|198.51.100.7"} << 0;

    QString backward = baseServers;
    // The backward order makes the last matching line win, so .9 is asked rather than .7.
    backward.replace("<ipadjustment>", "<ipadjustment order=\"backward\">");
    QTest::newRow("disambiguation backward takes the last pointer")
        << "192.0.2.5" << backward
        << QStringList{"A|*|more specific: 198.51.100.7\nmore specific: 198.51.100.9\n", "B|*|inetnum: B\n"}
        << QStringList{smartStart("192.0.2.5"), start('A', "192.0.2.5"),
                       chunk('A', "more specific: 198.51.100.7|more specific: 198.51.100.9"), completed,
                       "> Disambiguation request...", smartStart("198.51.100.9"), start('B', "198.51.100.9"),
                       chunk('B', "inetnum: B"), completed}
        << QStringList{"A|192.0.2.5", "B|198.51.100.9"} << 0;

    QString trash = baseServers;
    // Adds two trash masks to A: lines starting with %, and an HTML comment through its end.
    trash.replace("<handlequery>", "<trashmasks>\n\"%[^\\n]*\"\n\"<!-- notice.*-->\\n\"\n</trashmasks>\n<handlequery>");
    // A bare < would break the XML, so it is written as &lt;.
    trash.replace("\"<!--", "\"&lt;!--");
    // Both answer lines are trashed: the log says no records, yet a chunk of empty lines is still
    // shown.
    QTest::newRow("trash masks emptying an answer")
        << "trash.test" << trash << QStringList{"A|*|% Terms of use\n% Rate limits apply\n"}
        << QStringList{smartStart("trash.test"), start('A', "trash.test"), noRecords, chunk('A', "|"), completed}
        << QStringList{"A|trash.test"} << 0;
    // The comment mask matches NOTICE in upper case across two lines, and the % line goes too,
    // leaving the domain line and an empty one.
    QTest::newRow("trash masks: any case, across lines")
        << "kept.test" << trash << QStringList{"A|*|<!-- NOTICE\nmore notice -->\ndomain: kept.test\n%notice\n"}
        << QStringList{smartStart("kept.test"), start('A', "kept.test"), chunk('A', "domain: kept.test|"), completed}
        << QStringList{"A|kept.test"} << 0;

    // Two servers that refer to each other: the second referral leads back to
    // a server already asked and is not followed.
    QTest::newRow("referral loop: back to a server already asked")
        << "loop.test" << baseServers << QStringList{"A|*|refer: {B}\n", "B|*|refer: {A}\n"}
        << QStringList{smartStart("loop.test"), start('A', "loop.test"), chunk('A', "refer: {B}"), completed,
                       "> Referral found: {B}", start('B', "loop.test"), chunk('B', "refer: {A}"), completed,
                       "> Referral to {A} not followed: that server was asked already"}
        << QStringList{"A|loop.test", "B|loop.test"} << 0;
    // An address record that points to itself: nesting stops at the bound.
    {
        QStringList events{smartStart("192.0.2.5"), start('A', "192.0.2.5")};
        QStringList asked{"A|192.0.2.5"};
        for (int depth = 0; depth < whoisThread::MaxNestingDepth; ++depth) {
            events << chunk('A', "more specific: 192.0.2.6") << completed << "> Disambiguation request..."
                   << smartStart("192.0.2.6") << start('A', "192.0.2.6");
            asked << "A|192.0.2.6";
        }
        // After the last nested answer the next request is refused, so no further query is added
        // to asked.
        events << chunk('A', "more specific: 192.0.2.6") << completed
               << "> Disambiguation request for 192.0.2.6 not made: requests nest 3 deep at most";
        QTest::newRow("disambiguation depth bound")
            << "192.0.2.5" << baseServers << QStringList{"A|*|more specific: 192.0.2.6\n"} << events << asked << 0;
    }
}

// Starts the fixtures and loads the answers and the filled servers list. It then runs the request
// in this thread and compares the events, the return value, each server's queries and the raw
// count.
void TestSmartRequest::scenario()
{
    QFETCH(QString, query);
    QFETCH(QString, servers);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, events);
    QFETCH(QStringList, asked);
    QFETCH(int, result);

    bool needsPort43 = false;
    // Port 43 is tried only when R has an answer, since listening there needs privileges.
    for (const QString &a : answers)
        needsPort43 = needsPort43 || a.startsWith("R|");
    Rig r;
    if (!r.start(needsPort43))
        QSKIP(needsPort43 ? "cannot listen on port 43 of 127.0.0.43 (needs root)" : "cannot listen on 127.0.0.11-15");
    for (const QString &a : answers) {
        // Letter, query, then the answer; the answer may itself hold "|", so everything after the
        // second one is joined back.
        const QStringList parts = a.split('|');
        QVERIFY2(parts.size() >= 3, qPrintable(a));
        const QByteArray text = r.fill(parts.mid(2).join('|')).toUtf8();
        // "*" sets the answer for any query that has no answer of its own.
        if (parts[1] == "*")
            r[parts[0].at(0)].setDefaultAnswer(text);
        else
            r[parts[0].at(0)].setAnswer(parts[1].toUtf8(), text);
    }
    QVERIFY(writeServersList(listDocument(r.fill(servers))));

    Collected c;
    TestEngine t(c);
    QString errorText;
    int errorCode = 0;
    const int status = t.smartRequest(query, errorText, errorCode);

    const QStringList expected = r.fill(events);
    // On a mismatch, prints both lists side by side, marking differing rows with "!=", before
    // QCOMPARE fails.
    if (c.events != expected) {
        for (int i = 0; i < qMax(c.events.size(), expected.size()); ++i)
            qWarning("%s %-70s | %s", c.events.value(i) == expected.value(i) ? "  " : "!=",
                     qPrintable(c.events.value(i)), qPrintable(expected.value(i)));
    }
    QCOMPARE(c.events, expected);
    QCOMPARE(status, result);

    for (const auto &[id, address] : serverAddresses) {
        // Servers that were not started, such as R in most rows, have no queries to check.
        if (!r.has(id))
            continue;
        QList<QByteArray> want;
        for (const QString &a : asked) {
            if (a.at(0) == id)
                want << r.fill(a.mid(2)).toUtf8();
        }
        QCOMPARE(r[id].queries(), want);
    }
    // Every answer that arrived reaches the raw tab, not-found ones too.
    QCOMPARE(c.raw.size(), r.totalQueries());
}

// Each line's words and kind, the values plain (the window escapes and
// styles them: tst_logrendering).
void TestSmartRequest::logLineKinds()
{
    Rig rig;
    QVERIFY(rig.start(false));
    // The < and & in the answer and query reach LogEvent unchanged, showing that no escaping
    // happens at this level.
    rig['A'].setDefaultAnswer(rig.fill("No match for <x>\nrefer: {B}\n").toUtf8());
    rig['B'].setDefaultAnswer(rig.fill("refer: {A}\n").toUtf8());
    rig['C'].setDefaultAnswer("NOT FOUND\n");
    QVERIFY(writeServersList(listDocument(rig.fill(baseServers))));

    Collected c;
    TestEngine t(c);
    QString errorText;
    int errorCode = 0;
    QCOMPARE(t.smartRequest("a&b.test", errorText, errorCode), 0);
    const QStringList expected = rig.fill(QStringList{
        "> Starting smart whois request: query=a&b.test",
        "> Starting WHOIS request: host={A}, port={pA}, query=a&b.test",
        "> No records found.",
        "> Referral found: {B}",
        "> Starting WHOIS request: host={B}, port={pB}, query=a&b.test",
        "> Request completed succesfully",
    });
    // The message ids of the first six lines; later lines are not checked here.
    const QList<LogEvent::Message> lines{LogEvent::SmartStart, LogEvent::ServerStart, LogEvent::NoRecords,
                                         LogEvent::ReferralFound, LogEvent::ServerStart, LogEvent::ServerDone};
    QVERIFY(c.logs.size() >= lines.size());
    for (int i = 0; i < lines.size(); ++i) {
        QCOMPARE(c.logs[i].text(), expected[i]);
        QCOMPARE(c.logs[i].message, lines[i]);
    }
    QCOMPARE(c.logs[3].server, rig.fill("{B}"));
    QCOMPARE(c.logs[3].kind(), LogEvent::Referral);
    // A no-records line is a warning.
    QCOMPARE(c.logs[2].kind(), LogEvent::Warning);

    // The bound line and the ambiguous line are error lines.
    Collected d;
    // HANDLE-X matches no mask and C answers NOT FOUND, so the request ends ambiguous.
    TestEngine u(d);
    QCOMPARE(u.smartRequest("HANDLE-X", errorText, errorCode), 0);
    QCOMPARE(d.logs.value(1).text(), QString("> Unable to determine how to handle request"));
    QCOMPARE(d.logs.value(1).kind(), LogEvent::Error);
    QCOMPARE(d.logs.value(2).text(), rig.fill("> Querying fallback server {C}"));
    QCOMPARE(d.logs.value(2).kind(), LogEvent::Information);
    QCOMPARE(d.logs.constLast().text(), QString("> Ambiguous query: HANDLE-X"));
    QCOMPARE(d.logs.constLast().kind(), LogEvent::Error);
    // An ambiguous end reports NotRegistered, not Failed.
    QCOMPARE(d.ends.value(0).outcome, RequestEnd::NotRegistered);

    // A chain of distinct servers, each referring to the next: the request
    // stops at its bound, in an error line.
    std::vector<std::unique_ptr<WhoisFixtureServer>> chain;
    // MaxServersPerRequest + 1 extra servers, so together with A the chain is longer than the
    // bound.
    for (int i = 0; i <= whoisThread::MaxServersPerRequest; ++i) {
        chain.push_back(std::make_unique<WhoisFixtureServer>());
        QVERIFY(chain.back()->start());
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i)
        chain[i]->setDefaultAnswer(QStringLiteral("domain: x\nrefer: %1\n").arg(chain[i + 1]->hostPort()).toUtf8());
    rig['A'].setDefaultAnswer(QStringLiteral("domain: x\nrefer: %1\n").arg(chain[0]->hostPort()).toUtf8());
    // The servers on 127.0.0.1 refer on, whatever their port.
    QVERIFY(writeServersList(listDocument(rig.fill(baseServers) + R"XML(
    <server exactname="127.0.0.1" port="1" type="whois">
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>)XML")));
    // A has answered earlier requests in this test, so only the queries from here on count.
    const int askedBefore = int(rig['A'].queries().size());
    Collected e;
    TestEngine v(e);
    QCOMPARE(v.smartRequest("chain.test", errorText, errorCode), 0);
    QCOMPARE(e.logs.constLast().message, LogEvent::TooManyServers);
    // The stop line gives the bound; the expected text puts it at 16.
    QVERIFY2(e.logs.constLast().text().startsWith("> Stopped after 16"), qPrintable(e.logs.constLast().text()));
    int asked = int(rig['A'].queries().size()) - askedBefore;
    for (const auto &s : chain)
        asked += int(s->queries().size());
    // Exactly MaxServersPerRequest servers were asked, A included, before the request stopped.
    QCOMPARE(asked, whoisThread::MaxServersPerRequest);
}

// Each row holds an HTTP record's type and attributes, a prestrip pattern and the page served. It
// also holds the request the server must see and what the chunk must or must not hold.
void TestSmartRequest::httpGateway_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("extra"); // attributes of the record
    QTest::addColumn<QString>("prestrip");
    QTest::addColumn<QByteArray>("page");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("body");
    // The chunk's lines joined with "|", or, when starting with "~", texts
    // ("~a~b") the chunk must hold, and with "!" texts it must not.
    QTest::addColumn<QString>("chunk");
    QTest::addColumn<QString>("absent");

    // GET joins the path and the filled domquery as path?query, with no body.
    QTest::newRow("GET requests path?query")
        << "httpget" << "" << "" << QByteArray("Domain: example.web\r\nStatus: ok\r\n") << QByteArray("GET")
        << QByteArray("/whois?domain=example.web") << QByteArray() << "Domain: example.web|Status: ok" << "";
    // POST sends the filled domquery as the body to the bare path.
    QTest::newRow("POST sends the body")
        << "httppost" << "" << "" << QByteArray("Domain: example.web\n") << QByteArray("POST")
        << QByteArray("/whois") << QByteArray("domain=example.web") << "Domain: example.web" << "";
    // "stupid" removes tags only, while "true" also turns entities into characters, as the two
    // rows show.
    QTest::newRow("stripHtml stupid keeps entities")
        << "httpget" << "stripHtml=\"stupid\"" << "" << QByteArray("<p><b>word</b> &amp;</p>\n") << QByteArray("GET")
        << QByteArray("/whois?domain=example.web") << QByteArray() << "word &amp;" << "";
    QTest::newRow("stripHtml true renders text")
        << "httpget" << "stripHtml=\"true\"" << "" << QByteArray("<p><b>word</b> &amp;</p>\n") << QByteArray("GET")
        << QByteArray("/whois?domain=example.web") << QByteArray() << "word &" << "";
    const QByteArray page = "<html><body><h1>Title</h1>\n<table border=\"1\">\n<tr><td>Registrant</td></tr>\n"
                            "</table>\n<p>footer</p></body></html>\n";
    // What is left of a page is HTML, which reaches the sink as its text.
    QTest::newRow("prestrip keeps only the table, as text")
        << "httpget" << "" << "<table.*</table>" << page << QByteArray("GET")
        << QByteArray("/whois?domain=example.web") << QByteArray() << "~Registrant" << "Title~footer~<";
    // Markup is removed even without stripHtml, so the link's address does not reach the chunk.
    QTest::newRow("a page without stripHtml arrives as text")
        << "httpget" << "" << "" << QByteArray("<p>Domain: <a href=\"http://evil.example/\">example.web</a></p>\n")
        << QByteArray("GET") << QByteArray("/whois?domain=example.web") << QByteArray() << "Domain: example.web"
        << "<~evil";
    QTest::newRow("prestrip then text")
        << "httppost" << "stripHtml=\"true\"" << "<table.*</table>" << page << QByteArray("POST")
        << QByteArray("/whois") << QByteArray("domain=example.web") << "~Registrant" << "Title~footer~<";
}

void TestSmartRequest::httpGateway()
{
    QFETCH(QString, type);
    QFETCH(QString, extra);
    QFETCH(QString, prestrip);
    QFETCH(QByteArray, page);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, body);
    QFETCH(QString, chunk);
    QFETCH(QString, absent);

    HttpFixtureServer http;
    QVERIFY(http.start());
    http.setDefaultResponse(HttpFixtureServer::Response::page(page));
    // A record for the HTTP fixture serving .web names. %4 is filled with a literal %1, which the
    // engine later replaces with the query. The prestrip pattern is HTML-escaped because it sits
    // inside XML.
    const QString record =
        QStringLiteral("<server exactname=\"127.0.0.1\" port=\"%1\" type=\"%2\" %3>\n"
                       "  <path>/whois</path>\n  <domquery>domain=%4</domquery>\n%5"
                       "  <domains>\n    \"\\.web\"\n  </domains>\n</server>\n")
            .arg(http.port())
            .arg(type, extra, QStringLiteral("%1"),
                 prestrip.isEmpty() ? QString() : "  <prestrip>" + prestrip.toHtmlEscaped() + "</prestrip>\n");
    QVERIFY(writeServersList(listDocument(record)));

    Collected c;
    TestEngine t(c);
    QString errorText;
    int errorCode = 0;
    QCOMPARE(t.smartRequest("example.web", errorText, errorCode), 0);

    const auto requests = http.requests();
    // Exactly one HTTP request: nothing else follows it.
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests[0].method, method);
    QCOMPARE(requests[0].target, target);
    QCOMPARE(requests[0].body, body);

    const QString protocol = type == "httpget" ? "HTTP GET" : "HTTP POST";
    QCOMPARE(c.events.value(1), QString("> Starting %1 request: host=127.0.0.1, port=%2, query=example.web")
                                    .arg(protocol).arg(http.port()));
    // The raw tab gets the page as it came.
    QCOMPARE(c.raw.size(), 1);
    // The raw text starts with the page's first line, trimmed, so the page reaches the raw tab
    // before any stripping.
    QVERIFY(c.raw[0].startsWith(QString::fromLatin1(page.left(page.indexOf('\n'))).trimmed()));
    // Four events: the smart start, the request start, the chunk and the completion.
    QCOMPARE(c.events.size(), 4);
    QString got = c.events[2];
    QVERIFY2(got.startsWith("chunk 127.0.0.1: "), qPrintable(got));
    got = got.mid(17);
    if (chunk.startsWith('~')) {
        for (const QString &part : chunk.mid(1).split('~'))
            QVERIFY2(got.contains(part), qPrintable(part + " not in " + got));
    } else {
        QCOMPARE(got, chunk);
    }
    // SkipEmptyParts means an empty absent column checks nothing.
    for (const QString &part : absent.split('~', Qt::SkipEmptyParts))
        QVERIFY2(!got.contains(part), qPrintable(part + " in " + got));
    QCOMPARE(c.events[3], completed);
}

// A stalled GET returns -3 and a stalled POST -4.
void TestSmartRequest::httpGatewayStalls_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("result");
    QTest::newRow("GET") << "httpget" << -3;
    QTest::newRow("POST") << "httppost" << -4;
}

void TestSmartRequest::httpGatewayStalls()
{
    QFETCH(QString, type);
    QFETCH(int, result);
    // The lowest allowed timeout, so the stalled page is given up after about two seconds.
    Settings::setValue(Settings::Keys::timeout, 2000);
    HttpFixtureServer http;
    QVERIFY(http.start());
    // The server accepts the request and never answers.
    http.setDefaultResponse(HttpFixtureServer::Response::stalled());
    Rig rig;
    QVERIFY(rig.start(false));
    QVERIFY(writeServersList(listDocument(
        rig.fill(baseServers)
        + QStringLiteral("<server exactname=\"127.0.0.1\" port=\"%1\" type=\"%2\"><path>/w</path>"
                         "<domains>\n\"\\.web\"\n</domains></server>")
              .arg(http.port())
              .arg(type))));

    Collected c;
    TestEngine t(c);
    QString errorText;
    int errorCode = 0;
    QCOMPARE(t.smartRequest("slow.web", errorText, errorCode), result);
    // A timed-out reply ends as a cancelled operation.
    QCOMPARE(errorCode, int(QNetworkReply::OperationCanceledError));
    // The smart start, the request start and the socket error: no chunk and no completion.
    QCOMPARE(c.events.size(), 3);
    QCOMPARE(c.events[2], "> Socket error: " + errorText);
    QVERIFY(!errorText.isEmpty());
    QVERIFY(c.raw.isEmpty());
    // A failure ends the request: no fallback.
    QVERIFY(rig['C'].queries().isEmpty());
}

// The same refused referral as in the scenario, run through whoisThread: the error signal fires
// once, the thread ends and the end reports Failed.
void TestSmartRequest::failureEndsThreadWithError()
{
    Rig rig;
    QVERIFY(rig.start(false));
    const quint16 closed = closedLoopbackPort();
    // No records before the failed referral: the request fails.
    rig['A'].setDefaultAnswer(QStringLiteral("No match for it\nrwhois: 127.0.0.1:%1\n").arg(closed).toUtf8());
    QVERIFY(writeServersList(listDocument(rig.fill(portServers))));
    whoisThread t;
    Collected c;
    collect(t, c);
    // The request runs in the thread; its events reach the test thread's handlers as the QTRY
    // macros turn the event loop.
    t.request(QString(), whoisThread::NoPort, "fails.test");
    QTRY_COMPARE(c.finished, 1);
    // The thread itself must stop, not only report that it finished.
    QTRY_VERIFY(t.isFinished());
    QCOMPARE(c.errors, QList<int>{int(QAbstractSocket::ConnectionRefusedError)});
    QCOMPARE(c.ends.size(), 1);
    QCOMPARE(c.ends[0].outcome, RequestEnd::Failed);
    QVERIFY(rig['C'].queries().isEmpty());
}

void TestSmartRequest::destroyedThreadAsksNoFurtherServer()
{
    // A answers late and finds nothing, so the fallback server C would be
    // next; the form goes away while A is still thinking.
    Rig rig;
    QVERIFY(rig.start(false));
    rig['A'].setDefaultAnswer("No match for it\n");
    // A answers only after a delay, leaving time to destroy the thread first.
    rig['A'].setDelay(700);
    rig['C'].setDefaultAnswer("domain: from C\n");
    QVERIFY(writeServersList(listDocument(rig.fill(baseServers))));

    auto t = std::make_unique<whoisThread>();
    Collected c;
    collect(*t, c);
    t->request(QString(), whoisThread::NoPort, "late.test");
    // Waits until A has the query, so the destruction falls while the answer is still pending.
    QTRY_COMPARE(rig['A'].queries().size(), 1);
    t.reset(); // stops while A is still thinking, without its answer
    QTest::qWait(1000); // past A's answer: nothing may follow it
    QCOMPARE(rig['C'].queries().size(), 0);
    QCOMPARE(c.raw.size(), 0);
    QVERIFY(!c.events.contains(rig.fill(start('C', "late.test"))));

    // Control: left alone, the same request goes on to C.
    whoisThread kept;
    Collected k;
    collect(kept, k);
    kept.request(QString(), whoisThread::NoPort, "late.test");
    // Up to ten seconds, to cover A's delay plus the fallback request.
    QTRY_COMPARE_WITH_TIMEOUT(k.finished, 1, 10000);
    QCOMPARE(rig['C'].queries(), QList<QByteArray>{"late.test"});
}

QTEST_GUILESS_MAIN(TestSmartRequest)
#include "tst_smartrequest.moc"
