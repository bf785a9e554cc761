// tallowmere-whois on a terminal and into a pipe: the built program against
// loopback servers, its standard output and standard error each on a
// pseudo-terminal or a pipe. On a terminal, control and bidirectional
// characters and carriage returns inside a line are shown by code; into a
// pipe, --raw gives the bytes as received.
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QtTest>

#include "support/programrun.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// One answer and what a terminal shows of it.
struct AnswerCase
{
    const char *name;
    QByteArray query;
    QByteArray answer;    // as the server sends it (UTF-8)
    QByteArray formatted; // the answer's lines on a terminal (after the header)
    QByteArray rawTty;    // --raw on a terminal
    QByteArray jsonText;  // the "text" member on a terminal, as written between its quotes
    QByteArray piped;     // the answer's lines into a pipe (after the header)
};

QList<AnswerCase> answerCases()
{
    return {
        {"RLO", "rlo.test", "owner: \u202Eevil.test\n", "owner: <U+202E>evil.test\n", "owner: <U+202E>evil.test\n",
         "owner: \\u202eevil.test\\n", "owner: \u202Eevil.test\n"},
        {"LRE RLE PDF LRO", "embed.test", "a\u202Ab\u202Bc\u202Cd\u202De\n", "a<U+202A>b<U+202B>c<U+202C>d<U+202D>e\n",
         "a<U+202A>b<U+202B>c<U+202C>d<U+202D>e\n", "a\\u202ab\\u202bc\\u202cd\\u202de\\n",
         "a\u202Ab\u202Bc\u202Cd\u202De\n"},
        {"LRI RLI FSI PDI", "isolate.test", "x\u2066a\u2069\u2067b\u2069\u2068c\u2069\n",
         "x<U+2066>a<U+2069><U+2067>b<U+2069><U+2068>c<U+2069>\n",
         "x<U+2066>a<U+2069><U+2067>b<U+2069><U+2068>c<U+2069>\n",
         "x\\u2066a\\u2069\\u2067b\\u2069\\u2068c\\u2069\\n", "x\u2066a\u2069\u2067b\u2069\u2068c\u2069\n"},
        {"LRM RLM", "marks.test", "a\u200Eb\u200Fc\n", "a<U+200E>b<U+200F>c\n", "a<U+200E>b<U+200F>c\n",
         "a\\u200eb\\u200fc\\n", "a\u200Eb\u200Fc\n"},
        {"CR inside a line", "cr.test", "Registrant: Evil Corp\rRegistrant: Good Corp\n",
         "Registrant: Evil Corp\u240DRegistrant: Good Corp\n", "Registrant: Evil Corp\u240DRegistrant: Good Corp\n",
         "Registrant: Evil Corp\\rRegistrant: Good Corp\\n", "Registrant: Evil Corp\rRegistrant: Good Corp\n"},
        // CRLF line ends are line ends, not codes.
        {"CRLF line ends", "crlf.test", "Domain: crlf.test\r\nOwner: x\r\n", "Domain: crlf.test\nOwner: x\n",
         "Domain: crlf.test\r\nOwner: x\r\n", "Domain: crlf.test\\r\\nOwner: x\\r\\n", "Domain: crlf.test\nOwner: x\n"},
        {"C0 and C1", "ctl.test", "a\x1b]0;t\x07" "b\x1b[2Jc\x7f\xc2\x9b" "d\tz\n",
         "a\u241B]0;t\u2407b\u241B[2Jc\u2421<U+009B>d\tz\n", "a\u241B]0;t\u2407b\u241B[2Jc\u2421<U+009B>d\tz\n",
         "a\\u001b]0;t\\u0007b\\u001b[2Jc\\u007f\\u009bd\\tz\\n", "a\x1b]0;t\x07" "b\x1b[2Jc\x7f\xc2\x9b" "d\tz\n"},
    };
}

// Characters that must never reach a terminal as they are.
bool hasUnsafe(const QByteArray &bytes)
{
    const QString text = QString::fromUtf8(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text.at(i).unicode();
        const bool lone = u == u'\r' && (i + 1 == text.size() || text.at(i + 1) != QLatin1Char('\n'));
        if ((u < 0x20 && u != u'\n' && u != u'\t' && u != u'\r') || lone || (u >= 0x7f && u <= 0x9f)
            || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F)
            return true;
    }
    return false;
}

QByteArray printable(const QByteArray &bytes)
{
    return bytes.toPercentEncoding(" :>=<-+/.,;()\"{}[]");
}

} // namespace

class TestCliTerminal : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answers_data();
    void answers();
    void logLines_data();
    void logLines();
    void rdapAnswer_data();
    void rdapAnswer();
    void logDestination_data();
    void logDestination();
    void refusedQueries_data();
    void refusedQueries();

private:
    ProgramRun run(const QStringList &args, bool outTty, bool errTty);

    QString program;
    QTemporaryDir home;
    WhoisFixtureServer whois;
    RdapFixtureServer rdap;
    QByteArray registry, registrar, referral;
};

void TestCliTerminal::initTestCase()
{
    useTestSettings();
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QVERIFY(home.isValid());
    QVERIFY(whois.start());
    QVERIFY(rdap.start());
    for (const AnswerCase &c : answerCases())
        whois.setAnswer(c.query, c.answer);

    // RDAP for .test; its registry answer names the registrar by a link with
    // a percent-encoded RLO. Published after the snapshot shipped beside the
    // program and before today, so it is the one used.
    const QByteArray dns = R"({"version":"1.0","publication":"2026-12-10T00:00:00Z","services":[[["test"],[")"
                           + rdap.url("/rdap/").toUtf8() + R"("]]]})";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    referral = rdap.url("/registrar/domain/rlo%E2%80%AE.test").toUtf8();
    registry = R"({"objectClassName":"domain","ldhName":"evil)" "\u202E" R"(tset.test","links":[{"rel":"related",)"
               R"("type":"application/rdap+json","href":")" + referral + R"("}]})";
    registrar = R"({"objectClassName":"domain","ldhName":"rlo.test","port43":"whois)" "\u2066" R"(.test"})";
    rdap.setScript("/rdap/domain/rlo.test", {Answer::json(registry)});
    rdap.setScript("/registrar/domain/rlo%E2%80%AE.test", {Answer::json(registrar)});

    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile list(data + "/serverslist.xml");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(QStringLiteral("<corvishconfig><exactservers>"
                              "<server exactname=\"127.0.0.1\" port=\"%1\" type=\"whois\" superserver=\"true\">"
                              "<domains>\n\"\\.test\"\n</domains></server></exactservers></corvishconfig>")
                   .arg(whois.port())
                   .toUtf8());
    list.close();
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\ntimeout=5000\n");
}

ProgramRun TestCliTerminal::run(const QStringList &args, bool outTty, bool errTty)
{
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.insert("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/"));
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    return runProgram(program, args, env, outTty, errTty);
}

// Every answer × formatted, --raw, --json × terminal, pipe; a direct query,
// so the answer is the whole standard output.
void TestCliTerminal::answers_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("tty");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QByteArray>("out"); // empty: --json into a pipe, checked as JSON

    const QByteArray header = "--- 127.0.0.1 ---\n";
    for (const AnswerCase &c : answerCases()) {
        const QString query = QString::fromLatin1(c.query);
        auto row = [&](const char *mode, bool tty, const QByteArray &out) {
            QTest::addRow("%s, %s, %s", c.name, mode, tty ? "terminal" : "pipe")
                << query << QString::fromLatin1(mode) << tty << c.answer << out;
        };
        row("formatted", true, header + c.formatted);
        row("formatted", false, header + c.piped);
        row("raw", true, c.rawTty);
        row("raw", false, c.answer);
        row("json", true,
            R"({"protocol":"whois","role":"registry","server":"127.0.0.1","text":")" + c.jsonText
                + R"(","type":"answer"})" "\n");
        row("json", false, QByteArray());
    }
}

void TestCliTerminal::answers()
{
    QFETCH(QString, query);
    QFETCH(QString, mode);
    QFETCH(bool, tty);
    QFETCH(QByteArray, answer);
    QFETCH(QByteArray, out);

    QStringList args{"--server", whois.hostPort(), query};
    if (mode != "formatted")
        args.prepend("--" + mode);
    if (!tty)
        args.prepend("--verbose"); // the log into a pipe
    const ProgramRun r = run(args, tty, tty);
    QCOMPARE(r.exitCode, 0);
    // --json: the answer's line, then the record's (checked in tst_clirecord).
    QByteArray shown = r.out;
    if (mode == "json") {
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(QJsonDocument::fromJson(lines[1]).object().value("type").toString(), QString("record"));
        shown = lines[0] + '\n';
    }
    if (!out.isEmpty()) {
        QVERIFY2(shown == out, printable(r.out).constData());
    } else {
        // Into a pipe: JSON with the answer's characters as they are.
        const QJsonObject o = QJsonDocument::fromJson(shown).object();
        QCOMPARE(o.value("text").toString(), QString::fromUtf8(answer));
        QVERIFY(!r.out.contains("<U+"));
    }
    if (tty) {
        QVERIFY2(!hasUnsafe(r.out), printable(r.out).constData());
        if (mode == "json") {
            // Still JSON, and still the same text.
            QJsonParseError e;
            const QJsonObject o = QJsonDocument::fromJson(shown, &e).object();
            QCOMPARE(e.error, QJsonParseError::NoError);
            QCOMPARE(o.value("text").toString(), QString::fromUtf8(answer));
        }
    }
    QCOMPARE(QString::fromUtf8(r.err), QStringLiteral("> Starting whois request: host=127.0.0.1, port=%1, query=%2\n"
                                                      "> Request completed succesfully\n")
                                           .arg(whois.port())
                                           .arg(query));
}

// The log on standard error: text of the query and of servers in log lines.
void TestCliTerminal::logLines_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("tty");
    QTest::addColumn<QString>("line");

    const QString handle = QStringLiteral("HANDLE\u202E-1");
    QTest::newRow("RLO in a handle, terminal") << handle << true << "query=HANDLE<U+202E>-1";
    QTest::newRow("RLO in a handle, pipe") << handle << false << "query=" + handle;
    const QString name = QStringLiteral("a\u2067b.test");
    QTest::newRow("RLI in a refused name, terminal")
        << name << true << "tallowmere-whois: \"a<U+2067>b.test\" is not a valid domain name";
    QTest::newRow("RLI in a refused name, pipe") << name << false << "\"" + name + "\" is not a valid domain name";
}

void TestCliTerminal::logLines()
{
    QFETCH(QString, query);
    QFETCH(bool, tty);
    QFETCH(QString, line);
    // Standard output into a pipe, so only standard error is a terminal.
    const ProgramRun r = run({"--verbose", "--server", whois.hostPort(), query}, false, tty);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(line), qPrintable(err));
    if (tty)
        QVERIFY2(!hasUnsafe(r.err), printable(r.err).constData());
}

// An RDAP answer with bidirectional characters, and a registrar link with a
// percent-encoded one, through every mode on a terminal and into a pipe.
void TestCliTerminal::rdapAnswer_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("tty");
    for (const char *mode : {"formatted", "raw", "json"}) {
        for (bool tty : {true, false})
            QTest::addRow("%s, %s", mode, tty ? "terminal" : "pipe") << QString::fromLatin1(mode) << tty;
    }
}

void TestCliTerminal::rdapAnswer()
{
    QFETCH(QString, mode);
    QFETCH(bool, tty);
    QStringList args{"--rdap", "rlo.test"};
    if (mode != "formatted")
        args.prepend("--" + mode);
    if (!tty)
        args.prepend("--verbose");
    const ProgramRun r = run(args, tty, tty);
    QCOMPARE(r.exitCode, 0);
    const QString server = QStringLiteral("127.0.0.1:%1").arg(rdap.port());

    // The link is logged as it is asked: encoded, on a terminal or not.
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains("> Referral found: " + QString::fromLatin1(referral) + "\n"), qPrintable(err));
    QVERIFY(!err.contains(QChar(0x202E)));
    QCOMPARE(rdap.requestCount("/registrar/domain/rlo%E2%80%AE.test") > 0, true);

    if (mode == "formatted") {
        const QString shown = tty ? "<U+202E>" : "\u202E";
        const QString isolate = tty ? "<U+2066>" : "\u2066";
        QCOMPARE(QString::fromUtf8(r.out), QString("--- %1 ---\nName: evil%2tset.test\nLinks:\n  %3 (related)\n"
                                                   "--- %1 ---\nName: rlo.test\nWHOIS server: whois%4.test\n")
                                               .arg(server, shown, QString::fromLatin1(referral), isolate));
    } else if (mode == "raw") {
        if (tty) {
            QByteArray shown = registry + "\n" + registrar + "\n";
            shown.replace("\u202E", "<U+202E>").replace("\u2066", "<U+2066>");
            QCOMPARE(r.out, shown);
        } else {
            QCOMPARE(r.out, registry + "\n" + registrar + "\n");
        }
    } else {
        // Registry, registrar and the record.
        const QList<QByteArray> lines = r.out.split('\n');
        QCOMPARE(lines.size(), 4);
        const auto answer = [](const QByteArray &line) {
            QJsonObject o = QJsonDocument::fromJson(line).object();
            for (const char *own : {"type", "protocol", "server", "role"})
                o.remove(QLatin1String(own));
            return o;
        };
        QCOMPARE(answer(lines[0]), QJsonDocument::fromJson(registry).object());
        QCOMPARE(answer(lines[1]), QJsonDocument::fromJson(registrar).object());
        QCOMPARE(QJsonDocument::fromJson(lines[2]).object().value("type").toString(), QString("record"));
        QCOMPARE(lines[0].contains("evil\\u202etset.test"), tty);
        QCOMPARE(lines[1].contains("whois\\u2066.test"), tty);
    }
    if (tty) {
        QVERIFY2(!hasUnsafe(r.out), printable(r.out).constData());
        QVERIFY2(!hasUnsafe(r.err), printable(r.err).constData());
    }
}

// The log goes to a terminal, or anywhere with --verbose; --quiet silences
// it everywhere. A line that ends the run is always written.
void TestCliTerminal::logDestination_data()
{
    QTest::addColumn<bool>("errTty");
    QTest::addColumn<QString>("option");
    QTest::addColumn<bool>("refusedPort");
    QTest::addColumn<bool>("logShown");

    QTest::newRow("pipe") << false << "" << false << false;
    QTest::newRow("pipe, --verbose") << false << "--verbose" << false << true;
    QTest::newRow("pipe, --quiet") << false << "--quiet" << false << false;
    QTest::newRow("terminal") << true << "" << false << true;
    QTest::newRow("terminal, --verbose") << true << "--verbose" << false << true;
    QTest::newRow("terminal, --quiet") << true << "--quiet" << false << false;
    QTest::newRow("pipe, server refuses") << false << "" << true << false;
    QTest::newRow("pipe, --quiet, server refuses") << false << "--quiet" << true << false;
    QTest::newRow("terminal, --quiet, server refuses") << true << "--quiet" << true << false;
}

void TestCliTerminal::logDestination()
{
    QFETCH(bool, errTty);
    QFETCH(QString, option);
    QFETCH(bool, refusedPort);
    QFETCH(bool, logShown);

    QString server = whois.hostPort();
    if (refusedPort) {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        server = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    }
    QStringList args{"--server", server, QString::fromLatin1(answerCases().first().query)};
    if (!option.isEmpty())
        args.prepend(option);
    // Standard output into a pipe: the answers are the same either way.
    const ProgramRun r = run(args, false, errTty);
    const QString err = QString::fromUtf8(r.err);
    QCOMPARE(r.exitCode, refusedPort ? 2 : 0);
    QCOMPARE(err.contains("> Starting whois request: host=127.0.0.1"), logShown);
    if (refusedPort) {
        QVERIFY2(err.contains("> Socket error: Connection refused"), qPrintable(err));
        QVERIFY(r.out.isEmpty());
    } else {
        QCOMPARE(err.contains("> Request completed succesfully"), logShown);
        QVERIFY2(r.out.startsWith("--- 127.0.0.1 ---\n"), r.out.constData());
        if (!logShown)
            QCOMPARE(err, QString());
    }
}

// A query that cannot be asked: the reason on standard error, status 1, and
// not a byte to any server, smart or named.
void TestCliTerminal::refusedQueries_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("direct");
    QTest::addColumn<QString>("reason");

    const QString longLabel = QString(3000, 'x') + ".test";
    for (bool direct : {false, true}) {
        const char *how = direct ? "named server" : "smart";
        QTest::addRow("garbage, %s", how) << "!!!@@@###" << direct << "\"!!!@@@###\" is not a valid e-mail address";
        QTest::addRow("3000-character label, %s", how) << longLabel << direct << "has 3000 octets";
        QTest::addRow("64-octet label, %s", how) << QString(64, 'a') + ".test" << direct << "has 64 octets";
        QTest::addRow("URL without host, %s", how) << "http://" << direct << "nothing is left to look up";
        QTest::addRow("bad IPv4, %s", how) << "192.0.2.256" << direct << "not a valid IPv4 address";
        QTest::addRow("only spaces, %s", how) << "   " << direct << "the query is empty";
    }
}

void TestCliTerminal::refusedQueries()
{
    QFETCH(QString, query);
    QFETCH(bool, direct);
    QFETCH(QString, reason);

    const int connections = whois.connections();
    const int rdapRequests = rdap.requests().size();
    QStringList args{"--verbose", query};
    if (direct)
        args = QStringList{"--verbose", "--server", whois.hostPort(), query};
    const ProgramRun r = run(args, false, false);
    const QString err = QString::fromUtf8(r.err);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(err.startsWith("tallowmere-whois: ") && err.contains(reason), qPrintable(err));
    QVERIFY2(err.contains("nothing was sent"), qPrintable(err));
    QVERIFY(!err.contains("> Starting"));
    QVERIFY(r.out.isEmpty());
    QCOMPARE(whois.connections(), connections);
    QCOMPARE(rdap.requests().size(), rdapRequests);
}

QTEST_GUILESS_MAIN(TestCliTerminal)
#include "tst_cliterminal.moc"
