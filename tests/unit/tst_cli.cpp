// tallowmere-whois as a user runs it: the built program in a home of its own
// with a servers list that points at whois servers on loopback.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QStandardPaths>
#include <QtTest>

#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

// The placeholders {pA} and {pB} are replaced by fill. Server A handles ".test" and follows
// "refer:" lines, and B is reached for queries that no domain pattern matches, as HANDLE-9 shows.
// An answer holding "No match for" counts as not found.
const QString serversList = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2025-01-01 00:00">
  <exactservers>
    <server exactname="127.0.0.21" port="{pA}" type="whois">
      <domains>
        "\.test"
      </domains>
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="127.0.0.22" port="{pB}" type="whois" superserver="true">
    </server>
  </exactservers>
  <notfoundmasks>
    "No match for"
  </notfoundmasks>
</corvishconfig>
)XML";


} // namespace

class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void run_data();
    void run();
    void settingsAreTheProgramsOwn();
    void terminalGetsNoControlSequences();
    void ipv6Server_data();
    void ipv6Server();
    void rawIsTheBytesAsReceived();
    void libraryOnlyWhenNeeded_data();
    void libraryOnlyWhenNeeded();

private:
    // exitCode stays -1 when the program timed out or did not exit normally. bytes is standard
    // output as received, and out is that output decoded as UTF-8.
    struct Outcome
    {
        int exitCode = -1;
        QByteArray bytes;
        QString out;
        QString err;
    };
    Outcome runCli(const QStringList &args, bool onTerminal = false, const QStringList &extraEnv = {});
    QString fill(QString text) const;

    QString program;
    // The program's HOME and XDG folders for every run.
    QTemporaryDir home;
    // direct listens on the fixture's default address, while a and b take the two loopback
    // addresses the list names.
    WhoisFixtureServer direct, a, b;
    // A loopback port with nothing listening, used for connection-refused cases.
    quint16 refused = 0;
};

void TestCli::initTestCase()
{
    useTestSettings();
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    // QFAIL rather than a skip: every test here needs the built program.
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QVERIFY(home.isValid());
    QVERIFY(direct.start());
    // The two fixtures must sit on distinct loopback addresses, because the list names servers by
    // address.
    QVERIFY(a.start(QHostAddress("127.0.0.21")));
    QVERIFY(b.start(QHostAddress("127.0.0.22")));
    refused = closedLoopbackPort();

    // An answer holding ESC and BEL, for the terminal test.
    direct.setAnswer("evil.test", "owner: a\x1b]0;owned\x07" "b\n");
    // CRLF line ends. Normal output expects plain line feeds, while --raw expects them kept.
    direct.setAnswer("example.com", "Domain Name: EXAMPLE.COM\r\nRegistrar: Test <&>\r\n");
    a.setAnswer("chain.test", "domain: chain.test\nrefer: 127.0.0.22\n");
    a.setAnswer("none.test", "No match for none.test\n");
    b.setDefaultAnswer("registrant: someone\n");
    direct.setAnswer("utf8.test", "owner: J\xc3\xbcrgen M\xc3\xbcller\n");
    // The single byte 0xfc, which the program must print as ü in UTF-8.
    direct.setAnswer("latin1.test", "owner: J\xfcrgen\r\n");
    direct.setAnswer("xn--bcher-kva.example", "Domain Name: XN--BCHER-KVA.EXAMPLE\n");
    // fill is applied here so the referral points at the refused port.
    a.setAnswer("broken.test", fill("domain: broken.test\nrefer: 127.0.0.1:{refused}\n").toUtf8());

    // The program's own places, as XDG puts them.
    const QString data = home.path() + "/data/Tallowmere Pro";
    // The servers list is written where XDG_DATA_HOME places the program's data.
    QVERIFY(QDir().mkpath(data));
    QFile list(data + "/serverslist.xml");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(fill(serversList).toUtf8());
    list.close();
    // The settings file is written before any run, so every run reads it.
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[general]\ntimeout=3000\n");
}

// Replaces each placeholder it knows. Others, such as {p6}, are left for the caller.
QString TestCli::fill(QString text) const
{
    text.replace("{pDirect}", QString::number(direct.port()));
    text.replace("{pA}", QString::number(a.port()));
    text.replace("{pB}", QString::number(b.port()));
    text.replace("{refused}", QString::number(refused));
    return text;
}

// Runs the program once and waits up to 20 seconds for it.
TestCli::Outcome TestCli::runCli(const QStringList &args, bool onTerminal, const QStringList &extraEnv)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    // As from a console without a display: the program picks its own
    // platform.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    // Each "NAME=value" entry is split at its first '='. section(1) takes everything after it, so
    // a value may itself hold '='.
    for (const QString &item : extraEnv)
        env.insert(item.section('=', 0, 0), item.section('=', 1));
    p.setProcessEnvironment(env);
    if (onTerminal) {
        // script(1) gives the program a pseudo-terminal for its output.
        QStringList quoted{program};
        for (const QString &a : args)
            quoted << "'" + a + "'";
        // script -q stays quiet and -e passes on the child's exit code. -c runs the quoted command
        // line, and /dev/null discards the typescript.
        p.start("script", {"-qec", quoted.join(' '), "/dev/null"});
    } else {
        // The log into a pipe only with --verbose (and never with --quiet).
        const bool quiet = args.contains("--quiet") || args.contains("-q");
        p.start(program, quiet ? args : QStringList{"--verbose"} + args);
    }
    Outcome o;
    // On a timeout the process is killed, and the outcome is returned with exitCode -1 and no
    // output.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished(2000);
        return o;
    }
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.bytes = p.readAllStandardOutput();
    o.out = QString::fromUtf8(o.bytes);
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// Placeholders in args and in both expected columns are filled in run().
void TestCli::run_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err"); // whole, or "~" and a text it starts with

    // The fixture's CRLF line ends come out as plain line feeds under a header naming the server.
    QTest::newRow("direct query")
        << QStringList{"--server", "127.0.0.1:{pDirect}", "example.com"} << 0
        << "--- 127.0.0.1 ---\nDomain Name: EXAMPLE.COM\nRegistrar: Test <&>\n"
        << "> Starting whois request: host=127.0.0.1, port={pDirect}, query=example.com\n"
           "> Request completed succesfully\n";
    QTest::newRow("direct query, URL changed to host")
        << QStringList{"--server=127.0.0.1:{pDirect}", "https://example.com/x"} << 0
        << "--- 127.0.0.1 ---\nDomain Name: EXAMPLE.COM\nRegistrar: Test <&>\n"
        << "> Query https://example.com/x was changed to example.com\n"
           "> Starting whois request: host=127.0.0.1, port={pDirect}, query=example.com\n"
           "> Request completed succesfully\n";
    // --raw drops the header and keeps the CRLF as sent.
    QTest::newRow("raw")
        << QStringList{"--raw", "--server", "127.0.0.1:{pDirect}", "example.com"} << 0
        << "Domain Name: EXAMPLE.COM\r\nRegistrar: Test <&>\r\n"
        << "~> Starting whois request";
    // A's answer matches the referral mask, so the program goes on to query B.
    QTest::newRow("smart, referral")
        << QStringList{"chain.test"} << 0
        << "--- 127.0.0.21 ---\ndomain: chain.test\nrefer: 127.0.0.22\n--- 127.0.0.22 ---\nregistrant: someone\n"
        << "> Starting smart whois request: query=chain.test\n"
           "> Starting WHOIS request: host=127.0.0.21, port={pA}, query=chain.test\n"
           "> Request completed succesfully\n"
           "> Referral found: 127.0.0.22\n"
           "> Starting WHOIS request: host=127.0.0.22, port={pB}, query=chain.test\n"
           "> Request completed succesfully\n";
    // The registry said no match; the other server's answer holds no fact.
    QTest::newRow("smart, raw answers, not-found one too: not registered, exit 1")
        << QStringList{"--raw", "none.test"} << 1
        << "No match for none.test\nregistrant: someone\n" << "~> Starting smart whois request: query=none.test\n";
    QTest::newRow("smart, handle to the fallback server")
        << QStringList{"HANDLE-9"} << 0 << "--- 127.0.0.22 ---\nregistrant: someone\n"
        << "> Starting smart whois request: query=HANDLE-9\n"
           "> Unable to determine how to handle request\n"
           "> Querying fallback server 127.0.0.22\n"
           "> Starting WHOIS request: host=127.0.0.22, port={pB}, query=HANDLE-9\n"
           "> Request completed succesfully\n";
    // Nothing on standard output, and exit code 2 when the connection is refused.
    QTest::newRow("refused: exit 2")
        << QStringList{"--server", "127.0.0.1:{refused}", "example.com"} << 2 << ""
        << "> Starting whois request: host=127.0.0.1, port={refused}, query=example.com\n"
           "> Socket error: Connection refused\n";
    QTest::newRow("direct, UTF-8 answer") << QStringList{"--server", "127.0.0.1:{pDirect}", "utf8.test"} << 0
                                          << QString::fromUtf8("--- 127.0.0.1 ---\nowner: Jürgen Müller\n") << "~> Starting";
    QTest::newRow("direct, ISO-8859-1 answer") << QStringList{"--server", "127.0.0.1:{pDirect}", "latin1.test"} << 0
                                               << QString::fromUtf8("--- 127.0.0.1 ---\nowner: Jürgen\n") << "~> Starting";
    // The referral fails, but A's records were already printed, so the exit code is 0.
    QTest::newRow("failed referral after records: exit 0")
        << QStringList{"broken.test"} << 0 << "--- 127.0.0.21 ---\ndomain: broken.test\nrefer: 127.0.0.1:{refused}\n"
        << "> Starting smart whois request: query=broken.test\n"
           "> Starting WHOIS request: host=127.0.0.21, port={pA}, query=broken.test\n"
           "> Request completed succesfully\n"
           "> Referral found: 127.0.0.1:{refused}\n"
           "> Starting WHOIS request: host=127.0.0.1, port={refused}, query=broken.test\n"
           "> 127.0.0.1 could not be queried (Connection refused); the records above stand\n";
    // The empty label is found before any connection is made.
    QTest::newRow("invalid internationalised name: nothing sent, exit 1")
        << QStringList{QString::fromUtf8("m\xc3\xbcller..test")} << 1 << ""
        << QString::fromUtf8("tallowmere-whois: \"m\xc3\xbcller..test\" is not a valid domain name (empty label); "
                             "nothing was sent\n");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "~Usage: tallowmere-whois" << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "~tallowmere-whois 2." << "";
    QTest::newRow("quiet: no log")
        << QStringList{"--quiet", "chain.test"} << 0
        << "--- 127.0.0.21 ---\ndomain: chain.test\nrefer: 127.0.0.22\n--- 127.0.0.22 ---\nregistrant: someone\n" << "";
    // Under --quiet the request log is gone, but the error that ended the request is still
    // printed.
    QTest::newRow("quiet: the error that ended the request stays")
        << QStringList{"-q", "--server", "127.0.0.1:{refused}", "example.com"} << 2 << ""
        << "> Socket error: Connection refused\n";
    QTest::newRow("no query") << QStringList{} << 1 << "" << "~tallowmere-whois: no query given";
    QTest::newRow("quiet and verbose") << QStringList{"--quiet", "--verbose", "x.test"} << 1 << ""
                                       << "~tallowmere-whois: --quiet and --verbose do not go together";
    QTest::newRow("unknown option") << QStringList{"--bogus", "x.test"} << 1 << "" << "~tallowmere-whois: Unknown option";
    QTest::newRow("bad port") << QStringList{"--server", "127.0.0.1:http", "x.test"} << 1 << ""
                              << "~tallowmere-whois: bad port";
    QTest::newRow("port out of range") << QStringList{"--server", "127.0.0.1:65536", "x.test"} << 1 << ""
                                       << "~tallowmere-whois: bad port";
    QTest::newRow("two queries") << QStringList{"a.test", "b.test"} << 1 << ""
                                 << "~tallowmere-whois: one query at a time";
    QTest::newRow("query with a line break") << QStringList{"--server", "127.0.0.1:{pDirect}", "a.test\r\nquit"} << 1
                                             << "" << "~tallowmere-whois: the query holds control characters";
    QTest::newRow("IPv6 server, bracket not closed") << QStringList{"--server", "[::1:43", "x.test"} << 1 << ""
                                                     << "~tallowmere-whois: bad --server [::1:43";
    QTest::newRow("IPv6 server, bad port") << QStringList{"--server", "[::1]:0", "x.test"} << 1 << ""
                                           << "~tallowmere-whois: bad port";
    QTest::newRow("two colons, not an IPv6 address") << QStringList{"--server", "whois.test:43:43", "x.test"} << 1 << ""
                                                     << "~tallowmere-whois: bad --server whois.test:43:43 (neither";
    QTest::newRow("name in brackets") << QStringList{"--server", "[whois.test]:43", "x.test"} << 1 << ""
                                      << "~tallowmere-whois: bad --server [whois.test]:43 (brackets";
    QTest::newRow("server without host") << QStringList{"--server", ":43", "x.test"} << 1 << ""
                                         << "~tallowmere-whois: --server needs a host";
    QTest::newRow("server without value") << QStringList{"x.test", "--server"} << 1 << ""
                                          << "~tallowmere-whois: Missing value";
    QTest::newRow("proxy and no proxy") << QStringList{"--proxy", "socks5h://127.0.0.1:1080", "--no-proxy", "x.test"}
                                        << 1 << "" << "~tallowmere-whois: --proxy and --no-proxy do not go together";
    QTest::newRow("proxy of a kind not spoken") << QStringList{"--proxy", "socks4://127.0.0.1:1080", "x.test"} << 1
                                                << "" << "~tallowmere-whois: --proxy takes socks5h://";
    QTest::newRow("proxy without host") << QStringList{"--proxy", "socks5h://:1080", "x.test"} << 1 << ""
                                        << "~tallowmere-whois: bad --proxy";
}

// Every argument is filled with the fixture ports before the run.
void TestCli::run()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    for (QString &arg : args)
        arg = fill(arg);

    const Outcome o = runCli(args);
    QCOMPARE(o.exitCode, exitCode);
    if (out.startsWith('~'))
        QVERIFY2(o.out.startsWith(out.mid(1)), qPrintable(o.out));
    else
        QCOMPARE(o.out, fill(out));
    if (err.startsWith('~'))
        QVERIFY2(o.err.startsWith(fill(err.mid(1))), qPrintable(o.err));
    else
        QCOMPARE(o.err, fill(err));
    // Nothing but log lines on standard error when the request ran: no
    // warnings from the toolkit, with or without a display.
    if (!o.err.startsWith("tallowmere-whois: ")) {
        for (const QString &line : o.err.split('\n', Qt::SkipEmptyParts))
            QVERIFY2(line.startsWith("> "), qPrintable(line));
    }
}

// The settings file stays rewritten for the test functions that run after this one.
void TestCli::settingsAreTheProgramsOwn()
{
    // A fallback server chosen in the program's preferences is the one the
    // command line asks.
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(fill("[general]\ntimeout=3000\n[whois]\nfallbackserver=127.0.0.1:{pDirect}\n").toUtf8());
    conf.close();
    direct.setAnswer("HANDLE-1", "handle: HANDLE-1\n");
    // HANDLE-1 matches no domain pattern, so the fallback server from the preferences is asked
    // instead of B.
    const Outcome o = runCli({"HANDLE-1"});
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.out, QString("--- 127.0.0.1 ---\nhandle: HANDLE-1\n"));
    QVERIFY2(o.err.contains(fill("> Querying fallback server 127.0.0.1\n")), qPrintable(o.err));
}

// Piped output keeps ESC and BEL as received. On a terminal they must become the Unicode control
// pictures U+241B and U+2407.
void TestCli::terminalGetsNoControlSequences()
{
    if (QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("script(1) is not installed");
    const QStringList args{"--server", direct.hostPort(), "evil.test"};
    const Outcome piped = runCli(args);
    QCOMPARE(piped.exitCode, 0);
    QVERIFY(piped.out.contains("owner: a\x1b]0;owned\x07" "b"));
    const Outcome tty = runCli(args, true);
    QCOMPARE(tty.exitCode, 0);
    // The failure message percent-encodes the output so control characters can be seen.
    QVERIFY2(tty.out.contains(QStringLiteral("owner: a\u241B]0;owned\u2407b")),
             tty.out.toUtf8().toPercentEncoding(" :>=").constData());
    QVERIFY(!tty.out.contains(QChar(0x1b)));
}

void TestCli::ipv6Server_data()
{
    QTest::addColumn<QString>("server");
    // {p6} is replaced in the test itself, not by fill.
    QTest::newRow("in brackets with a port") << "[::1]:{p6}";
    // Surrounding spaces must be ignored when the server is read.
    QTest::newRow("in brackets, port after a space") << " [::1]:{p6} ";
}

void TestCli::ipv6Server()
{
    QFETCH(QString, server);
    WhoisFixtureServer v6;
    // Skips where ::1 cannot be bound.
    if (!v6.start(QHostAddress::LocalHostIPv6))
        QSKIP("no IPv6 loopback here");
    v6.setDefaultAnswer("Domain Name: V6.TEST\n");
    server.replace("{p6}", QString::number(v6.port()));
    const Outcome o = runCli({"--server", server, "v6.test"});
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.out, QString("--- ::1 ---\nDomain Name: V6.TEST\n"));
    // The fixture received exactly one query, and it was "v6.test".
    QCOMPARE(v6.queries(), QList<QByteArray>{"v6.test"});
}

// --raw into a pipe: the bytes each server sent, whatever their charset.
void TestCli::rawIsTheBytesAsReceived()
{
    // Raw bytes are compared rather than decoded text, because 0xfc alone is not valid UTF-8.
    const Outcome o = runCli({"--raw", "--server", direct.hostPort(), "latin1.test"});
    QCOMPARE(o.exitCode, 0);
    QCOMPARE(o.bytes, QByteArray("owner: J\xfcrgen\r\n"));
}

// libcurl, libidn2 and libxml2 (with the libraries they bring) are opened
// when a request first needs them: HTTP, a name that is not plain ASCII, a
// gateway's page. The dynamic loader's own log (LD_DEBUG=files) names every
// library it opens.
void TestCli::libraryOnlyWhenNeeded_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QStringList>("present");
    const QStringList all{"libcurl", "libidn2", "libxml2"};
    QTest::newRow("direct") << QStringList{"--server", "127.0.0.1:{pDirect}", "example.com"} << all << QStringList{};
    QTest::newRow("smart, WHOIS only") << QStringList{"--whois", "chain.test"} << all << QStringList{};
    QTest::newRow("help") << QStringList{"--help"} << all << QStringList{};
    // A name that is not plain ASCII must load libidn2 and still leave libcurl and libxml2
    // unloaded.
    QTest::newRow("internationalised name")
        << QStringList{"--server", "127.0.0.1:{pDirect}", QString::fromUtf16(u"b\u00fccher.example")}
        << QStringList{"libcurl", "libxml2"} << QStringList{"libidn2"};
}

void TestCli::libraryOnlyWhenNeeded()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, absent);
    QFETCH(QStringList, present);
    for (QString &arg : args)
        arg = fill(arg);
    // LD_DEBUG=files makes the dynamic loader write the files it opens to standard error.
    const Outcome o = runCli(args, false, {"LD_DEBUG=files"});
    QCOMPARE(o.exitCode, 0);
    // Without loader lines the "absent" checks would pass on nothing, so the test fails instead.
    QVERIFY2(o.err.contains("calling init:"), "no loader log: LD_DEBUG is not honoured here");
    for (const QString &name : absent)
        QVERIFY2(!o.err.contains(name), qPrintable(name + " loaded:\n" + o.err));
    for (const QString &name : present)
        QVERIFY2(o.err.contains(name), qPrintable(name + " not loaded:\n" + o.err));
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
