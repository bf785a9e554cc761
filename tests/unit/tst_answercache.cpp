// The cache of answers: requests replayed from it without a connection,
// its times to live, what is never kept, damaged entries, the size cap, the
// folder's mode, and the front end's --no-cache, --refresh and record line,
// against whois and RDAP servers on loopback that count what they are asked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "core/settings.h"
#include "engine/answercache.h"
#include "engine/requestengine.h"
#include "support/collectingsink.h"
#include "support/programrun.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// The cache's clock runs this far ahead of the real one.
qint64 clockOffsetMs = 0;
// Handed to AnswerCache::setClock, so raising clockOffsetMs ages stored entries without waiting;
// init() resets the offset to 0.
qint64 testClock()
{
    return QDateTime::currentMSecsSinceEpoch() + clockOffsetMs;
}

// The replay rows expect this record to be kept between 59 and 61 minutes, the not-found answer
// between 9 and 11 minutes, and the rate-limit answer never.
const QByteArray RecordAnswer = "Domain Name: REC.EXAMPLE\r\nRegistrar: Example Registrar\r\n"
                                "Creation Date: 2001-02-03T04:05:06Z\r\n";
const QByteArray FreeAnswer = "No match for \"FREE.EXAMPLE\".\r\n";
const QByteArray BusyAnswer = "Query rate limit exceeded. Please try again later.\r\n";

} // namespace

class TestAnswerCache : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void replay_data();
    void replay();
    void cacheUse_data();
    void cacheUse();
    void damagedEntry_data();
    void damagedEntry();
    void sizeCapEvictsLeastRecentlyUsed();
    void folderIsPrivate_data();
    void folderIsPrivate();
    void linkedFolderNotUsed();
    void frontEnd_data();
    void frontEnd();
    void processesAtOnce();

private:
    // The counts are differences of the fixtures' running totals, taken around a single ask()
    // call.
    struct Run {
        QList<AnswerEvent> answers;
        QStringList log;
        int whoisConnections = 0; // new ones during the run
        int rdapRequests = 0;
    };
    Run ask(const QString &query, RequestContext::CacheUse use = RequestContext::CacheUse::Use);
    int rdapRequests() const { return rdap.requests().size(); }
    // The key expected for a whois query sent straight to the fixture; the tests use it to find
    // that query's entry file.
    AnswerCache::Key whoisKey(const QString &query) const
    {
        return {AnswerCache::Protocol::Whois, QStringLiteral("127.0.0.1"), whois.port(), query};
    }
    QString entryPath(const QString &query) const
    {
        return AnswerCache::defaultFolder() + '/' + AnswerCache::fileName(whoisKey(query));
    }
    FrontEndRun runCli(const QStringList &args) const;

    WhoisFixtureServer whois;
    RdapFixtureServer rdap;
    QTemporaryDir home;
    QString program;
};

// Settings move to test locations first, and the clock is installed before any cache is touched.
void TestAnswerCache::initTestCase()
{
    useTestSettings();
    qunsetenv("TALLOWMERE_ANSWER_CACHE");
    AnswerCache::setClock(&testClock);
    // The bootstrap copy of an earlier run names another port.
    QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).removeRecursively();
    QVERIFY(home.isValid());
    QVERIFY(whois.start());
    whois.setAnswer("rec.example", RecordAnswer);
    whois.setAnswer("free.example", FreeAnswer);
    whois.setAnswer("busy.example", BusyAnswer);
    whois.setDefaultAnswer("Domain Name: OTHER.EXAMPLE\r\n");

    QVERIFY(rdap.start());
    // Maps the label test to the fixture's /rdap/ base, so every .test query is sent to this
    // server.
    const QByteArray dns = "{\"version\":\"1.0\",\"publication\":\"2099-01-01T00:00:00Z\",\"services\":[[[\"test\"],[\""
                           + rdap.url("/rdap/").toUtf8() + "\"]]]}";
    rdap.setScript("/bootstrap/dns.json", {Answer::json(dns)});
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
    // rec.test links to a registrar record on the same server, so one query gives both a registry
    // and a registrar answer.
    const QByteArray registrarUrl = rdap.url("/registrar/domain/rec.test").toUtf8();
    rdap.setScript("/rdap/domain/rec.test",
                   {Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"rec.test\",\"links\":[{\"rel\":"
                                 "\"related\",\"type\":\"application/rdap+json\",\"href\":\""
                                 + registrarUrl + "\"}]}")});
    rdap.setScript("/registrar/domain/rec.test",
                   {Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"rec.test\"}")});
    rdap.setScript("/rdap/domain/gone.test", {Answer::json("{\"errorCode\":404}", 404)});
    // max-age 120 gives a two-minute life: the rows expect a replay after 60 s and a new request
    // after 180 s.
    Answer shortLived = Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"short.test\"}");
    shortLived.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("public, max-age=120")));
    rdap.setScript("/rdap/domain/short.test", {shortLived});
    Answer noStore = Answer::json("{\"objectClassName\":\"domain\",\"ldhName\":\"nostore.test\"}");
    noStore.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    rdap.setScript("/rdap/domain/nostore.test", {noStore});
    rdap.setScript("/rdap/domain/busy.test", {Answer::json("{\"errorCode\":429}", 429)});
    // The 301 leads to rec.test; the redirect row expects the result to be replayed.
    rdap.setScript("/rdap/domain/moved.test", {Answer::redirect(301, rdap.url("/rdap/domain/rec.test").toUtf8())});

    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    // A settings file under the temporary home, with a 3000 ms timeout, for the front-end
    // processes.
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\ntimeout=3000\n");
}

// Each test and data row starts at real time with empty settings and no answers folder, so no
// entry carries over from the row before.
void TestAnswerCache::init()
{
    clockOffsetMs = 0;
    QSettings().clear();
    Settings::setValue(Settings::Keys::timeout, 3000);
    QDir(AnswerCache::defaultFolder()).removeRecursively();
}

void TestAnswerCache::cleanupTestCase()
{
    AnswerCache::setClock(nullptr);
}

// A .test query goes through RDAP only with no server named, so the bootstrap leads it to the
// fixture. Any other query goes to the whois fixture by address and port.
TestAnswerCache::Run TestAnswerCache::ask(const QString &query, RequestContext::CacheUse use)
{
    const int connections = whois.connections();
    const int requests = rdapRequests();
    CollectingSink sink;
    RequestEngine engine(sink);
    engine.setCacheUse(use);
    QString error;
    int code = 0;
    if (query.endsWith(".test")) {
        engine.setProtocol(Settings::ProtocolRdapOnly);
        engine.run(QString(), RequestEngine::NoPort, query, error, code);
    } else {
        engine.run("127.0.0.1", whois.port(), query, error, code);
    }
    return {sink.answers(), sink.messages(), whois.connections() - connections, rdapRequests() - requests};
}

void TestAnswerCache::replay_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("ttlSetting"); // 0: the default
    QTest::addColumn<int>("laterSecs");  // the clock moved on before asking again
    QTest::addColumn<bool>("replayed");

    QTest::newRow("whois record, at once") << "rec.example" << 0 << 0 << true;
    QTest::newRow("whois record, 59 min later") << "rec.example" << 0 << 59 * 60 << true;
    QTest::newRow("whois record, 61 min later") << "rec.example" << 0 << 61 * 60 << false;
    QTest::newRow("whois record, time to live set to 2 min, 3 min later") << "rec.example" << 120 << 180 << false;
    QTest::newRow("whois not found, 9 min later") << "free.example" << 0 << 9 * 60 << true;
    QTest::newRow("whois not found, 11 min later") << "free.example" << 0 << 11 * 60 << false;
    QTest::newRow("whois rate limit, at once") << "busy.example" << 0 << 0 << false;
    QTest::newRow("rdap registry and registrar, at once") << "rec.test" << 0 << 30 * 60 << true;
    QTest::newRow("rdap redirect, at once") << "moved.test" << 0 << 0 << true;
    QTest::newRow("rdap 404, 9 min later") << "gone.test" << 0 << 9 * 60 << true;
    QTest::newRow("rdap 404, 11 min later") << "gone.test" << 0 << 11 * 60 << false;
    QTest::newRow("rdap max-age 120, 1 min later") << "short.test" << 0 << 60 << true;
    QTest::newRow("rdap max-age 120, 3 min later") << "short.test" << 0 << 180 << false;
    QTest::newRow("rdap no-store, at once") << "nostore.test" << 0 << 0 << false;
    QTest::newRow("rdap 429, at once") << "busy.test" << 0 << 0 << false;
}

void TestAnswerCache::replay()
{
    QFETCH(QString, query);
    QFETCH(int, ttlSetting);
    QFETCH(int, laterSecs);
    QFETCH(bool, replayed);
    // Only a positive value is written; 0 leaves the default time to live in force.
    if (ttlSetting > 0)
        Settings::setValue(Settings::Keys::cacheTtl, ttlSetting);

    // The first ask must reach a server, and none of its answers may be marked as coming from the
    // cache.
    const Run first = ask(query);
    QVERIFY(first.whoisConnections + first.rdapRequests > 0);
    for (const AnswerEvent &a : first.answers)
        QVERIFY(!a.fromCache);

    // Entries stored while the offset was 0 now look laterSecs old to the cache.
    clockOffsetMs = qint64(laterSecs) * 1000;
    const Run second = ask(query);
    QCOMPARE(second.answers.size(), first.answers.size());
    for (int i = 0; i < first.answers.size(); ++i) {
        QCOMPARE(second.answers[i].raw, first.answers[i].raw);
        QCOMPARE(second.answers[i].lines, first.answers[i].lines);
        QCOMPARE(second.answers[i].fromCache, replayed);
    }
    const QStringList fromCacheLines = second.log.filter("taken from the cache");
    if (replayed) {
        QCOMPARE(second.whoisConnections, 0);
        QCOMPARE(second.rdapRequests, 0);
        QVERIFY(!second.answers.isEmpty());
        // Its age in the log and in the event.
        const QString age = laterSecs < 120 ? QString("%1 s").arg(laterSecs) : QString("%1 min").arg(laterSecs / 60);
        QVERIFY2(!fromCacheLines.isEmpty() && fromCacheLines.first().endsWith("stored " + age + " ago"),
                 qPrintable(second.log.join('\n')));
        // storedAt comes from the first run, when the offset was 0, so it lies within a minute of
        // the real time.
        QVERIFY(qAbs(second.answers.first().storedAt.msecsTo(QDateTime::currentDateTimeUtc())) < 60 * 1000);
    } else {
        // A miss repeats exactly the server traffic of the first run.
        QCOMPARE(second.whoisConnections, first.whoisConnections);
        QCOMPARE(second.rdapRequests, first.rdapRequests);
        QVERIFY2(fromCacheLines.isEmpty(), qPrintable(second.log.join('\n')));
    }
}

void TestAnswerCache::cacheUse_data()
{
    QTest::addColumn<int>("use");
    QTest::addColumn<bool>("settingOn");
    QTest::addColumn<bool>("asksAgain"); // the run after a cached one
    QTest::addColumn<bool>("writes");    // the run leaves its answer in the cache

    QTest::newRow("use") << int(RequestContext::CacheUse::Use) << true << false << true;
    QTest::newRow("off (--no-cache)") << int(RequestContext::CacheUse::Off) << true << true << false;
    QTest::newRow("refresh") << int(RequestContext::CacheUse::Refresh) << true << true << true;
    QTest::newRow("setting off") << int(RequestContext::CacheUse::Use) << false << true << false;
}

void TestAnswerCache::cacheUse()
{
    QFETCH(int, use);
    QFETCH(bool, settingOn);
    QFETCH(bool, asksAgain);
    QFETCH(bool, writes);
    const auto how = RequestContext::CacheUse(use);

    // An entry from an earlier run, then the row's run.
    QCOMPARE(ask("rec.example").whoisConnections, 1);
    // Set after the first entry is written, so the "setting off" row checks that an existing entry
    // is not read.
    Settings::setValue(Settings::Keys::cacheEnabled, settingOn);
    const Run again = ask("rec.example", how);
    QCOMPARE(again.whoisConnections, asksAgain ? 1 : 0);
    QCOMPARE(again.answers.value(0).raw, RecordAnswer);

    // Into an empty cache: does the run write?
    QVERIFY(QFile::remove(entryPath("rec.example")));
    ask("rec.example", how);
    QCOMPARE(QFileInfo::exists(entryPath("rec.example")), writes);

    // A refresh replaces what was kept: the next run gets the new answer.
    if (how == RequestContext::CacheUse::Refresh) {
        const QByteArray changed = "Domain Name: REC.EXAMPLE\r\nRegistrar: Changed Registrar\r\n";
        whois.setAnswer("rec.example", changed);
        ask("rec.example", how);
        const Run after = ask("rec.example");
        // Restored before the checks, because a failing QCOMPARE returns from the function and
        // would leave the changed answer for later rows.
        whois.setAnswer("rec.example", RecordAnswer);
        QCOMPARE(after.whoisConnections, 0);
        QCOMPARE(after.answers.value(0).raw, changed);
    }
}

void TestAnswerCache::damagedEntry_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("problem");

    QTest::newRow("truncated") << "truncate" << "wrong length";
    QTest::newRow("garbage") << "garbage" << "bad header";
    QTest::newRow("one byte changed") << "flip" << "wrong checksum";
    QTest::newRow("empty") << "empty" << "bad header";
    QTest::newRow("symbolic link to a decoy") << "link" << "a symbolic link";
    QTest::newRow("named pipe") << "fifo" << "a named pipe";
    QTest::newRow("folder") << "folder" << "a folder";
}

void TestAnswerCache::damagedEntry()
{
    QFETCH(QString, damage);
    QFETCH(QString, problem);

    QCOMPARE(ask("rec.example").whoisConnections, 1);
    const QString path = entryPath("rec.example");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // Large enough that cutting 10 bytes still leaves a non-empty file.
    QVERIFY(bytes.size() > 40);
    const QByteArray name = QFile::encodeName(path);
    const QString decoy = home.path() + "/decoy";
    if (damage == "truncate") {
        QVERIFY(QFile::resize(path, bytes.size() - 10));
    } else if (damage == "garbage" || damage == "empty" || damage == "flip") {
        if (damage == "flip")
            bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x20);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(damage == "garbage" ? QByteArray(200, 'x') : damage == "empty" ? QByteArray() : bytes);
        f.close();
    } else {
        QVERIFY(QFile::remove(path));
        // The decoy holds the good entry's bytes, so a cache that followed the link would find a
        // valid entry; the row expects the link to be refused.
        if (damage == "link") {
            QFile d(decoy);
            QVERIFY(d.open(QIODevice::WriteOnly | QIODevice::Truncate));
            d.write(bytes);
            d.close();
            QVERIFY(QFile::link(decoy, path));
        } else if (damage == "fifo") {
            // Opening a pipe for reading waits for a writer, so the 10 s limit below catches a
            // cache that opens it.
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        } else {
            // A child inside makes the path a non-empty folder.
            QVERIFY(QDir().mkpath(path + "/inside"));
        }
    }

    // Ignored (a pipe is not waited on), asked anew, and said in the log.
    QElapsedTimer timer;
    timer.start();
    const Run second = ask("rec.example");
    QVERIFY2(timer.elapsed() < 10000, "the damaged entry held the request up");
    QCOMPARE(second.whoisConnections, 1);
    QCOMPARE(second.answers.value(0).raw, RecordAnswer);
    QVERIFY(!second.answers.value(0).fromCache);
    const QStringList dropped = second.log.filter("was not usable");
    // Exactly one log line, naming the row's problem in parentheses.
    QVERIFY2(dropped.size() == 1 && dropped.first().contains("(" + problem + ")"), qPrintable(second.log.join('\n')));

    // Replaced by a good entry, a regular file; a link's target untouched.
    struct stat st {};
    // lstat does not follow links, so a link left at the path would fail S_ISREG.
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(S_ISREG(st.st_mode));
    // The decoy's bytes are unchanged, so the cache replaced the link rather than writing through
    // it.
    if (damage == "link") {
        QFile d(decoy);
        QVERIFY(d.open(QIODevice::ReadOnly));
        QCOMPARE(d.readAll(), bytes);
    }
    // The rewritten entry is usable: the next ask needs no connection.
    const Run third = ask("rec.example");
    QCOMPARE(third.whoisConnections, 0);
    QVERIFY(third.answers.value(0).fromCache);
}

void TestAnswerCache::sizeCapEvictsLeastRecentlyUsed()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.path() + "/answers";
    // Room for two entries of about 1 KiB, not three.
    const AnswerCache cache(folder, 2600);
    auto key = [](const char *q) { return AnswerCache::Key{AnswerCache::Protocol::Whois, "h.example", 43, q}; };
    // Sets both the access and modification times to secsAgo seconds before now; flag 0 follows
    // links.
    auto setAge = [&](const char *q, int secsAgo) {
        const QByteArray path = QFile::encodeName(folder + '/' + AnswerCache::fileName(key(q)));
        struct timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= secsAgo;
        times[1] = times[0];
        QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
    };
    AnswerCache::Entry entry;
    entry.body = QByteArray(1000, 'a');
    QString error;
    QVERIFY2(cache.store(key("a"), entry, 3600, &error), qPrintable(error));
    QVERIFY2(cache.store(key("b"), entry, 3600, &error), qPrintable(error));
    setAge("a", 300);
    setAge("b", 200);
    // "a" is used again: "b" is now the least recently used.
    QCOMPARE(cache.find(key("a")).found, AnswerCache::Found::Hit);
    // Storing c passes the cap. b was stored after a, but a's lookup was more recent, so b is
    // expected to go.
    QVERIFY(cache.store(key("c"), entry, 3600, &error));

    QCOMPARE(cache.find(key("a")).found, AnswerCache::Found::Hit);
    QCOMPARE(cache.find(key("b")).found, AnswerCache::Found::Miss);
    QCOMPARE(cache.find(key("c")).found, AnswerCache::Found::Hit);
    QVERIFY(cache.totalBytes() <= 2600);

    // After clear() there are no bytes and no entries.
    QVERIFY(cache.clear(&error));
    QCOMPARE(cache.totalBytes(), 0);
    QCOMPARE(cache.find(key("a")).found, AnswerCache::Found::Miss);
}

void TestAnswerCache::folderIsPrivate_data()
{
    QTest::addColumn<int>("existingMode"); // -1: the folder is made by the cache

    QTest::newRow("made") << -1;
    QTest::newRow("existing 0755 tightened") << 0755;
    QTest::newRow("existing 0777 tightened") << 0777;
}

void TestAnswerCache::folderIsPrivate()
{
    QFETCH(int, existingMode);
    const QString folder = AnswerCache::defaultFolder();
    const QByteArray name = QFile::encodeName(folder);
    if (existingMode >= 0) {
        QVERIFY(QDir().mkpath(folder));
        // Loosened first, so the row checks that the cache tightens a folder that already exists.
        QCOMPARE(::chmod(name.constData(), mode_t(existingMode)), 0);
    }
    ask("rec.example");
    struct stat st {};
    QCOMPARE(::lstat(name.constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    // Exactly owner read, write and search; no group or other bits.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    // Entries are the user's alone too; no query text in their names.
    const QStringList entries = QDir(folder).entryList(QDir::Files);
    QCOMPARE(entries.size(), 1);
    // The file name carries no query text.
    QVERIFY(!entries.first().contains("rec"));
    QCOMPARE(::lstat(QFile::encodeName(folder + '/' + entries.first()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0077), 0);
}

void TestAnswerCache::linkedFolderNotUsed()
{
    // A good entry in another folder, and the cache folder a link to it.
    QCOMPARE(ask("rec.example").whoisConnections, 1);
    const QString folder = AnswerCache::defaultFolder();
    const QString elsewhere = home.path() + "/elsewhere";
    QDir(elsewhere).removeRecursively();
    // The real folder, with its good entry, moves aside, and the cache path becomes a link to it.
    QVERIFY(QDir().rename(folder, elsewhere));
    QVERIFY(QFile::link(elsewhere, folder));

    const Run second = ask("rec.example");
    // The run neither reads through the link nor writes into it. It asks the server, logs once
    // that the answer was not kept, and leaves the target with its single entry.
    QCOMPARE(second.whoisConnections, 1);
    QVERIFY(!second.answers.value(0).fromCache);
    QVERIFY2(second.log.filter("was not kept in the cache").size() == 1, qPrintable(second.log.join('\n')));
    QVERIFY(QFileInfo(folder).isSymLink());
    QCOMPARE(QDir(elsewhere).entryList(QDir::Files).size(), 1);
    // Removing the link frees the folder path for the tests that follow.
    QVERIFY(QFile::remove(folder));
}

FrontEndRun TestAnswerCache::runCli(const QStringList &args) const
{
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.remove("TALLOWMERE_ANSWER_CACHE");
    return runFrontEnd(program, args, env);
}

void TestAnswerCache::frontEnd_data()
{
    // Steps in order, against one cache.
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("fromCache");
    QTest::addColumn<int>("connections");

    // Each row depends on what the processes of the rows above left in the front end's cache, so
    // reordering the rows breaks them.
    QTest::newRow("first run asks") << QStringList() << false << 1;
    QTest::newRow("second run replays") << QStringList() << true << 0;
    QTest::newRow("--no-cache asks") << QStringList{"--no-cache"} << false << 1;
    QTest::newRow("--refresh asks") << QStringList{"--refresh"} << false << 1;
    QTest::newRow("after the refresh, replays") << QStringList() << true << 0;
}

void TestAnswerCache::frontEnd()
{
    QFETCH(QStringList, options);
    QFETCH(bool, fromCache);
    QFETCH(int, connections);

    const int before = whois.connections();
    const FrontEndRun r = runCli(options + QStringList{"--verbose", "--json", "--server",
                                                       QString("127.0.0.1:%1").arg(whois.port()), "rec.example"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(whois.connections() - before, connections);
    // Output is one JSON object per line: the answer first and the record last.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    const QJsonObject record = QJsonDocument::fromJson(lines.last().toUtf8()).object();
    QCOMPARE(record.value("type").toString(), QString("record"));
    QCOMPARE(record.value("from_cache").toBool(), fromCache);
    // age_seconds appears only when the answer was replayed.
    QCOMPARE(record.contains("age_seconds"), fromCache);
    if (fromCache) {
        QVERIFY(record.value("age_seconds").toInteger(-1) >= 0);
        QVERIFY2(r.err.contains("taken from the cache, stored "), qPrintable(r.err));
    }
    // The answer is the same either way.
    const QJsonObject answer = QJsonDocument::fromJson(lines.first().toUtf8()).object();
    QCOMPARE(answer.value("text").toString(), QString::fromUtf8(RecordAnswer));
}

void TestAnswerCache::processesAtOnce()
{
    // Four front ends at once: two write the same entry, two others their own.
    const QStringList queries{"same.example", "same.example", "one.example", "two.example"};
    const QString cacheHome = home.path() + "/parallel";
    QProcessEnvironment env = frontEndEnvironment(home.path());
    env.remove("TALLOWMERE_ANSWER_CACHE");
    // A cache home of its own, so the entries checked afterwards come only from these four
    // processes.
    env.insert("XDG_CACHE_HOME", cacheHome);
    // Each answer waits 200 ms so the four processes overlap.
    whois.setDelay(200); // so that they overlap
    std::vector<std::unique_ptr<QProcess>> runs;
    for (const QString &q : queries) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(program, {"--server", QString("127.0.0.1:%1").arg(whois.port()), q});
        runs.push_back(std::move(p));
    }
    for (auto &p : runs) {
        QVERIFY(p->waitForFinished(30000));
        QCOMPARE(p->exitCode(), 0);
    }
    whois.setDelay(0);

    const QString folder = cacheHome + "/Kestrawn/Tallowmere Pro/answers";
    // A cache object in this process, pointed at the folder the front ends wrote to.
    const AnswerCache cache(folder);
    // None of these queries has an answer of its own, so every entry must hold the default answer;
    // the three distinct keys give exactly three files.
    for (const QString &q : queries) {
        const AnswerCache::Lookup l = cache.find(whoisKey(q));
        QCOMPARE(l.found, AnswerCache::Found::Hit);
        QCOMPARE(l.entry.body, QByteArray("Domain Name: OTHER.EXAMPLE\r\n"));
    }
    // Whole entries only, no file left behind by a writer.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 3);
}

QTEST_GUILESS_MAIN(TestAnswerCache)
#include "tst_answercache.moc"
