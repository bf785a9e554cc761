// tallowmere-whois answering a repeated command from its replay: the built
// program run three times against loopback servers (asked, answered from
// the cache, replayed), on terminals and into pipes. The replay must print
// what the cached run printed, ages brought up to date, with its exit
// status; anything the run depended on that changed makes it ask again.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "cli/replaymemo.h"
#include "engine/answercache.h"
#include "support/programrun.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// A registered answer for rec.example, served by the direct WHOIS fixture.
const QByteArray RecordAnswer = "Domain Name: REC.EXAMPLE\r\nRegistrar: Example Registrar\r\n"
                                "Creation Date: 2001-02-03T04:05:06Z\r\n";
// A not-found answer. The rows expect exit status 1 for it.
const QByteArray FreeAnswer = "No match for \"FREE.EXAMPLE\".\r\n";
// A rate-limit answer. notKept expects it never to produce a replay.
const QByteArray BusyAnswer = "Query rate limit exceeded. Please try again later.\r\n";

// Ages change between two runs; everything else must not.
QByteArray withoutAges(QByteArray text)
{
    // For example, "stored 12 s ago" and "\"age_seconds\":12" both become "<age>". Two runs then
    // compare equal even though a second or more passed between them.
    static const QRegularExpression age(QStringLiteral("stored [0-9]+ (s|min|h) ago|\"age_seconds\":[0-9]+"));
    return QString::fromUtf8(text).replace(age, QStringLiteral("<age>")).toUtf8();
}

// Device and inode of the one replay file in a folder; a run that writes it
// anew renames a new file over it.
struct ReplayFile {
    QString path;
    quint64 dev = 0, ino = 0;
    // Equality includes device and inode, so a new file renamed onto the same path counts as a
    // different file.
    bool operator==(const ReplayFile &o) const { return path == o.path && dev == o.dev && ino == o.ino; }
};

// Returns an empty path unless exactly one *.replay entry exists. An empty path can therefore mean
// either none or two or more. If lstat fails, dev and ino stay 0.
ReplayFile replayIn(const QString &folder)
{
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.replay")}, QDir::Files | QDir::System);
    ReplayFile f;
    if (names.size() != 1)
        return f;
    f.path = folder + QLatin1Char('/') + names.first();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link put in the replay's place gets its own
    // identity.
    if (::lstat(QFile::encodeName(f.path).constData(), &st) == 0) {
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    }
    return f;
}

} // namespace

// Each slot runs the program up to several times in a fresh home from newHome, so cache entries
// and replays never carry over between rows. The WHOIS and RDAP fixtures are shared across all
// rows, so their counts are read as differences.
class TestCliReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void replaysWhatItPrinted_data();
    void replaysWhatItPrinted();
    void changedInputAsksAgain_data();
    void changedInputAsksAgain();
    void staleReplayIsNotUsed_data();
    void staleReplayIsNotUsed();
    void notKept_data();
    void notKept();

private:
    struct Step {
        ProgramRun run;
        // Counted from the change in the fixtures' totals across a single run.
        int connections = 0; // whois connections and RDAP requests during the run
    };
    // extraEnv holds "NAME=value" strings that are added to the program's environment.
    Step runIn(const QString &home, const QStringList &args, bool outTty = false, bool errTty = false,
               const QStringList &extraEnv = {}) const;
    static QString answersFolder(const QString &home)
    {
        // The test looks for cache entries and *.replay files in this folder under the given home.
        return home + QStringLiteral("/cache/Kestrawn/Tallowmere Pro/answers");
    }
    QStringList direct(const QString &query) const
    {
        // Sends a WHOIS query straight to the fixture, so no servers list is needed to find it.
        return {QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(whois.port()), query};
    }

    WhoisFixtureServer whois;
    RdapFixtureServer rdap;
    QTemporaryDir homes;
    QString program;
    int homeCount = 0;
    // Folders are numbered h1, h2, and so on. Only the settings file is written, with a timeout,
    // and the result of mkpath is not checked.
    QString newHome()
    {
        const QString home = homes.path() + QStringLiteral("/h%1").arg(++homeCount);
        QDir().mkpath(home + QStringLiteral("/config/Kestrawn"));
        QFile conf(home + QStringLiteral("/config/Kestrawn/Tallowmere Pro.conf"));
        if (conf.open(QIODevice::WriteOnly))
            conf.write("[General]\ntimeout=3000\n");
        return home;
    }
};

void TestCliReplay::initTestCase()
{
    useTestSettings();
    QVERIFY(homes.isValid());
    QVERIFY(whois.start());
    whois.setAnswer("rec.example", RecordAnswer);
    whois.setAnswer("free.example", FreeAnswer);
    whois.setAnswer("busy.example", BusyAnswer);

    QVERIFY(rdap.start());
    // The bootstrap maps "test" to the fixture. Only .test queries go through RDAP, and each one
    // also adds a bootstrap request to the count.
    const QByteArray dns = "{\"version\":\"1.0\",\"publication\":\"2099-01-01T00:00:00Z\",\"services\":[[[\"test\"],[\""
                           + rdap.url("/rdap/").toUtf8() + "\"]]]}";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    rdap.setScript("/rdap/domain/rec.test",
                   {Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"rec.test\","
                                 "\"events\":[{\"eventAction\":\"registration\",\"eventDate\":\"2001-02-03T04:05:06Z\"}]}")});

    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
}

TestCliReplay::Step TestCliReplay::runIn(const QString &home, const QStringList &args, bool outTty, bool errTty,
                                         const QStringList &extraEnv) const
{
    QProcessEnvironment env = frontEndEnvironment(home);
    // Any value for this variable set by frontEndEnvironment is removed, so the replay runs go
    // without it.
    env.remove(QStringLiteral("TALLOWMERE_ANSWER_CACHE"));
    env.insert(QStringLiteral("TALLOWMERE_RDAP_BOOTSTRAP_URL"), rdap.url("/bootstrap/"));
    for (const QString &pair : extraEnv)
        env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
    const int before = whois.connections() + int(rdap.requests().size());
    Step s;
    s.run = runProgram(program, args, env, outTty, errTty);
    // For example, if the fixtures had 5 connections and requests together before the run and 7
    // after, the run made 2.
    s.connections = whois.connections() + int(rdap.requests().size()) - before;
    return s;
}

void TestCliReplay::replaysWhatItPrinted_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("outTty");
    QTest::addColumn<bool>("errTty");
    // The expected exit status, the same for all three runs.
    QTest::addColumn<int>("status");

    QTest::newRow("answer into a pipe") << QStringList() << "rec.example" << false << false << 0;
    QTest::newRow("--raw") << QStringList{"--raw"} << "rec.example" << false << false << 0;
    QTest::newRow("--json, its age") << QStringList{"--json"} << "rec.example" << false << false << 0;
    QTest::newRow("--summary") << QStringList{"--summary"} << "rec.example" << false << false << 0;
    QTest::newRow("--verbose, the log's age") << QStringList{"--verbose"} << "rec.example" << false << false << 0;
    QTest::newRow("not registered, status 1") << QStringList() << "free.example" << false << false << 1;
    QTest::newRow("both on terminals") << QStringList() << "rec.example" << true << true << 0;
    QTest::newRow("--json on a terminal") << QStringList{"--json"} << "rec.example" << true << false << 0;
    QTest::newRow("RDAP, server from the bootstrap") << QStringList{"--rdap", "--verbose"} << "rec.test" << false
                                                     << false << 0;
}

// Three runs in one home. The first asks a server and leaves no replay. The second answers from
// the cache and writes the replay. The third must print the same output from that replay without
// rewriting it.
void TestCliReplay::replaysWhatItPrinted()
{
    QFETCH(QStringList, options);
    QFETCH(QString, query);
    QFETCH(bool, outTty);
    QFETCH(bool, errTty);
    QFETCH(int, status);
    const QString home = newHome();
    // .test names go through the RDAP bootstrap. Other names go straight to the WHOIS fixture.
    const QStringList args = options + (query.endsWith(".test") ? QStringList{query} : direct(query));

    const Step asked = runIn(home, args, outTty, errTty);
    QCOMPARE(asked.run.exitCode, status);
    QVERIFY(asked.connections > 0);
    QVERIFY2(replayIn(answersFolder(home)).path.isEmpty(), "a run that asked a server is not kept");

    const Step cached = runIn(home, args, outTty, errTty);
    QCOMPARE(cached.run.exitCode, status);
    QCOMPARE(cached.connections, 0);
    const ReplayFile kept = replayIn(answersFolder(home));
    QVERIFY2(!kept.path.isEmpty(), "the cached run leaves its replay");

    QTest::qSleep(1100); // so that an age moves on
    const Step replayed = runIn(home, args, outTty, errTty);
    QCOMPARE(replayed.run.exitCode, status);
    QCOMPARE(replayed.connections, 0);
    // The same path, device and inode show the file was not written anew. By the rule given for
    // ReplayFile, a new file is renamed over the old one.
    QVERIFY2(replayIn(answersFolder(home)) == kept, "answered by the launcher, not the front end");
    QCOMPARE(withoutAges(replayed.run.out), withoutAges(cached.run.out));
    QCOMPARE(withoutAges(replayed.run.err), withoutAges(cached.run.err));
    QVERIFY(!replayed.run.out.isEmpty());

    // Ages are the launcher's own, not the ones it was given.
    static const QRegularExpression jsonAge(QStringLiteral("\"age_seconds\":([0-9]+)"));
    const QRegularExpressionMatch before = jsonAge.match(QString::fromUtf8(cached.run.out));
    const QRegularExpressionMatch after = jsonAge.match(QString::fromUtf8(replayed.run.out));
    // An age must appear in both outputs or in neither. Where it appears, the 1.1-second pause
    // means it must have grown by at least one second.
    QCOMPARE(before.hasMatch(), after.hasMatch());
    if (after.hasMatch())
        QVERIFY2(after.captured(1).toInt() >= before.captured(1).toInt() + 1, qPrintable(after.captured(0)));
    if (options.contains("--verbose"))
        QVERIFY2(replayed.run.err.contains("taken from the cache, stored "), replayed.run.err.constData());
}

void TestCliReplay::changedInputAsksAgain_data()
{
    QTest::addColumn<QString>("change");
    // Only clearing the cache forces a new server request. Every other change must be answered
    // from the cache entry, yet still without the replay.
    QTest::addColumn<int>("connections"); // of the run after the change

    QTest::newRow("settings file written") << "settings" << 0;
    QTest::newRow("servers list replaced") << "list" << 0;
    QTest::newRow("entry stored anew (--refresh)") << "refresh" << 0;
    QTest::newRow("cache cleared") << "clear" << 1;
    QTest::newRow("replay damaged") << "damage" << 0;
    QTest::newRow("replay swapped for a link") << "link" << 0;
    QTest::newRow("another environment") << "environment" << 0;
    QTest::newRow("another working folder") << "folder" << 0;
}

void TestCliReplay::changedInputAsksAgain()
{
    QFETCH(QString, change);
    QFETCH(int, connections);
    const QString home = newHome();
    const QString folder = answersFolder(home);
    const QStringList args = direct("rec.example");
    QCOMPARE(runIn(home, args).run.exitCode, 0);
    const Step cached = runIn(home, args);
    const ReplayFile kept = replayIn(folder);
    QVERIFY(!kept.path.isEmpty());
    QVERIFY(runIn(home, args).run.out == cached.run.out && replayIn(folder) == kept);

    QStringList env;
    QString decoy;
    const QString testFolder = QDir::currentPath();
    if (change == "settings") {
        QFile conf(home + "/config/Kestrawn/Tallowmere Pro.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The timeout goes from 3000 to 3001, a real change in the file's contents.
        conf.write("[General]\ntimeout=3001\n");
    } else if (change == "list") {
        // newHome writes no servers list, so this file must have been created by the earlier runs.
        const QString list = home + "/data/Tallowmere Pro/serverslist.xml";
        QFile file(list);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        file.close();
        // The list is removed and written back with the same bytes, so only the file itself
        // changes and its contents do not.
        QVERIFY(QFile::remove(list));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    } else if (change == "refresh") {
        // The --refresh run asks the server once and stores the entry again.
        QCOMPARE(runIn(home, QStringList{"--refresh"} + args).connections, 1);
    } else if (change == "clear") {
        QString error;
        QVERIFY(AnswerCache(folder).clear(&error));
        QVERIFY2(replayIn(folder).path.isEmpty(), "Clear Cache takes the replays too");
    } else if (change == "damage") {
        QFile file(kept.path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("Example Registrar");
        QVERIFY(at > 0);
        // One byte of the stored output changes and the file keeps its size. The checksum line is
        // left as it was.
        bytes[at] = 'X';
        QVERIFY(file.seek(0));
        QCOMPARE(file.write(bytes), bytes.size());
    } else if (change == "link") {
        decoy = home + "/decoy.replay";
        // The replay moves to decoy, and a symbolic link to it takes its old path.
        QVERIFY(QFile::rename(kept.path, decoy));
        QVERIFY(QFile::link(decoy, kept.path));
    } else if (change == "environment") {
        env << "TALLOWMERE_TEST_SOMETHING=1";
    } else if (change == "folder") {
        // runProgram starts the program in the test's own folder.
        QVERIFY(QDir::setCurrent(home));
    }

    const Step after = runIn(home, args, false, false, env);
    // The folder is restored before any check, because a failing QCOMPARE returns at once and
    // would leave the test running in home.
    QDir::setCurrent(testFolder);
    QCOMPARE(after.run.exitCode, 0);
    QCOMPARE(after.connections, connections);
    QCOMPARE(after.run.out, cached.run.out);
    if (change == "environment" || change == "folder") {
        // Another command altogether: a replay of its own, the first one kept.
        QVERIFY(replayIn(folder).path.isEmpty()); // two files now
        QVERIFY(QFileInfo::exists(kept.path));
        return;
    }
    const ReplayFile now = replayIn(folder);
    // A clear leaves no replay to compare against until the run that follows asks the server
    // again, so the comparison is not made in that case.
    if (change != "clear")
        QVERIFY2(!(now == kept), "the front end answered and wrote the replay anew");
    // The link must have been replaced by a regular file, and the decoy must still begin with its
    // original header line, unchanged.
    if (!decoy.isEmpty()) {
        QVERIFY(!QFileInfo(kept.path).isSymLink());
        QFile file(decoy);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().startsWith("TLMREPLAY1\n"));
    }
}

void TestCliReplay::staleReplayIsNotUsed_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QByteArray>("field"); // the replay's line to set
    QTest::addColumn<QByteArray>("value");

    // The "until" time is set one second in the past.
    QTest::newRow("its time is up") << QStringList() << QByteArray("until ")
                                    << QByteArray::number(QDateTime::currentMSecsSinceEpoch() - 1000);
    // The date is set to a day other than today. This row runs with --summary.
    QTest::newRow("--summary, another day") << QStringList{"--summary"} << QByteArray("date ")
                                            << QByteArray("2000-01-01");
}

void TestCliReplay::staleReplayIsNotUsed()
{
    QFETCH(QStringList, options);
    QFETCH(QByteArray, field);
    QFETCH(QByteArray, value);
    const QString home = newHome();
    const QStringList args = options + direct("rec.example");
    QCOMPARE(runIn(home, args).connections, 1);
    const Step cached = runIn(home, args);
    const ReplayFile kept = replayIn(answersFolder(home));
    QVERIFY(!kept.path.isEmpty());

    QFile file(kept.path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    // The replay lasts as long as the cache entry it shows, an hour by default.
    const qsizetype untilAt = bytes.indexOf("\nuntil ") + 7;
    const qint64 until = bytes.mid(untilAt, bytes.indexOf('\n', untilAt) - untilAt).toLongLong();
    // The window runs from 3500 to 3600 seconds ahead, which allows up to 100 seconds for the runs
    // so far.
    QVERIFY(until > QDateTime::currentMSecsSinceEpoch() + 3500 * 1000);
    QVERIFY(until <= QDateTime::currentMSecsSinceEpoch() + 3600 * 1000);
    if (field == "date ")
        QVERIFY(bytes.contains("\ndate " + QDate::currentDate().toString(Qt::ISODate).toLatin1() + "\n"));

    // The line set to value, and a sum that fits, as if it had been written so.
    const qsizetype at = bytes.indexOf("\n" + field) + 1 + field.size();
    bytes.replace(at, bytes.indexOf('\n', at) - at, value);
    // The end of the file is cut and a new checksum line, computed over the edited bytes, is
    // appended. The only thing wrong with the file is then the edited field.
    bytes.chop(21);
    bytes += ReplayMemo::checksumLine(bytes);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    // The identity is taken after the rewrite, so a later difference shows a file written by the
    // run itself.
    const ReplayFile edited = replayIn(answersFolder(home));

    const Step after = runIn(home, args);
    QCOMPARE(after.run.exitCode, 0);
    QCOMPARE(after.connections, 0); // the entry itself is still good
    QCOMPARE(after.run.out, cached.run.out);
    QVERIFY2(!(replayIn(answersFolder(home)) == edited), "the front end answered, not the stale replay");
}

void TestCliReplay::notKept_data()
{
    QTest::addColumn<QStringList>("args");

    QTest::newRow("--no-cache") << QStringList{"--no-cache"};
    QTest::newRow("--refresh") << QStringList{"--refresh"};
    QTest::newRow("rate limited, never cached") << QStringList{"busy.example"};
    QTest::newRow("--help") << QStringList{"--help"};
    QTest::newRow("a usage error") << QStringList{"--raw", "--json"};
}

void TestCliReplay::notKept()
{
    QFETCH(QStringList, args);
    const QString home = newHome();
    const QStringList full = args.size() == 1 && args.first().endsWith(".example") ? direct(args.first())
                                                                                    : args + direct("rec.example");
    for (int i = 0; i < 3; ++i)
        runIn(home, full);
    // replayIn would also give an empty path for two or more files. The next line checks that
    // there are no *.replay files at all.
    QVERIFY(replayIn(answersFolder(home)).path.isEmpty());
    QVERIFY(QDir(answersFolder(home)).entryList({"*.replay"}, QDir::Files | QDir::System).isEmpty());
}

QTEST_GUILESS_MAIN(TestCliReplay)
#include "tst_clireplay.moc"
