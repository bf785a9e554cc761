/*
 * Runs the built command-line program as a child process with --batch against several loopback
 * WHOIS fixtures and a routing fixture, then checks its JSON-lines or CSV output, its exit status
 * and how many queries each fixture received. initTestCase must run first: it starts every
 * fixture, writes the server list and settings into the temporary home, and env() points each
 * child at that home. jsonLines and outcomesOf parse what a run wrote, and startSlowRun starts the
 * long eight-query run that the kill and interrupt tests cut short. Fixture query counters keep
 * counting across tests, so each test records a starting value and compares differences.
 */
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/batchrun.h"
#include "support/limitedwhoisserver.h"
#include "support/programrun.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"

// The front end's --batch against loopback servers that keep limits of
// their own: rows, duplicates, resume after a kill, interrupts, statuses.
class TestCliBatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void outcomes_data();
    void outcomes();
    void csvRows();
    void addressesOriginAs_data();
    void addressesOriginAs();
    void progress_data();
    void progress();
    void usage_data();
    void usage();
    void unusableFiles_data();
    void unusableFiles();
    void resumeAfterKill();
    void interruptEndsCleanly();

private:
    QString writeList(const QString &name, const QByteArray &text);
    // Every child run gets this environment, built by frontEndEnvironment from the temporary
    // home's path, so the program reads the server list and settings that initTestCase writes
    // there.
    QProcessEnvironment env() const { return frontEndEnvironment(home.path()); }
    static QList<QJsonObject> jsonLines(const QByteArray &text, bool *whole);
    static QMap<QString, QString> outcomesOf(const QList<QJsonObject> &lines);
    void startSlowRun(QProcess &p, const QString &out);

    QString program;
    QTemporaryDir home;
    LimitedWhoisServer ok{{4, 100, 1000}}, none{{4, 100, 1000}}, busy{{4, 100, 1000}}, slow{{1, 100, 1000}},
        net{{4, 100, 1000}};
    RoutingFixtureServer routing;
};

namespace {

// The answer from ok and slow. The holder starts with "=" and contains a comma, so csvRows can
// check formula escaping and quoting. The two name servers are upper case; CSV shows them
// lower-cased and joined by a space.
const QByteArray Registered = "Domain Name: EXAMPLE.OK\r\nRegistrar: Example Registrar\r\n"
                              "Registrant Organization: =SUM(A1,A2)\r\n"
                              "Creation Date: 2001-02-03T04:05:06Z\r\n"
                              "Name Server: NS1.EXAMPLE.OK\r\nName Server: NS2.EXAMPLE.OK\r\n";

} // namespace

void TestCliBatch::initTestCase()
{
    useTestSettings();
    // The program path comes from the build's binary directory in the environment; a missing
    // binary fails the whole suite at once.
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QVERIFY(home.isValid());
    // Each fixture gets its own loopback address because the server list below matches servers by
    // exact name and port.
    QVERIFY(ok.start("127.0.0.71"));
    QVERIFY(none.start("127.0.0.72"));
    QVERIFY(busy.start("127.0.0.73"));
    QVERIFY(slow.start("127.0.0.74"));
    QVERIFY(net.start("127.0.0.76"));
    QVERIFY(routing.start());
    net.setAnswer("NetRange: 10.0.0.0 - 10.255.255.255\r\nNetName: TEST-NET\r\nOrganization: Test Org\r\n");
    ok.setAnswer(Registered);
    none.setAnswer("No match for \"X.NONE\".\r\n");
    // The busy fixture refuses every query, which the program reports as "rate limited".
    busy.setAlwaysRefuse(true);
    slow.setAnswer(Registered);
    slow.setDelay(300);

    // Port 1 on loopback: nothing listens, the connection is refused.
    const QString server = R"(<server exactname="%1" port="%2" type="whois" rate="100/s" connections="4">)"
                           R"(<domains>"\.%3$"</domains></server>)";
    // The three .arg calls fill the host name, port and domain suffix. For ok this gives a server
    // that answers names matching "\.ok$". The slow entry's connection count is replaced in the
    // template before the args are filled, so only that server allows one connection. The err
    // entry uses port 1, and the net entry gains an ipblocks element so that addresses in that
    // block go to net. The notfoundmasks text matches the none fixture's answer, which turns it
    // into "not registered".
    const QString list = "<corvishconfig><exactservers>" + server.arg("127.0.0.71").arg(ok.port()).arg("ok")
                         + server.arg("127.0.0.72").arg(none.port()).arg("none")
                         + server.arg("127.0.0.73").arg(busy.port()).arg("busy")
                         + QString(server).replace("connections=\"4\"", "connections=\"1\"").arg("127.0.0.74").arg(slow.port()).arg("slow")
                         + server.arg("127.0.0.75").arg(1).arg("err")
                         + QString(server).replace("</server>", "<ipblocks>\"10.0.0.0/8\"</ipblocks></server>")
                               .arg("127.0.0.76").arg(net.port()).arg("net")
                         + "</exactservers><notfoundmasks>\"No match for\"</notfoundmasks></corvishconfig>";
    // The data and config folders sit under the temporary home, so no run touches the real user's
    // files.
    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile file(data + "/serverslist.xml");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(list.toUtf8());
    file.close();
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // WHOIS only (no RDAP bootstrap here); a refusing host rests 1 s, 2 s.
    conf.write("[General]\ntimeout=3000\nprotocol=2\n[batch]\nrateLimitPause=1\n");
}

QString TestCliBatch::writeList(const QString &name, const QByteArray &text)
{
    // Truncate lets tests reuse a name such as list.txt without leftovers from an earlier row. An
    // open failure returns an empty path, which the caller passes straight to the program.
    const QString path = home.path() + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QString();
    f.write(text);
    return path;
}

// Returns every line that parses as a JSON object and skips empty lines. whole stays true only if
// the text is empty or ends in a newline and no non-empty line fails to parse. For example,
// "{...}\n{\"q" gives one object and whole false, which is how the tests detect a torn last line.
QList<QJsonObject> TestCliBatch::jsonLines(const QByteArray &text, bool *whole)
{
    *whole = text.isEmpty() || text.endsWith('\n');
    QList<QJsonObject> out;
    for (const QByteArray &line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            *whole = false;
        else
            out << doc.object();
    }
    return out;
}

// Maps each query to its outcome. A repeated query keeps only its last outcome, so a map smaller
// than the line count reveals duplicate lines.
QMap<QString, QString> TestCliBatch::outcomesOf(const QList<QJsonObject> &lines)
{
    QMap<QString, QString> out;
    for (const QJsonObject &o : lines)
        out.insert(o.value("query").toString(), o.value("outcome").toString());
    return out;
}

// Each row: the list, and the outcome of each query asked ("query=outcome"),
// the exit status and the queries each server received.
void TestCliBatch::outcomes_data()
{
    QTest::addColumn<QByteArray>("list");
    QTest::addColumn<bool>("fromStdin");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("okQueries");
    QTest::addColumn<int>("busyQueries");

    // "a.ok" appears three times, once padded and upper-cased, yet expects one line and one query
    // to ok. Comment lines, including an indented one, and blank lines yield nothing.
    QTest::newRow("registered, not registered, error; comments, blanks, duplicates")
        << QByteArray("# names to check\n\na.ok\r\n  A.OK  \nb.none\n   # indented comment\nc.err\na.ok\n") << false
        << QStringList{"a.ok=ok", "b.none=not registered", "c.err=error"} << 0 << 1 << 0;
    QTest::newRow("from standard input") << QByteArray("d.ok\ne.none\n") << true
                                         << QStringList{"d.ok=ok", "e.none=not registered"} << 0 << 1 << 0;
    // The refused host is asked three times in all, matching the two pauses set in the config, and
    // a query still rate limited at the end makes the exit status 3.
    QTest::newRow("rate limited to the end") << QByteArray("f.ok\nx.busy\n") << false
                                             << QStringList{"f.ok=ok", "x.busy=rate limited"} << 3 << 1 << 3;
    QTest::newRow("empty list") << QByteArray("# nothing\n\n") << false << QStringList{} << 0 << 0 << 0;
}

void TestCliBatch::outcomes()
{
    QFETCH(QByteArray, list);
    QFETCH(bool, fromStdin);
    QFETCH(QStringList, expected);
    QFETCH(int, status);
    QFETCH(int, okQueries);
    QFETCH(int, busyQueries);
    // The counters are cumulative over earlier rows and tests, so only the difference made by this
    // run is compared.
    const int okBefore = ok.queries(), busyBefore = busy.queries();

    QProcess p;
    p.setProcessEnvironment(env());
    // The file is written even for the stdin row, where the program reads "-" instead and the file
    // goes unused.
    const QString path = writeList("list.txt", list);
    p.start(program, {"--batch", fromStdin ? QString("-") : path});
    QVERIFY(p.waitForStarted());
    if (fromStdin)
        p.write(list);
    // Closing stdin gives the program end of input; without it the stdin row would wait until the
    // timeout.
    p.closeWriteChannel();
    QVERIFY2(p.waitForFinished(30000), "the batch did not end");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QByteArray out = p.readAllStandardOutput();
    QCOMPARE(p.exitCode(), status);

    bool whole = false;
    const QList<QJsonObject> lines = jsonLines(out, &whole);
    QVERIFY(whole);
    QCOMPARE(lines.size(), expected.size());
    const QMap<QString, QString> got = outcomesOf(lines);
    // Builds "query=outcome" from what the run wrote, so a failure message shows expected and
    // actual side by side; a query with no line shows up as "query=".
    for (const QString &e : expected)
        QCOMPARE(e.section('=', 0, 0) + "=" + got.value(e.section('=', 0, 0)), e);
    for (const QJsonObject &o : lines) {
        QCOMPARE(o.value("type").toString(), QString("record"));
        QCOMPARE(o.value("from_cache"), QJsonValue(false));
        const QString outcome = o.value("outcome").toString();
        // The error field must be present exactly when the outcome is error, and then it must not
        // be empty.
        QCOMPARE(o.contains("error"), outcome == "error");
        if (outcome == "error")
            QVERIFY(!o.value("error").toString().isEmpty());
        if (outcome == "ok") {
            QCOMPARE(o.value("registration").toString(), QString("registered"));
            QCOMPARE(o.value("registrar").toString(), QString("Example Registrar"));
        }
    }
    // Duplicates and repeated queries would show here as extra queries to the fixture.
    QCOMPARE(ok.queries() - okBefore, okQueries);
    QCOMPARE(busy.queries() - busyBefore, busyQueries);
}

void TestCliBatch::csvRows()
{
    const QString path = writeList("csv.txt", "g.ok\nh.none\n");
    // Two jobs let both rows be in flight at once, so their output order is not fixed.
    const FrontEndRun run = runFrontEnd(program, {"--batch", path, "--csv", "--jobs", "2"}, env());
    QCOMPARE(run.exitCode, 0);
    QStringList rows = run.out.split('\n');
    QCOMPARE(rows.takeLast(), QString()); // ends with a line end
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], QString("query,outcome,error,object,registrar,holder,created,updated,expires,status,"
                              "name_servers,network,country,origin_as,abuse_email,from_cache"));
    rows.removeFirst();
    // Sorting removes that ordering before rows are compared by position.
    rows.sort();
    // A holder starting with "=" is not a formula, and its comma is quoted.
    QCOMPARE(rows[0], QString("g.ok,ok,,domain,Example Registrar,\"'=SUM(A1,A2)\",2001-02-03T04:05:06Z,,,,"
                              "ns1.example.ok ns2.example.ok,,,,,false"));
    QCOMPARE(rows[1], QString("h.none,not registered,,,,,,,,,,,,,,false"));
}

// Addresses get their origin AS from the routing service, in one exchange
// for all of them, in JSON and CSV; a service without bulk mode is asked
// for one at a time, which the run says once.
void TestCliBatch::addressesOriginAs_data()
{
    QTest::addColumn<bool>("csv");
    QTest::addColumn<bool>("bulkMode");
    QTest::addColumn<int>("connections");
    QTest::newRow("JSON lines") << false << true << 1;
    QTest::newRow("CSV") << true << true << 1;
    // Without bulk mode the routing fixture sees one connection that finds no bulk support, then
    // one per address: 1 + 3 for the three addresses.
    QTest::newRow("JSON lines, no bulk mode") << false << false << 1 + 3;
}

void TestCliBatch::addressesOriginAs()
{
    QFETCH(bool, csv);
    QFETCH(bool, bulkMode);
    QFETCH(int, connections);
    routing.setBulkMode(bulkMode);
    // The second address has two origin ASes and the third gets an error reply, so it must come
    // out with none.
    routing.setReply("10.9.0.1", RoutingFixtureServer::reply("10.9.0.0/16", "64496", "Routed"));
    routing.setReply("10.9.0.2", RoutingFixtureServer::reply("10.9.0.0/16", "64497 64498", "Routed"));
    routing.setReply("10.9.0.3", "Error: Unable to perform lookup\n");
    const int before = routing.connectionCount();
    QProcessEnvironment e = env();
    // This variable points the program at the routing fixture instead of a real routing service.
    e.insert("TALLOWMERE_ROUTING_SERVER", routing.hostPort());
    QStringList args{"--batch", writeList("addresses.txt", "10.9.0.1\n10.9.0.2\n10.9.0.3\nr.ok\n")};
    if (csv)
        args << "--csv";
    const FrontEndRun run = runFrontEnd(program, args, e);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(routing.connectionCount() - before, connections);
    QCOMPARE(run.err.contains("no bulk mode"), !bulkMode);

    // query -> origin AS as the output writes it
    QMap<QString, QString> originAs;
    if (csv) {
        QStringList rows = run.out.split('\n', Qt::SkipEmptyParts);
        // readCsvLine splits a line while honouring quotes. The origin_as column must come after
        // column 0, which holds the query.
        const QStringList header = BatchOutput::readCsvLine(rows.takeFirst());
        const qsizetype column = header.indexOf("origin_as");
        QVERIFY(column > 0);
        for (const QString &row : rows) {
            const QStringList cells = BatchOutput::readCsvLine(row);
            originAs.insert(cells.at(0), cells.at(column));
        }
    } else {
        bool whole = false;
        for (const QJsonObject &o : jsonLines(run.out.toUtf8(), &whole)) {
            QStringList as;
            // JSON gives origin AS as an array of strings; joining them with a space makes it
            // comparable with the CSV cell.
            for (const QJsonValue &v : o.value("origin_as").toArray())
                as << v.toString();
            originAs.insert(o.value("query").toString(), as.join(' '));
            // Only records that have an origin AS must name the routing fixture as that field's
            // source.
            if (!as.isEmpty()) {
                const QJsonObject source = o.value("sources").toObject().value("origin_as").toObject();
                QCOMPARE(source.value("protocol").toString(), QString("routing"));
                QCOMPARE(source.value("server").toString(), routing.hostPort());
            }
        }
        QVERIFY(whole);
    }
    // One entry per query: three addresses and one domain, which never gets an origin AS.
    QCOMPARE(originAs.size(), 4);
    QCOMPARE(originAs.value("10.9.0.1"), QString("AS64496"));
    QCOMPARE(originAs.value("10.9.0.2"), QString("AS64497 AS64498"));
    QCOMPARE(originAs.value("10.9.0.3"), QString());
    QCOMPARE(originAs.value("r.ok"), QString());
}

// The progress line is for a person at a terminal; a pipe gets none.
void TestCliBatch::progress_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("quiet");
    QTest::addColumn<bool>("shown");
    QTest::newRow("terminal") << true << false << true;
    QTest::newRow("terminal, quiet") << true << true << false;
    QTest::newRow("pipe") << false << false << false;
}

void TestCliBatch::progress()
{
    QFETCH(bool, terminal);
    QFETCH(bool, quiet);
    QFETCH(bool, shown);
    QStringList args{"--batch", writeList("progress.txt", "p1.ok\np2.none\n")};
    if (quiet)
        args << "-q";
    // The last argument chooses whether the program runs at a terminal; the progress line depends
    // on that and on -q.
    const ProgramRun run = runProgram(program, args, env(), false, terminal);
    QCOMPARE(run.exitCode, 0);
    // Standard output holds exactly the two records either way, so progress text never mixes into
    // the results.
    QCOMPARE(run.out.count('\n'), 2);
    QCOMPARE(run.err.contains("2/2 done"), shown);
    QCOMPARE(run.err.contains("hosts waiting"), shown);
}

void TestCliBatch::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("csv without batch") << QStringList{"--csv", "a.ok"};
    QTest::newRow("output without batch") << QStringList{"--output", "x", "a.ok"};
    QTest::newRow("jobs without batch") << QStringList{"--jobs", "2", "a.ok"};
    QTest::newRow("batch and a query") << QStringList{"--batch", "-", "a.ok"};
    QTest::newRow("batch and server") << QStringList{"--batch", "-", "--server", "127.0.0.1"};
    QTest::newRow("batch and summary") << QStringList{"--batch", "-", "--summary"};
    QTest::newRow("csv and json") << QStringList{"--batch", "-", "--csv", "--json"};
    // Zero jobs and a non-number are both usage errors (status 1), not run failures.
    QTest::newRow("jobs zero") << QStringList{"--batch", "-", "--jobs", "0"};
    QTest::newRow("jobs not a number") << QStringList{"--batch", "-", "--jobs", "many"};
}

void TestCliBatch::usage()
{
    QFETCH(QStringList, args);
    const FrontEndRun run = runFrontEnd(program, args, env());
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.isEmpty());
    // Every usage error leaves standard output empty and points the user at --help.
    QVERIFY(run.err.contains("Try 'tallowmere-whois --help'"));
}

// A list that is no regular file, an output through a link or not this
// program's: status 2 at once, nothing asked, the link's target untouched.
void TestCliBatch::unusableFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("list is a folder") << "folder";
    QTest::newRow("list is a named pipe") << "fifo";
    QTest::newRow("list is missing") << "missing";
    QTest::newRow("output is a link") << "link";
    QTest::newRow("output is someone else's file") << "foreign";
}

void TestCliBatch::unusableFiles()
{
    QFETCH(QString, kind);
    // Each row gets its own folder, with spaces in the tag replaced, so a FIFO or link left by one
    // row cannot affect another.
    const QString dir = home.path() + "/files-" + QString(QTest::currentDataTag()).replace(' ', '-');
    QVERIFY(QDir().mkpath(dir));
    QString list = writeList("files.txt", "i.ok\n");
    QString output = dir + "/out.jsonl";
    const QString decoy = dir + "/decoy";
    if (kind == "folder") {
        list = dir;
    } else if (kind == "fifo") {
        list = dir + "/fifo";
        // Opening a FIFO for reading blocks until a writer appears, so the program must refuse it
        // before opening; the 10 s limit on the run bounds a hang.
        QCOMPARE(::mkfifo(QFile::encodeName(list).constData(), 0600), 0);
    } else if (kind == "missing") {
        list = dir + "/no-such-list";
    } else if (kind == "link") {
        QFile d(decoy);
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.write("keep\n");
        d.close();
        // The output path becomes a symbolic link to a file whose content must survive the run.
        QVERIFY(QFile::link(decoy, output));
    } else {
        QFile f(output);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // An existing output that this program did not write must be refused rather than appended
        // to or overwritten.
        f.write("Dear diary,\n");
    }
    const int before = ok.queries();
    const FrontEndRun run = runFrontEnd(program, {"--batch", list, "--output", output}, env(), 10000);
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!run.err.isEmpty());
    // Refusal comes before any query, so the ok fixture's counter is unchanged.
    QCOMPARE(ok.queries(), before);
    if (kind == "link") {
        QFile d(decoy);
        QVERIFY(d.open(QIODevice::ReadOnly));
        QCOMPARE(d.readAll(), QByteArray("keep\n"));
    }
}

void TestCliBatch::startSlowRun(QProcess &p, const QString &out)
{
    QByteArray list;
    // Eight names, s0.slow to s7.slow. The slow fixture delays each answer and allows one
    // connection, so two jobs still finish slowly enough to be cut short mid-run.
    for (int i = 0; i < 8; ++i)
        list += QByteArray("s") + QByteArray::number(i) + ".slow\n";
    p.setProcessEnvironment(env());
    p.start(program, {"--batch", writeList("slow.txt", list), "--output", out, "--jobs", "2"});
    // Only waits for the start; the caller owns the process and decides how it ends.
    QVERIFY(p.waitForStarted());
}

// Killed mid-batch (SIGKILL), then a crash's torn last line added: the
// file holds whole lines, and a rerun asks only what is missing.
void TestCliBatch::resumeAfterKill()
{
    const QString out = home.path() + "/resume.jsonl";
    QFile::remove(out);
    const int before = slow.queries();
    {
        QProcess p;
        startSlowRun(p, out);
        // Waits until at least three whole records are on disk before killing, so there is
        // something to resume from.
        QTRY_VERIFY_WITH_TIMEOUT([&] {
            QFile f(out);
            return f.open(QIODevice::ReadOnly) && f.readAll().count('\n') >= 3;
        }(), 20000);
        ::kill(pid_t(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(5000));
    }
    // A query sent just before the kill is read by the server a slice later.
    QTest::qWait(300);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray first = f.readAll();
    f.close();
    bool whole = false;
    const QList<QJsonObject> done = jsonLines(first, &whole);
    QVERIFY(whole);
    // At least three lines and fewer than eight, so the kill really landed mid-batch.
    QVERIFY(done.size() >= 3 && done.size() < 8);
    QVERIFY(f.open(QIODevice::Append));
    // Appends a half record with no line end, as a crash mid-write would leave it; the rerun must
    // end with whole lines only.
    f.write("{\"query\":\"s7.slow\",\"outc");
    f.close();

    const int afterKill = slow.queries();
    QVERIFY(afterKill - before <= done.size() + 2); // at most the ones in flight beyond
    QProcess again;
    startSlowRun(again, out);
    QVERIFY(again.waitForFinished(30000));
    QCOMPARE(again.exitCode(), 0);
    // The rerun asks exactly the queries without a whole line: for example, four done means four
    // new queries.
    QCOMPARE(slow.queries() - afterKill, 8 - int(done.size()));

    QVERIFY(f.open(QIODevice::ReadOnly));
    const QList<QJsonObject> all = jsonLines(f.readAll(), &whole);
    QVERIFY(whole);
    QCOMPARE(all.size(), 8);
    const QMap<QString, QString> outcomes = outcomesOf(all);
    // Eight distinct queries among eight lines shows that no query was written twice.
    QCOMPARE(outcomes.size(), 8);
    for (const QString &o : outcomes)
        QCOMPARE(o, QString("ok"));
}

// Ctrl-C: in-flight queries stopped, whole lines only, status 130.
void TestCliBatch::interruptEndsCleanly()
{
    const QString out = home.path() + "/interrupt.jsonl";
    QFile::remove(out);
    QProcess p;
    startSlowRun(p, out);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(out).size() > 0, 20000);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY2(p.waitForFinished(5000), "the batch did not end at the interrupt");
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    // 130 is the usual shell status for an interrupt: 128 plus SIGINT's number, 2.
    QCOMPARE(p.exitCode(), 130);
    QFile f(out);
    QVERIFY(f.open(QIODevice::ReadOnly));
    bool whole = false;
    const QList<QJsonObject> lines = jsonLines(f.readAll(), &whole);
    QVERIFY(whole);
    // At least one record was on disk before the interrupt, and the run did not get through all
    // eight.
    QVERIFY(lines.size() >= 1 && lines.size() < 8);
}

// Runs the tests without a GUI application; the moc include is needed because the class with
// Q_OBJECT is declared in this file.
QTEST_GUILESS_MAIN(TestCliBatch)
#include "tst_clibatch.moc"
