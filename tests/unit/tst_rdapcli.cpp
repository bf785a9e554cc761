// tallowmere-whois with RDAP: --rdap, --whois, --json and --raw end to end,
// the built program in a home of its own, the bootstrap and the RDAP answers
// served on loopback, WHOIS from a loopback whois server.
#include <QDir>
#include <QFile>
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

// Each slot runs the built program as a child process. All slots share the temporary home, the two
// loopback servers and the registry and registrar bodies, and initTestCase sets all of these up
// before any slot runs.
class TestRdapCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void automaticAsksRdapWithReferral();
    void json();
    void raw();
    void jsonIsReserialisedRawIsAsReceived();
    void whoisOnly();
    void rdapOnlyFailureIsAnExitStatus();
    void usageErrors_data();
    void usageErrors();
    void help();

private:
    using Outcome = FrontEndRun;
    // Every run gets --verbose put first, so the log lines the tests look for in err are always
    // written. The bootstrap URL is pointed at the RDAP fixture server on each call.
    Outcome runCli(const QStringList &args);

    QString program;
    // Home directory handed to the program. initTestCase writes its data and config files under
    // it, and automaticAsksRdapWithReferral looks for the bootstrap cache there.
    QTemporaryDir home;
    RdapFixtureServer rdap;
    WhoisFixtureServer whois;
    // Exact bodies the RDAP fixture serves for ok.test at the registry and registrar paths, kept
    // so json and raw can compare the program's output against them byte for byte or member for
    // member.
    QByteArray registry, registrar;
};

void TestRdapCli::initTestCase()
{
    useTestSettings();
    // The program path comes from the build directory in TALLOWMERE_BINARY_DIR. A missing or
    // non-executable file fails the whole test case at once, instead of each slot failing on its
    // own.
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QVERIFY(home.isValid());
    // Both servers are started before any URL or port is read, because rdap.url() and whois.port()
    // are built into the bootstrap, the answer bodies and the server list below.
    QVERIFY(rdap.start());
    QVERIFY(whois.start());
    // Every WHOIS query without an answer of its own gets this text, which json, whoisOnly and the
    // automatic fallback compare literally.
    whois.setDefaultAnswer("domain: from whois\n");

    // Newer than the snapshot shipped beside the program, so it is the one used.
    const QByteArray dns = "{\"version\":\"1.0\",\"publication\":\"2099-01-01T00:00:00Z\",\"services\":[[[\"test\"],[\""
                           + rdap.url("/rdap/").toUtf8() + "\"]]]}";
    // The bootstrap maps the test TLD to the fixture's /rdap/ base, so a query for ok.test goes to
    // /rdap/domain/ok.test. A TLD it does not list, such as nosuchtld, has no RDAP service.
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    const QByteArray registryUrl = rdap.url("/rdap/domain/ok.test").toUtf8();
    const QByteArray registrarUrl = rdap.url("/registrar/domain/ok.test").toUtf8();
    // The registry body holds a newline and a related link of RDAP JSON type to the registrar
    // path. The link is what the program follows as a referral; the newline must survive --raw yet
    // must not split the one-line --json output.
    registry = "{\"objectClassName\":\"domain\",\"ldhName\":\"ok.test\",\n \"links\":[{\"rel\":\"related\","
               "\"type\":\"application/rdap+json\",\"href\":\"" + registrarUrl + "\"}]}";
    // This port43 is what plain output prints as the WHOIS server in the second block.
    registrar = "{\"objectClassName\":\"domain\",\"ldhName\":\"ok.test\",\"port43\":\"whois.registrar.test\"}";
    rdap.setScript("/rdap/domain/ok.test", {Answer::json(registry)});
    rdap.setScript("/registrar/domain/ok.test", {Answer::json(registrar)});
    // down.test always answers with status 500; it serves both the --rdap failure and the
    // automatic fallback.
    rdap.setScript("/rdap/domain/down.test", {Answer::json("{}", 500)});

    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile list(data + "/serverslist.xml");
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The server list sends WHOIS for names matching \.test to the loopback WHOIS fixture at its
    // runtime port, marked as a superserver.
    list.write(QStringLiteral("<corvishconfig><exactservers>"
                              "<server exactname=\"127.0.0.1\" port=\"%1\" type=\"whois\" superserver=\"true\">"
                              "<domains>\n\"\\.test\"\n</domains></server></exactservers></corvishconfig>")
                   .arg(whois.port())
                   .toUtf8());
    list.close();
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // Settings file in the config directory of the temporary home, setting timeout to 3000.
    conf.write("[General]\ntimeout=3000\n");
}

TestRdapCli::Outcome TestRdapCli::runCli(const QStringList &args)
{
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.insert("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/"));
    // The log into a pipe; --help and usage rows do not mind it.
    return runFrontEnd(program, QStringList{"--verbose"} + args, env);
}

// With neither --rdap nor --whois, the program asks RDAP, follows the referral and prints one
// block per answer: a header line, then the facts read from that answer.
void TestRdapCli::automaticAsksRdapWithReferral()
{
    const Outcome o = runCli({"ok.test"});
    QCOMPARE(o.exitCode, 0);
    // Both answers come from the same fixture, so both blocks carry the same host:port header.
    const QString server = QStringLiteral("127.0.0.1:%1").arg(rdap.port());
    QCOMPARE(o.out, QString("--- %1 ---\nName: ok.test\nLinks:\n  %2 (related)\n--- %1 ---\nName: ok.test\n"
                            "WHOIS server: whois.registrar.test\n")
                        .arg(server, rdap.url("/registrar/domain/ok.test")));
    QVERIFY2(o.err.contains("> Starting RDAP request: url=" + rdap.url("/rdap/domain/ok.test")), qPrintable(o.err));
    QVERIFY(o.err.contains("> Referral found: " + rdap.url("/registrar/domain/ok.test")));
    // The bootstrap went into the per-user cache.
    QVERIFY(QFileInfo(home.path() + "/cache/Kestrawn/Tallowmere Pro/rdap/dns.json").isFile());
}

void TestRdapCli::json()
{
    const Outcome o = runCli({"--json", "ok.test"});
    QCOMPARE(o.exitCode, 0);
    const QStringList lines = o.out.split('\n', Qt::SkipEmptyParts);
    // Registry, registrar, then the record of the request.
    QCOMPARE(lines.size(), 3);
    // Each answer as it came, with the line's own members beside its members.
    const auto answer = [](const QString &line) {
        // Takes out type, protocol and role, accepting any role that starts with "regist" so both
        // registry and registrar pass, and drops server because its port changes per run. A line
        // that is not such an answer yields an empty object, so the comparison fails.
        QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        const bool own = o.take("type").toString() == "answer" && o.take("protocol").toString() == "rdap"
                         && o.take("role").toString().startsWith("regist");
        o.remove("server");
        return own ? o : QJsonObject();
    };
    QCOMPARE(answer(lines[0]), QJsonDocument::fromJson(registry).object());
    QCOMPARE(answer(lines[1]), QJsonDocument::fromJson(registrar).object());
    QVERIFY(!lines[0].contains('\n'));
    QCOMPARE(QJsonDocument::fromJson(lines[2].toUtf8()).object().value("type").toString(), QString("record"));

    // In JSON mode a WHOIS answer comes out as one line with type, server, protocol, role and
    // text. Only the first of the two lines is checked.
    const Outcome w = runCli({"--json", "--whois", "ok.test"});
    QCOMPARE(w.exitCode, 0);
    const QStringList whoisLines = w.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(whoisLines.size(), 2);
    const QJsonObject chunk = QJsonDocument::fromJson(whoisLines[0].toUtf8()).object();
    QCOMPARE(chunk.value("type").toString(), QString("answer"));
    // The WHOIS server is named by host alone, unlike the host:port of RDAP answers.
    QCOMPARE(chunk.value("server").toString(), QString("127.0.0.1"));
    QCOMPARE(chunk.value("protocol").toString(), QString("whois"));
    QCOMPARE(chunk.value("role").toString(), QString("registry"));
    QCOMPARE(chunk.value("text").toString(), QString("domain: from whois\n"));
}

void TestRdapCli::raw()
{
    const Outcome o = runCli({"--raw", "ok.test"});
    QCOMPARE(o.exitCode, 0);
    // Each body comes out as received, with one newline after it and no header, so the registry's
    // inner newline appears as is.
    QCOMPARE(o.out, QString(registry + "\n" + registrar + "\n"));
}

// What --json writes, exactly: the answer parsed and written compact, keys
// sorted, the last of duplicate keys kept, numbers as doubles (a number a
// double cannot hold as null); --raw writes the bytes as they came.
void TestRdapCli::jsonIsReserialisedRawIsAsReceived()
{
    // The body has extra spaces, keys out of order, a duplicate key, an integer larger than a
    // double holds exactly, a number beyond double range and an escaped é; --json changes each of
    // these.
    const QByteArray odd = "{\"objectClassName\":\"domain\",  \"ldhName\":\"odd.test\",\"b\":1,\"a\":2,\"a\":3,"
                           "\"big\":12345678901234567891,\"huge\":1e400,\"s\":\"\\u00e9\"}";
    rdap.setScript("/rdap/domain/odd.test", {Answer::json(odd)});
    const Outcome j = runCli({"--json", "--rdap", "odd.test"});
    QCOMPARE(j.exitCode, 0);
    // Only the first line is compared. Traced: a becomes 3, the last duplicate.
    // 12345678901234567891 rounds to the nearest double and prints as 12345678901234567000. 1e400
    // becomes null, and the escape comes out as é itself. The line's own members protocol, role,
    // server and type are sorted in among the answer's keys.
    QCOMPARE(j.out.section('\n', 0, 0) + '\n',
             QString::fromUtf8("{\"a\":3,\"b\":1,\"big\":12345678901234567000,\"huge\":null,"
                               "\"ldhName\":\"odd.test\",\"objectClassName\":\"domain\",\"protocol\":\"rdap\","
                               "\"role\":\"registry\",\"s\":\"\u00e9\",\"server\":\"127.0.0.1:%1\",\"type\":\"answer\"}\n")
                 .arg(rdap.port()));
    // The number that cannot be kept is reported in the log together with its byte position.
    QVERIFY2(j.err.contains("the number 1e400 at byte"), qPrintable(j.err));
    const Outcome r = runCli({"--raw", "--rdap", "odd.test"});
    QCOMPARE(r.exitCode, 0);
    // --raw keeps every byte, the spaces and the duplicate key included.
    QCOMPARE(r.out.toUtf8(), odd + "\n");
}

void TestRdapCli::whoisOnly()
{
    const int before = int(rdap.requests().size());
    const Outcome o = runCli({"--whois", "ok.test"});
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.out, QString("--- 127.0.0.1 ---\ndomain: from whois\n"));
    // An unchanged request count on the RDAP fixture shows that --whois made no RDAP request at
    // all.
    QCOMPARE(int(rdap.requests().size()), before);
}

void TestRdapCli::rdapOnlyFailureIsAnExitStatus()
{
    const int whoisBefore = int(whois.queries().size());
    const Outcome o = runCli({"--rdap", "down.test"});
    // A failed --rdap query exits with status 2. The WHOIS query count stays the same, so this
    // mode has no fallback.
    QCOMPARE(o.exitCode, 2);
    QVERIFY2(o.err.contains("server error 500"), qPrintable(o.err));
    QCOMPARE(int(whois.queries().size()), whoisBefore);

    // Nothing to ask over RDAP is a failed query too, not a normal end.
    const Outcome none = runCli({"--rdap", "ok.nosuchtld"});
    // A TLD missing from the bootstrap also gives status 2, and WHOIS is still not asked.
    QCOMPARE(none.exitCode, 2);
    QVERIFY2(none.err.contains("No RDAP service is known for"), qPrintable(none.err));
    QCOMPARE(int(whois.queries().size()), whoisBefore);

    // Automatic mode falls back to WHOIS instead.
    const Outcome a = runCli({"down.test"});
    // The same 500 in automatic mode ends with status 0 and the default WHOIS answer.
    QCOMPARE(a.exitCode, 0);
    QVERIFY(a.err.contains("> Falling back to WHOIS for down.test"));
    QCOMPARE(a.out, QString("--- 127.0.0.1 ---\ndomain: from whois\n"));
}

void TestRdapCli::usageErrors_data()
{
    // Each row pairs options that cannot be combined. Every row must end with status 1, nothing on
    // stdout, and a message on stderr prefixed with the program name.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--rdap and --whois") << QStringList{"--rdap", "--whois", "ok.test"};
    QTest::newRow("--raw and --json") << QStringList{"--raw", "--json", "ok.test"};
    QTest::newRow("--rdap with --server") << QStringList{"--rdap", "--server", "127.0.0.1", "ok.test"};
}

void TestRdapCli::usageErrors()
{
    QFETCH(QStringList, args);
    const Outcome o = runCli(args);
    QCOMPARE(o.exitCode, 1);
    QVERIFY(o.out.isEmpty());
    QVERIFY(o.err.startsWith("tallowmere-whois: "));
}

void TestRdapCli::help()
{
    const Outcome o = runCli({"--help"});
    QCOMPARE(o.exitCode, 0);
    // The help text must name each of the five options; on failure the missing option is the
    // message.
    for (const char *option : {"--rdap", "--whois", "--json", "--raw", "--server"})
        QVERIFY2(o.out.contains(option), option);
}

QTEST_GUILESS_MAIN(TestRdapCli)
#include "tst_rdapcli.moc"
