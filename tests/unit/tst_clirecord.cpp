// tallowmere-whois and the record of facts: the --json record line, the
// answer lines' members, --summary and the exit statuses, the built program
// against whois and RDAP servers on loopback.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/programrun.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

// Each test slot launches the built program as a separate process through runCli and checks only
// its exit status and its two output streams. The four fixture servers started in initTestCase
// stay up for every row of every slot, so a server's query count keeps growing from one run to the
// next. Q_OBJECT and the generated .moc include at the end of the file are needed for QtTest to
// find the private slots.
class TestCliRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // QtTest runs each *_data slot first, then runs the slot of the same name once for each row it
    // adds, and the slot reads that row's values with QFETCH.
    void jsonRecord_data();
    void jsonRecord();
    void answerLines();
    void summary_data();
    void summary();
    void summaryUsage_data();
    void summaryUsage();

private:
    using Outcome = FrontEndRun;
    // The arguments are taken by value because each one is rewritten by fill before the run. Ports
    // are only known once the servers have started, so the rows can name them only as
    // placeholders.
    Outcome runCli(QStringList args);
    QString fill(QString text) const;
    // Returns an empty list if any line fails, so callers read an empty result as a failed parse.
    static QList<QJsonObject> jsonLines(const QString &out);

    // Path of the built executable, set once in initTestCase from TALLOWMERE_BINARY_DIR.
    QString program;
    // Home folder passed to frontEndEnvironment for every run. It holds the servers list and the
    // settings file written in initTestCase, and its contents carry over from one run to the next.
    QTemporaryDir home;
    RdapFixtureServer rdap;
    // The registry and the registrar each sit on a loopback address of their own. The servers list
    // can therefore tell them apart by exactname, and the registry's referral line can name the
    // registrar by address alone. The direct server uses the default address and is reached only
    // through --server.
    WhoisFixtureServer registry, registrar, direct;
};

// QFAIL here ends the whole test case, because without the program no row can run.
void TestCliRecord::initTestCase()
{
    useTestSettings();
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QVERIFY(home.isValid());
    QVERIFY(rdap.start());
    QVERIFY(registry.start(QHostAddress("127.0.0.31")));
    QVERIFY(registrar.start(QHostAddress("127.0.0.32")));
    QVERIFY(direct.start());

    // A gTLD registry that refers to its registrar, as .com's does.
    registry.setAnswer("chain.com", "   Domain Name: CHAIN.COM\r\n"
                                    "   Registrar WHOIS Server: 127.0.0.32\r\n"
                                    "   Registrar: Example Registrar, Inc.\r\n"
                                    "   Registrar IANA ID: 9999\r\n"
                                    "   Updated Date: 2024-08-14T07:01:34Z\r\n"
                                    "   Creation Date: 1995-08-14T04:00:00Z\r\n"
                                    "   Registry Expiry Date: 2028-08-13T04:00:00Z\r\n"
                                    "   Domain Status: clientTransferProhibited "
                                    "https://icann.org/epp#clientTransferProhibited\r\n"
                                    "   Name Server: NS1.CHAIN.COM\r\n"
                                    "   Name Server: NS2.CHAIN.COM\r\n"
                                    "   DNSSEC: unsigned\r\n");
    // The redacted registrant name here is what makes the record list "registrant_name" under
    // redacted, and what makes the summary print "redacted" for the registrant name. The
    // registrar's lines are the source of registrant_organization.
    registrar.setAnswer("chain.com", "Domain Name: chain.com\r\n"
                                     "Registrar: Example Registrar, Inc.\r\n"
                                     "Registrar Abuse Contact Email: abuse@registrar.example\r\n"
                                     "Registrant Name: REDACTED FOR PRIVACY\r\n"
                                     "Registrant Organization: Chain Holdings\r\n"
                                     "Registrant Country: GB\r\n");
    // The notfoundmasks entry "No match for" in the list below matches this text, and the rows
    // expect "not registered" with exit status 1.
    registry.setAnswer("none.com", "No match for \"NONE.COM\".\r\n>>> Last update of whois database: "
                                   "2026-12-17T03:00:00Z <<<\r\n");
    // The rows expect this answer to give "rate limited" with exit status 3, and never "not
    // registered".
    registry.setAnswer("busy.com", "Query rate limit exceeded. Please try again later.\r\n");
    direct.setAnswer("example.com", "Domain Name: EXAMPLE.COM\r\nRegistrar: Direct Registrar\r\n"
                                    "Creation Date: 1995-08-14T04:00:00Z\r\n");

    // The bootstrap maps the TLD "test" to the fixture's /rdap/ base. Every *.test name is
    // therefore asked of this server, and a .com name is not.
    const QByteArray dns = "{\"version\":\"1.0\",\"publication\":\"2099-01-01T00:00:00Z\",\"services\":[[[\"test\"],[\""
                           + rdap.url("/rdap/").toUtf8() + "\"]]]}";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    // This absolute URL goes into the registry answer's "related" link of type
    // application/rdap+json. The rows expect the program to follow that link, which gives the
    // second answer line, whose role is registrar.
    const QByteArray registrarUrl = rdap.url("/registrar/domain/ok.test").toUtf8();
    rdap.setScript("/rdap/domain/ok.test",
                   {Answer::json(R"({"objectClassName":"domain","ldhName":"ok.test","status":["client transfer prohibited"],)"
                                 R"("events":[{"eventAction":"registration","eventDate":"2001-02-03T04:05:06Z"}],)"
                                 R"("nameservers":[{"objectClassName":"nameserver","ldhName":"NS1.OK.TEST."}],)"
                                 R"("links":[{"rel":"related","type":"application/rdap+json","href":")"
                                 + registrarUrl + R"("}]})")});
    rdap.setScript("/registrar/domain/ok.test",
                   {Answer::json(R"({"objectClassName":"domain","ldhName":"ok.test","port43":"whois.registrar.test"})")});
    // If the full host name were asked, this script would answer not found. The row that types the
    // URL expects the record for ok.test with registered status instead.
    rdap.setScript("/rdap/domain/www.ok.test", {Answer::json(R"({"errorCode":404})", 404)});
    rdap.setScript("/rdap/domain/none.test", {Answer::json(R"({"errorCode":404,"title":"Not found"})", 404)});
    rdap.setScript("/rdap/domain/busy.test", {Answer::json(R"({"errorCode":429,"title":"Slow down"})", 429)});
    // A network answer has a "type" of its own.
    rdap.setScript("/rdap/domain/net.test",
                   {Answer::json(R"({"objectClassName":"domain","ldhName":"net.test","type":"own type"})")});

    // fill puts the live ports into the list. The registry entry claims names matching "\.com" and
    // captures the registrar's server from its referral line. The registrar entry names no domains
    // of its own.
    const QString list = fill(R"XML(<corvishconfig><exactservers>
      <server exactname="127.0.0.31" port="{pRegistry}" type="whois">
        <domains>
          "\.com"
        </domains>
        <referralmasks>
          "Registrar WHOIS Server:\s*(\S+)"
        </referralmasks>
      </server>
      <server exactname="127.0.0.32" port="{pRegistrar}" type="whois"></server>
    </exactservers>
    <notfoundmasks>
      "No match for"
    </notfoundmasks></corvishconfig>)XML");
    // The program looks for its servers list in this folder under home, so the folder is created
    // before the file is written.
    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile file(data + "/serverslist.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list.toUtf8());
    file.close();
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The settings file gives the program an explicit timeout for every run in this test.
    conf.write("[General]\ntimeout=3000\n");
}

QString TestCliRecord::fill(QString text) const
{
    text.replace("{pRegistry}", QString::number(registry.port()));
    text.replace("{pRegistrar}", QString::number(registrar.port()));
    text.replace("{direct}", direct.hostPort());
    text.replace("{rdap}", QStringLiteral("127.0.0.1:%1").arg(rdap.port()));
    return text;
}

// Points the program at the fixture's bootstrap, so that RDAP lookups never leave loopback.
TestCliRecord::Outcome TestCliRecord::runCli(QStringList args)
{
    for (QString &a : args)
        a = fill(a);
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.insert("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/"));
    return runFrontEnd(program, args, env);
}

// Splits standard output into lines, one JSON object per line. SkipEmptyParts drops the empty
// piece after the final newline.
QList<QJsonObject> TestCliRecord::jsonLines(const QString &out)
{
    QList<QJsonObject> lines;
    for (const QString &line : out.split('\n', Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        // A single non-JSON line, such as a stray message, discards every line, so the caller's
        // isEmpty check then fails.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {};
        lines << doc.object();
    }
    return lines;
}

// Each row: the record line's members (a value, or a list joined by ","),
// and where some facts came from ("sources.<key>.<member>").
void TestCliRecord::jsonRecord_data()
{
    // Each member is written "path=value". The part before the first '=' is a path split on '.',
    // and the rest is the expected value, with placeholders filled in.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<int>("answers"); // answer lines before the record
    QTest::addColumn<QStringList>("members");

    QTest::newRow("gTLD WHOIS, registry and registrar")
        << QStringList{"--json", "--whois", "chain.com"} << 0 << 2
        << QStringList{"query=chain.com",
                       "object=domain",
                       "registration=registered",
                       "domain=chain.com",
                       "registrar=Example Registrar, Inc.",
                       "registrar_iana_id=9999",
                       "created=1995-08-14T04:00:00Z",
                       "expires=2028-08-13T04:00:00Z",
                       "status=clientTransferProhibited",
                       "name_servers=ns1.chain.com,ns2.chain.com",
                       "dnssec=unsigned",
                       "registrant_organization=Chain Holdings",
                       "registrant_country=GB",
                       "registrar_abuse_email=abuse@registrar.example",
                       "redacted=registrant_name",
                       "sources.created.role=registry",
                       "sources.created.line=6",
                       "sources.registrant_organization.role=registrar",
                       "sources.registrant_organization.server=127.0.0.32:{pRegistrar}"};
    // The status "client transfer prohibited" is expected in camel case, and "NS1.OK.TEST." in
    // lower case without its final dot.
    QTest::newRow("RDAP domain, registry and registrar")
        << QStringList{"--json", "ok.test"} << 0 << 2
        << QStringList{"registration=registered", "domain=ok.test", "created=2001-02-03T04:05:06Z",
                       "status=clientTransferProhibited", "name_servers=ns1.ok.test",
                       "sources.created.protocol=rdap", "sources.created.role=registry",
                       "sources.created.url=http://{rdap}/rdap/domain/ok.test"};
    // The query keeps the text exactly as typed, while domain holds the registered name.
    QTest::newRow("RDAP, host name typed: the registered name's record")
        << QStringList{"--json", "https://www.ok.test/page"} << 0 << 2
        << QStringList{"query=https://www.ok.test/page", "registration=registered", "domain=ok.test"};
    // A --server request yields a single answer line, and its facts are credited to the registry
    // role.
    QTest::newRow("direct --server request")
        << QStringList{"--json", "--server", "{direct}", "example.com"} << 0 << 1
        << QStringList{"registration=registered", "domain=example.com", "registrar=Direct Registrar",
                       "created=1995-08-14T04:00:00Z", "sources.registrar.role=registry",
                       "sources.registrar.protocol=whois"};
    // A WHOIS not-found answer gives no answer line. An RDAP 404 gives one, and a 429 with --rdap
    // gives none.
    QTest::newRow("WHOIS not found: exit 1")
        << QStringList{"--json", "--whois", "none.com"} << 1 << 0
        << QStringList{"registration=not registered", "query=none.com"};
    QTest::newRow("RDAP 404: exit 1") << QStringList{"--json", "none.test"} << 1 << 1
                                      << QStringList{"registration=not registered"};
    QTest::newRow("WHOIS rate limit: exit 3")
        << QStringList{"--json", "--whois", "busy.com"} << 3 << 1
        << QStringList{"registration=rate limited"};
    QTest::newRow("RDAP 429, RDAP only: exit 3, not 2")
        << QStringList{"--json", "--rdap", "busy.test"} << 3 << 0
        << QStringList{"registration=rate limited"};
}

// For each member, the path is walked one object at a time. A missing part yields an undefined
// value, whose string is empty, so the comparison fails with the full output shown. For example,
// "sources.created.role=registry" reads record["sources"]["created"]["role"].
void TestCliRecord::jsonRecord()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(int, answers);
    QFETCH(QStringList, members);
    const Outcome o = runCli(args);
    QVERIFY2(o.exitCode == exitCode, qPrintable(o.out + o.err));
    const QList<QJsonObject> lines = jsonLines(o.out);
    QVERIFY2(!lines.isEmpty(), qPrintable(o.out));
    // The record must be the last line, preceded by exactly the expected number of answer lines.
    QCOMPARE(lines.size(), answers + 1);
    for (int i = 0; i < answers; ++i)
        QCOMPARE(lines[i].value("type").toString(), QString("answer"));
    const QJsonObject record = lines.constLast();
    QCOMPARE(record.value("type").toString(), QString("record"));
    for (const QString &m : members) {
        const QString path = m.section('=', 0, 0);
        // section('=', 1) keeps everything after the first '=', so an expected value that itself
        // contains '=' stays whole.
        const QString expected = fill(m.section('=', 1));
        QJsonValue v = record;
        for (const QString &part : path.split('.'))
            v = v.toObject().value(part);
        QString got;
        // Arrays are joined with commas to match the row's notation. For example,
        // ["ns1.chain.com","ns2.chain.com"] becomes "ns1.chain.com,ns2.chain.com".
        if (v.isArray()) {
            QStringList items;
            for (const QJsonValue &item : v.toArray())
                items << item.toVariant().toString();
            got = items.join(',');
        } else {
            got = v.toVariant().toString();
        }
        QVERIFY2(got == expected, qPrintable(path + ": " + got + " != " + expected + "\n" + o.out));
    }
    // A rate limit or a failure is never read as a free name.
    if (exitCode == 3)
        QVERIFY2(!o.out.contains("not registered"), qPrintable(o.out));
    // Every fact has a source.
    const QJsonObject sources = record.value("sources").toObject();
    // Any member outside the list of the record's own members counts as a fact. For example, a
    // "registrar" member requires a "sources.registrar" entry.
    for (auto it = record.begin(); it != record.end(); ++it) {
        static const QStringList own{"type",   "query",   "object",     "registration", "evidence",
                                     "redacted", "unread", "sources", "from_cache", "age_seconds"};
        if (!own.contains(it.key()))
            QVERIFY2(sources.contains(it.key()), qPrintable(it.key()));
    }
}

// Answer lines carry the line's type, the server, the protocol and the
// role; an RDAP answer keeps its own members (its own "type" renamed).
void TestCliRecord::answerLines()
{
    // Three lines: the registry answer, the registrar answer, then the record. Both answers name
    // the same fixture as server, as host:port.
    const Outcome rdapRun = runCli({"--json", "ok.test"});
    QCOMPARE(rdapRun.exitCode, 0);
    const QList<QJsonObject> r = jsonLines(rdapRun.out);
    QCOMPARE(r.size(), 3);
    QCOMPARE(r[0].value("role").toString(), QString("registry"));
    QCOMPARE(r[1].value("role").toString(), QString("registrar"));
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(r[i].value("server").toString(), fill("{rdap}"));
        QCOMPARE(r[i].value("protocol").toString(), QString("rdap"));
        QCOMPARE(r[i].value("ldhName").toString(), QString("ok.test"));
    }
    QCOMPARE(r[1].value("port43").toString(), QString("whois.registrar.test"));

    // net.test's answer has its own "type" member. The line's type must stay "answer", and the
    // original value must move to rdap_type.
    const Outcome own = runCli({"--json", "net.test"});
    const QList<QJsonObject> n = jsonLines(own.out);
    QCOMPARE(n.size(), 2);
    QCOMPARE(n[0].value("type").toString(), QString("answer"));
    QCOMPARE(n[0].value("rdap_type").toString(), QString("own type"));

    const Outcome whoisRun = runCli({"--json", "--whois", "chain.com"});
    const QList<QJsonObject> w = jsonLines(whoisRun.out);
    QCOMPARE(w.size(), 3);
    // A WHOIS answer line gives the server as a bare address. The record's sources give the
    // registrar as address:port, as in the first jsonRecord row.
    QCOMPARE(w[0].value("server").toString(), QString("127.0.0.31"));
    QCOMPARE(w[0].value("protocol").toString(), QString("whois"));
    QCOMPARE(w[0].value("role").toString(), QString("registry"));
    QVERIFY(w[0].value("text").toString().contains("Domain Name: CHAIN.COM"));
    QCOMPARE(w[1].value("server").toString(), QString("127.0.0.32"));
    QCOMPARE(w[1].value("role").toString(), QString("registrar"));
}

// Rows starting with "~" are matched as line prefixes and the others must match exactly. The date
// rows stop at "(" because the rest depends on the day the test runs.
void TestCliRecord::summary_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("answersStart"); // what standard output starts with
    QTest::addColumn<QStringList>("rows");     // the summary's lines, in order, from its heading on

    QTest::newRow("WHOIS chain")
        << QStringList{"--summary", "--whois", "chain.com"} << 0 << "--- 127.0.0.31 ---\n   Domain Name: CHAIN.COM\n"
        << QStringList{"--- Summary ---",
                       "Registration:            registered",
                       "~Evidence:                ",
                       "Domain:                  chain.com",
                       "Registrar:               Example Registrar, Inc.",
                       "~Registrar IANA ID:       9999",
                       "~Registrar abuse e-mail:  abuse@registrar.example",
                       "~Created:                 1995-08-14 (",
                       "~Updated:                 2024-08-14 (",
                       "~Expires:                 2028-08-13 (in ",
                       "Status:                  clientTransferProhibited",
                       "Name servers:            ns1.chain.com",
                       "                         ns2.chain.com",
                       "DNSSEC:                  unsigned",
                       "Registrant name:         redacted",
                       "Registrant organization: Chain Holdings",
                       "Registrant country:      GB"};
    // For a not-found answer, output starts directly with the summary heading, so no answer text
    // is printed before it. For a rate limit, the registry's heading comes first.
    QTest::newRow("not found") << QStringList{"--summary", "--whois", "none.com"} << 1 << "--- Summary ---\n"
                               << QStringList{"--- Summary ---", "Registration: not registered", "~Evidence:     "};
    QTest::newRow("rate limited") << QStringList{"--summary", "--whois", "busy.com"} << 3 << "--- 127.0.0.31 ---\n"
                                  << QStringList{"--- Summary ---", "Registration: rate limited", "~Evidence:     127.0.0.31"};
}

// The search starts at the first summary heading. Each row must match a line after the one the
// previous row matched, and unmatched lines in between are allowed.
void TestCliRecord::summary()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, answersStart);
    QFETCH(QStringList, rows);
    const Outcome o = runCli(args);
    QVERIFY2(o.exitCode == exitCode, qPrintable(o.out + o.err));
    QVERIFY2(o.out.startsWith(answersStart), qPrintable(o.out));
    const qsizetype at = o.out.indexOf("--- Summary ---\n");
    QVERIFY2(at >= 0, qPrintable(o.out));
    // SkipEmptyParts drops blank lines, so an expected row can never match an empty line.
    const QStringList lines = o.out.mid(at).split('\n', Qt::SkipEmptyParts);
    QVERIFY2(lines.size() >= rows.size(), qPrintable(o.out));
    // Rows in order, each a line of its own; "~" rows give the line's start.
    int i = 0;
    for (const QString &row : rows) {
        if (row.startsWith('~')) {
            while (i < lines.size() && !lines[i].startsWith(row.mid(1)))
                ++i;
        } else {
            while (i < lines.size() && lines[i] != row)
                ++i;
        }
        QVERIFY2(i < lines.size(), qPrintable("missing or out of order: " + row + "\n" + o.out));
        // Stepping past the matched line means two identical rows need two separate lines.
        ++i;
    }
}

void TestCliRecord::summaryUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");
    QTest::newRow("with --json") << QStringList{"--summary", "--json", "chain.com"}
                                 << "tallowmere-whois: --summary does not go with --json";
    QTest::newRow("with --raw") << QStringList{"--raw", "--summary", "chain.com"}
                                << "tallowmere-whois: --summary does not go with --raw";
}

// A conflicting option must fail before any lookup. The status is 1, the message goes to standard
// error, and nothing is printed to standard output. The registry's query count, taken before the
// run, must not change.
void TestCliRecord::summaryUsage()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);
    const int before = int(registry.queries().size());
    const Outcome o = runCli(args);
    QCOMPARE(o.exitCode, 1);
    QVERIFY2(o.err.startsWith(err), qPrintable(o.err));
    QCOMPARE(o.out, QString());
    QCOMPARE(int(registry.queries().size()), before);
}

QTEST_GUILESS_MAIN(TestCliRecord)
#include "tst_clirecord.moc"
