// The RDAP bootstrap cache against hostile files: links, named pipes, devices
// and folders where a cache or state file should be, files over the cap,
// publication dates that try to pin a copy, a full disk; the fetched file
// against the shipped snapshot. Fetches go to a real loopback server; the
// front end runs as built, in a home of its own.
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "config/rdapbootstrap.h"
#include "config/rdapbootstrapstore.h"
#include "config/rdapbootstrapfetch.h"
#include "net/rdaphttp.h"
#include "engine/requestengine.h"
#include "support/rdapfixtureserver.h"
#include "support/streamingfixtureserver.h"
#include "support/testsettings.h"

using Answer = RdapFixtureServer::Answer;

namespace {

// Both the cache-file rows and the download rows test at Cap and at Cap + 1, so the limit is
// inclusive: a file of exactly Cap bytes must still be used.
const qint64 Cap = RdapBootstrap::MaxFileBytes;

// A dns bootstrap that sends ".test" to base; no "publication" when empty.
QByteArray dnsFile(const QByteArray &publication, const QByteArray &base)
{
    // The JSON is built by plain concatenation with no escaping, so publication and base go in
    // verbatim; dnsFile("", "b") gives {"version":"1.0","services":[[["test"],["b"]]]}, which has
    // no publication key.
    QByteArray json = "{\"version\":\"1.0\",";
    if (!publication.isEmpty())
        json += "\"publication\":\"" + publication + "\",";
    return json + "\"services\":[[[\"test\"],[\"" + base + "\"]]]}";
}

// The same, padded with spaces to exactly size bytes.
QByteArray padded(const QByteArray &json, qint64 size)
{
    // Drops the closing brace, inserts size - json.size() spaces and puts the brace back, so a
    // 100-byte json padded to 120 becomes 99 + 20 + 1 = 120 bytes; every call here asks for a size
    // well above the JSON's length.
    return json.left(json.size() - 1) + QByteArray(size - json.size(), ' ') + "}";
}

// A UTC timestamp secs from now, with negative secs for the past: isoIn(-86400) is this moment
// yesterday. In the _data functions it is taken when the rows are built.
QString isoIn(qint64 secs)
{
    return QDateTime::currentDateTimeUtc().addSecs(secs).toString(Qt::ISODate);
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    // The placeholder makes a missing or unopenable file fail a QCOMPARE against the expected
    // bytes rather than match an empty expectation.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write or a failed flush counts as failure, not just a failed open; the file closes
    // when f goes out of scope.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.flush();
}

mode_t lmode(const QString &path)
{
    struct stat st {};
    // lstat does not follow links, so a symlink reports itself rather than its target; a missing
    // path gives 0, so a removed obstacle shows up as a changed mode.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QString linkTarget(const QString &path)
{
    // Empty when path is not a link, so before/after comparisons also hold for pipes, folders and
    // plain files.
    return QFile::symLinkTarget(path);
}

// Whatever a row left at path, without following a link.
void removeAny(const QString &path)
{
    // Tested with lmode so that a link to a folder is unlinked as a file instead of having its
    // target's contents removed recursively.
    if (S_ISDIR(lmode(path)))
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

// Temporary files a writer might have left in a folder.
QStringList leftovers(const QString &folder)
{
    // Only names starting with a dot; System adds pipes and sockets, and Hidden is needed for
    // dotfiles to appear at all. Folders are not listed.
    return QDir(folder).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden | QDir::System);
}

// Peak resident size of the children waited for so far, in MiB.
double childrenPeakMiB()
{
    rusage u{};
    // RUSAGE_CHILDREN covers only children that have already been waited for, and it keeps their
    // peak across every front-end run so far in this process.
    getrusage(RUSAGE_CHILDREN, &u);
    // ru_maxrss is in kilobytes on Linux, so dividing by 1024 gives MiB.
    return u.ru_maxrss / 1024.0;
}

} // namespace

// Each slot with a _data twin runs once per row, and init() runs before every row, so no row sees
// the cache, memory table or server script of the row before it.
class TestBootstrapFiles : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void obstacleIsLeftAlone_data();
    void obstacleIsLeftAlone();
    void filesOverTheCap_data();
    void filesOverTheCap();
    void publicationDates_data();
    void publicationDates();
    void cacheFolderIsPrivate_data();
    void cacheFolderIsPrivate();
    void fullDiskKeepsTheCopy();
    void endlessDownloadStopsAtTheCap();

    void frontEndWithHostileCache_data();
    void frontEndWithHostileCache();
    void fetchedFileReplacesSnapshot();

private:
    RdapBootstrapStore::Result refresh();
    void serve(const QByteArray &json);
    void makeStale();

    // finished false means the child hit the 20 s limit and was killed; exitCode stays -1 then and
    // after a crash, and out and err are filled only for a finished run.
    struct Outcome {
        bool finished = false;
        int exitCode = -1;
        qint64 ms = 0;
        QString out, err;
    };
    Outcome runCli(const QString &home, const QStringList &args, const QString &bootstrapUrl);

    // Loopback fixture that every refresh is pointed at through TALLOWMERE_RDAP_BOOTSTRAP_URL; its
    // request counts show whether a fetch happened.
    RdapFixtureServer rdap;
    QTemporaryDir outside; // decoys live here, outside the cache
    // The per-user cache folder the store reads and writes, taken once in initTestCase and wiped
    // before each row.
    QString folder;
    QString program;
};

void TestBootstrapFiles::initTestCase()
{
    useTestSettings();
    QVERIFY(rdap.start());
    QVERIFY(outside.isValid());
    folder = RdapBootstrapStore::cacheFolder();
    // With the variable unset this becomes "/src/tallowmere-whois", which the front-end tests
    // catch through isExecutable and QFAIL.
    program = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    // A refresh on a full disk must fail as an error, not end the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestBootstrapFiles::init()
{
    // removeAny rather than removeRecursively, so a row that left the folder as a link to a decoy
    // folder loses only the link.
    removeAny(folder);
    QDir(outside.path()).removeRecursively();
    QVERIFY(QDir().mkpath(outside.path()));
    QVERIFY(QDir().mkpath(folder));
    // Without this the second refresh of one row, or the first of the next, could be answered from
    // a table already held in memory.
    RdapBootstrapStore::clearMemory();
    rdap.clear();
    // Set again on every row because filesOverTheCap and endlessDownloadStopsAtTheCap point it
    // elsewhere.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
}

RdapBootstrapStore::Result TestBootstrapFiles::refresh()
{
    // The engine's own client and limits.
    RdapHttp http(nullptr, 5000, RequestEngine::MaxAnswerBytes);
    // The store decides whether to call the lambda; the rows infer that from rdap.requestCount.
    return RdapBootstrapStore::table(RdapBootstrap::Dns, [&](const QUrl &url) { return fetchBootstrapFile(http, url); });
}

void TestBootstrapFiles::serve(const QByteArray &json)
{
    rdap.setScript("/bootstrap/dns.json", {Answer::json(json)});
}

void TestBootstrapFiles::makeStale()
{
    // A freshUntil long past marks the copy as due, so the next refresh is expected to try a
    // fetch.
    QVERIFY(writeBytes(folder + "/dns.json.state", R"({"freshUntil":"2000-01-01T00:00:00Z"})"));
}

void TestBootstrapFiles::obstacleIsLeftAlone_data()
{
    QTest::addColumn<QString>("name");     // in the cache folder; "" is the folder itself
    QTest::addColumn<QString>("obstacle");
    // Ten rows: each of the two names with each of the five obstacles.
    for (const char *name : {"dns.json", "dns.json.state"}) {
        for (const char *obstacle : {"link to a decoy", "dangling link", "named pipe", "link to /dev/zero", "folder"})
            QTest::addRow("%s: %s", name, obstacle) << QString(name) << QString(obstacle);
    }
    // The folder rows replace the cache folder itself with a link to a decoy folder or with a
    // regular file.
    QTest::newRow("the folder: link to a decoy folder") << QString() << "link to a decoy";
    QTest::newRow("the folder: a file") << QString() << "file";
}

void TestBootstrapFiles::obstacleIsLeftAlone()
{
    QFETCH(QString, name);
    QFETCH(QString, obstacle);
    const QByteArray cached = dnsFile("2026-01-01T00:00:00Z", "https://cached.example/");
    const QByteArray decoyBytes = "decoy: not the program's to write\n";
    // For the folder rows the decoy is a directory with its own dns.json, so anything written
    // through the link would land there and be caught later.
    const QString decoy = outside.path() + (name.isEmpty() ? "/decoydir" : "/decoy");
    const QString path = name.isEmpty() ? folder : folder + "/" + name;
    // With a good copy beside the bad state, the row can check the copy is still served.
    if (name == "dns.json.state")
        QVERIFY(writeBytes(folder + "/dns.json", cached)); // a good copy beside the bad state
    if (name.isEmpty()) {
        // The folder has to be gone before a link or file can take its name.
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(QDir().mkpath(decoy));
        QVERIFY(writeBytes(decoy + "/dns.json", decoyBytes));
    } else {
        QVERIFY(writeBytes(decoy, decoyBytes));
    }

    if (obstacle == "link to a decoy")
        QVERIFY(QFile::link(decoy, path));
    else if (obstacle == "dangling link")
        QVERIFY(QFile::link(outside.path() + "/nothing", path));
    else if (obstacle == "named pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (obstacle == "link to /dev/zero")
        QVERIFY(QFile::link("/dev/zero", path));
    else if (obstacle == "folder")
        QVERIFY(QDir().mkpath(path));
    else if (obstacle == "file")
        QVERIFY(writeBytes(path, decoyBytes));
    // Taken after the obstacle exists, so any unlink, replacement or retarget by the refresh
    // changes one of these.
    const mode_t before = lmode(path);
    const QString targetBefore = linkTarget(path);

    // Its later publication and different base mean a fetched file that got used would show up in
    // forDomain.
    serve(dnsFile("2026-06-01T00:00:00Z", rdap.url("/fetched/").toUtf8()));
    QElapsedTimer clock;
    clock.start();
    const auto result = refresh();
    const auto again = refresh(); // and once more from memory
    // The 10 s ceiling covers both calls: opening a named pipe for reading blocks until a writer
    // appears and /dev/zero never ends, so a read of either would not finish in time.
    QVERIFY2(clock.elapsed() < 10000, "a look at the cache waited");

    // Not touched, not fetched over, named in the notes.
    QCOMPARE(lmode(path), before);
    QCOMPARE(linkTarget(path), targetBefore);
    // Unchanged decoy bytes mean nothing was written through a link.
    QCOMPARE(readBytes(name.isEmpty() ? decoy + "/dns.json" : decoy), decoyBytes);
    // Nothing may be created at the dangling link's target.
    QVERIFY(!QFileInfo::exists(outside.path() + "/nothing"));
    if (obstacle == "file")
        QCOMPARE(readBytes(path), decoyBytes);
    if (obstacle == "folder")
        QVERIFY(QDir(path).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Skipped when the folder itself is the obstacle, since then it is not a real cache directory
    // to check.
    if (!name.isEmpty())
        QCOMPARE(leftovers(folder), QStringList());
    // The obstacle stops the refresh before any fetch, stale or not, and the notes name the path
    // and say it was left alone.
    QVERIFY(!result.refreshAttempted);
    QCOMPARE(rdap.requestCount("/bootstrap/dns.json"), 0);
    QVERIFY2(result.notes.join('\n').contains(path + " is "), qPrintable(result.notes.join('\n')));
    QVERIFY(result.notes.join('\n').contains("left alone"));
    // The second, memory-backed refresh repeats the same notes.
    QCOMPARE(again.notes, result.notes);

    // A good cache file beside a bad state is still used; nothing fetched is.
    if (name == "dns.json.state")
        QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://cached.example/"});
    else if (result.table)
        QVERIFY(result.table->forDomain("a.test").isEmpty());
}

void TestBootstrapFiles::filesOverTheCap_data()
{
    QTest::addColumn<bool>("download"); // else the cache file as found
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("used");
    // Four rows: cache file or download, each at the cap and one byte over.
    QTest::newRow("cache file at the cap") << false << Cap << true;
    QTest::newRow("cache file one byte over") << false << Cap + 1 << false;
    QTest::newRow("download at the cap") << true << Cap << true;
    QTest::newRow("download one byte over") << true << Cap + 1 << false;
}

void TestBootstrapFiles::filesOverTheCap()
{
    QFETCH(bool, download);
    QFETCH(qint64, size);
    QFETCH(bool, used);
    const QByteArray small = dnsFile("2026-01-01T00:00:00Z", "https://small.example/");
    const QByteArray big = padded(dnsFile("2026-06-01T00:00:00Z", "https://big.example/"), size);
    // Confirms padded produced exactly the requested size.
    QCOMPARE(qint64(big.size()), size);
    const QString file = folder + "/dns.json";

    if (download) {
        QVERIFY(writeBytes(file, small));
        // A good small copy plus a stale state makes the refresh fetch the big file.
        makeStale();
        serve(big);
    } else {
        QVERIFY(writeBytes(file, big));
        // With fetching off, the file found on disk alone decides the result.
        qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "none");
    }
    QElapsedTimer clock;
    clock.start();
    const auto result = refresh();
    QVERIFY2(clock.elapsed() < 10000, "a file at the cap took too long");
    // A file within the cap must yield a table.
    QVERIFY(result.table || !used);
    const QStringList expected = used ? QStringList{"https://big.example/"} : QStringList();
    // A snapshot table counts as an empty list. Traced: download at cap gives big, download over
    // gives the kept small copy, cache at cap gives big, cache over gives nothing.
    QCOMPARE(result.table && !result.fromSnapshot ? result.table->forDomain("a.test") : QStringList(),
             download && !used ? QStringList{"https://small.example/"} : expected);
    if (download) {
        // Refreshed only within the cap, and only then is the file on disk replaced.
        QCOMPARE(result.refreshed, used);
        QCOMPARE(readBytes(file), used ? big : small);
        if (!used)
            QVERIFY2(result.problem.contains("larger than 4 MiB"), qPrintable(result.problem));
    } else if (!used) {
        QVERIFY2(result.notes.join('\n').contains(file + " is larger than 4 MiB"), qPrintable(result.notes.join('\n')));
        // A regular file over the cap is the program's own: a refresh replaces it.
        qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", rdap.url("/bootstrap/").toUtf8());
        serve(small);
        const auto next = refresh();
        QVERIFY2(next.refreshed, qPrintable(next.problem));
        QCOMPARE(readBytes(file), small);
    }
}

void TestBootstrapFiles::publicationDates_data()
{
    QTest::addColumn<QString>("cached");      // publication of the per-user copy
    QTest::addColumn<qint64>("receivedAgo");  // secs since it was written
    QTest::addColumn<QString>("fetched");
    QTest::addColumn<bool>("replaced");
    const qint64 day = 24 * 3600;
    const QString far = "9999-12-31T00:00:00Z";
    // Far-future copy received two days ago against a file published yesterday: the copy's date
    // counts as its receive time, so the newer download wins.
    QTest::newRow("far-future copy gives way to a file published since it came")
        << far << 2 * day << isoIn(-day) << true;
    // Same copy against a file three days old, older than the receive time, so the copy stays.
    QTest::newRow("far-future copy counts from when it came") << far << 2 * day << isoIn(-3 * day) << false;
    // A far-future download counts as now, which beats a copy dated a week ago.
    QTest::newRow("far-future download counts as now") << isoIn(-7 * day) << 7 * day << far << true;
    // Counted as now, it loses to a copy dated an hour ahead.
    QTest::newRow("and wins only as now") << isoIn(3600) << qint64(0) << far << false;
    // A copy dated twelve hours ahead is taken at its date, so a download from an hour ago is
    // older and loses.
    QTest::newRow("a day of clock skew is believed") << isoIn(12 * 3600) << qint64(0) << isoIn(-3600) << false;
    QTest::newRow("older download between fetched copies") << isoIn(-day) << day << isoIn(-5 * day) << false;
    QTest::newRow("newer download") << isoIn(-5 * day) << 5 * day << isoIn(-day) << true;
    // An empty cached date leaves out publication, and such a copy gives way even to a month-old
    // file.
    QTest::newRow("undated copy gives way") << QString() << qint64(0) << isoIn(-30 * day) << true;
}

void TestBootstrapFiles::publicationDates()
{
    QFETCH(QString, cached);
    QFETCH(qint64, receivedAgo);
    QFETCH(QString, fetched);
    QFETCH(bool, replaced);
    const QByteArray mine = dnsFile(cached.toUtf8(), "https://mine.example/");
    const QByteArray theirs = dnsFile(fetched.toUtf8(), "https://theirs.example/");
    const QString file = folder + "/dns.json";
    QVERIFY(writeBytes(file, mine));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // The modification time stands in for when the copy was received; ReadWrite is opened so
    // setFileTime can change it.
    QVERIFY(f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-receivedAgo), QFileDevice::FileModificationTime));
    f.close();
    makeStale();
    serve(theirs);

    const auto result = refresh();
    // Every row is stale, so a fetch is always attempted; the rows differ only in whether its
    // result replaces the copy.
    QVERIFY(result.refreshAttempted);
    QCOMPARE(result.refreshed, replaced);
    QCOMPARE(readBytes(file), replaced ? theirs : mine);
    QCOMPARE(result.table->forDomain("a.test"),
             QStringList{replaced ? "https://theirs.example/" : "https://mine.example/"});
    // When the fetched file loses, the problem text says why.
    if (!replaced)
        QVERIFY(result.problem.contains("is newer than the one fetched"));
    // Asked either way: no new fetch until the copy is stale again.
    QVERIFY(RdapBootstrapStore::freshUntil(RdapBootstrap::Dns) > QDateTime::currentDateTimeUtc());
}

void TestBootstrapFiles::cacheFolderIsPrivate_data()
{
    QTest::addColumn<bool>("exists");
    QTest::newRow("made by the refresh") << false;
    QTest::newRow("found open to others") << true;
}

void TestBootstrapFiles::cacheFolderIsPrivate()
{
    QFETCH(bool, exists);
    // The cache folder's parent, which the first row removes along with the folder.
    const QString parent = QFileInfo(folder).absolutePath();
    if (exists) {
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup
                                                  | QFileDevice::ReadOther | QFileDevice::ExeOther));
        // Confirms the folder really starts open to group and others before the refresh.
        QCOMPARE(lmode(folder) & 0777, mode_t(0755));
    } else {
        QVERIFY(QDir(parent).removeRecursively());
    }
    serve(dnsFile("2026-01-01T00:00:00Z", "https://fetched.example/"));
    const auto result = refresh();
    QVERIFY2(result.refreshed, qPrintable(result.problem));
    // Both rows must end with the folder at 0700, so an existing 0755 folder gets tightened.
    QCOMPARE(lmode(folder) & 0777, mode_t(0700));
    if (!exists)
        QCOMPARE(lmode(parent) & 0777, mode_t(0700));
    // The cache file is owner read-write only, and no temporary file is left beside it.
    QCOMPARE(lmode(folder + "/dns.json") & 0777, mode_t(0600));
    QCOMPARE(leftovers(folder), QStringList());
}

void TestBootstrapFiles::fullDiskKeepsTheCopy()
{
    const QByteArray mine = dnsFile("2026-01-01T00:00:00Z", "https://mine.example/");
    const QString file = folder + "/dns.json";
    QVERIFY(writeBytes(file, mine));
    makeStale();
    // A 64 KiB answer, four times the file-size limit set below.
    serve(padded(dnsFile("2026-06-01T00:00:00Z", "https://theirs.example/"), 64 * 1024));

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 16 * 1024; // room for the state, not for the file
    // With SIGXFSZ ignored in initTestCase, a write past this limit fails with an error instead of
    // ending the process.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto result = refresh();
    // Restored before any check, so a failing QCOMPARE cannot leave the limit on later tests.
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);

    QVERIFY(result.refreshAttempted);
    QVERIFY(!result.refreshed);
    // The write fails, yet the old copy, its table and the folder stay as they were.
    QVERIFY2(result.problem.contains("cannot write " + file), qPrintable(result.problem));
    QCOMPARE(readBytes(file), mine);
    QCOMPARE(result.table->forDomain("a.test"), QStringList{"https://mine.example/"});
    QCOMPARE(leftovers(folder), QStringList());
    // Counted as a failure: not asked again at once.
    const int before = rdap.requestCount("/bootstrap/dns.json");
    // The failed attempt still counts, so an immediate second refresh makes no request.
    QVERIFY(!refresh().refreshAttempted);
    QCOMPARE(rdap.requestCount("/bootstrap/dns.json"), before);
}

TestBootstrapFiles::Outcome TestBootstrapFiles::runCli(const QString &home, const QStringList &args,
                                                       const QString &bootstrapUrl)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and the three XDG variables keep the front end's settings, data and cache inside home,
    // away from the real user's.
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_CACHE_HOME", home + "/cache");
    // "none" turns fetching off, as in the cache-file rows.
    env.insert("TALLOWMERE_RDAP_BOOTSTRAP_URL", bootstrapUrl);
    p.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    p.start(program, QStringList{"--verbose"} + args); // the log into a pipe
    Outcome o;
    // Returns false after 20 s; the child is then killed and given up to 2 s to be reaped.
    o.finished = p.waitForFinished(20000);
    o.ms = clock.elapsed();
    if (!o.finished) {
        p.kill();
        p.waitForFinished(2000);
        return o;
    }
    // A crash gives -1 here rather than whatever exit code Qt reports.
    o.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

// A bootstrap source that never stops sending is read no further than the
// cap: the download fails early and says why, and the old copy stays.
void TestBootstrapFiles::endlessDownloadStopsAtTheCap()
{
    const QString file = folder + "/dns.json";
    const QByteArray small = dnsFile("2026-01-01T00:00:00Z", "https://small.example/");
    QVERIFY(writeBytes(file, small));
    makeStale();
    StreamingFixtureServer::Script script;
    // Chunked encoding has no length up front, so the client cannot refuse by size before reading.
    script.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    script.unit = "400\r\n" + QByteArray(1024, ' ') + "\r\n";
    StreamingFixtureServer endless(script);
    QVERIFY(endless.start());
    // Points this test's refresh at the endless server; init() restores the fixture URL for the
    // next row.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", QString("http://127.0.0.1:%1/bootstrap/").arg(endless.port()).toUtf8());

    const auto result = refresh();
    QVERIFY(!result.refreshed);
    QVERIFY2(result.problem.contains("larger than 4 MiB"), qPrintable(result.problem));
    QCOMPARE(readBytes(file), small);
    // Less than the client's answer cap (16 MiB) went out, socket buffers included.
    QVERIFY2(endless.bytesSent() < 15 * 1024 * 1024, qPrintable(QString::number(endless.bytesSent())));
}

void TestBootstrapFiles::frontEndWithHostileCache_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<bool>("fetching");
    // Eight rows: each name with each obstacle, with fetching off and with fetching on.
    for (const bool fetching : {false, true}) {
        for (const char *name : {"dns.json", "dns.json.state"}) {
            for (const char *obstacle : {"named pipe", "link to /dev/zero"})
                QTest::addRow("%s: %s, %s", name, obstacle, fetching ? "served on loopback" : "fetching off")
                    << QString(name) << QString(obstacle) << fetching;
        }
    }
}

void TestBootstrapFiles::frontEndWithHostileCache()
{
    QFETCH(QString, name);
    QFETCH(QString, obstacle);
    QFETCH(bool, fetching);
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    // A config file with a timeout setting in the front end's config location inside home.
    QVERIFY(writeBytes(home.path() + "/config/Kestrawn/Tallowmere Pro.conf", "[General]\ntimeout=3000\n"));
    // The cache path under home's XDG_CACHE_HOME that the front end's store is expected to use.
    const QString cache = home.path() + "/cache/Kestrawn/Tallowmere Pro/rdap";
    QVERIFY(QDir().mkpath(cache));
    const QString path = cache + "/" + name;
    // Beside a bad state, a good cache file that sends .test to the fixture.
    const QByteArray good = dnsFile("2026-01-01T00:00:00Z", rdap.url("/rdap/").toUtf8());
    if (name == "dns.json.state")
        QVERIFY(writeBytes(cache + "/dns.json", good));
    if (obstacle == "named pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link("/dev/zero", path));
    const mode_t before = lmode(path);
    // Served even when fetching is on; the zero request count later shows the obstacle stopped the
    // fetch.
    serve(good);
    rdap.setScript("/rdap/domain/ok.test",
                   {Answer::json(R"({"objectClassName":"domain","ldhName":"ok.test"})")});

    const Outcome o = runCli(home.path(), {"--rdap", "ok.test"}, fetching ? rdap.url("/bootstrap/") : "none");
    QVERIFY2(o.finished, "the front end did not finish within 20 s");
    // The verbose log on stderr must name the path and say what kind of file it is.
    QVERIFY2(o.err.contains(path + " is " + (obstacle == "named pipe" ? "a named pipe" : "a symbolic link")),
             qPrintable(o.err));
    // A good dns.json beside a bad state still answers the lookup.
    if (name == "dns.json.state") {
        QCOMPARE(o.exitCode, 0);
        QVERIFY2(o.out.contains("Name: ok.test"), qPrintable(o.out));
    } else {
        // The snapshot knows no .test.
        QVERIFY2(o.err.contains("No RDAP service is known for domain ok.test"), qPrintable(o.err));
        QVERIFY(!o.out.contains("ok.test"));
    }
    // No fetch happened, the obstacle is untouched and no hidden temporary is left in the cache.
    QCOMPARE(rdap.requestCount("/bootstrap/dns.json"), 0);
    QCOMPARE(lmode(path), before);
    if (obstacle != "named pipe")
        QCOMPARE(linkTarget(path), QString("/dev/zero"));
    QCOMPARE(leftovers(cache), QStringList());
    // Peak memory of all front ends run so far stays under 1 GiB, so /dev/zero was not read into
    // memory.
    QVERIFY2(childrenPeakMiB() < 1024, qPrintable(QString::number(childrenPeakMiB()) + " MiB"));
}

void TestBootstrapFiles::fetchedFileReplacesSnapshot()
{
    // The shipped snapshot beside the program is undated and knows no .test;
    // a fetched file, however old, takes its place.
    if (!QFileInfo(program).isExecutable())
        QFAIL(qPrintable("no program at " + program));
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QVERIFY(writeBytes(home.path() + "/config/Kestrawn/Tallowmere Pro.conf", "[General]\ntimeout=3000\n"));
    // The old date shows that even a long-published fetched file takes the place of the undated
    // snapshot.
    const QByteArray old = dnsFile("2019-01-01T00:00:00Z", rdap.url("/rdap/").toUtf8());
    serve(old);
    rdap.setScript("/rdap/domain/ok.test",
                   {Answer::json(R"({"objectClassName":"domain","ldhName":"ok.test"})")});

    const Outcome o = runCli(home.path(), {"--rdap", "ok.test"}, rdap.url("/bootstrap/"));
    QVERIFY(o.finished);
    QCOMPARE(o.exitCode, 0);
    QVERIFY2(o.out.contains("Name: ok.test"), qPrintable(o.out + o.err));
    // Exactly one fetch, and the cache file holds the served bytes unchanged.
    QCOMPARE(rdap.requestCount("/bootstrap/dns.json"), 1);
    QCOMPARE(readBytes(home.path() + "/cache/Kestrawn/Tallowmere Pro/rdap/dns.json"), old);
}

// Runs the test with a QCoreApplication, no GUI; the moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestBootstrapFiles)
#include "tst_bootstrapfiles.moc"
