// A user's servers list that cannot be used: each kind is named with the file
// and the reason, the shipped list stands in for the run, and the user's file
// is left exactly as it was. Once through the loader, once through the
// command-line front end as a user runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "config/corvishconfig.h"
#include "config/serverslistdownload.h"
#include "config/serverslistfile.h"
#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "engine/whoisthread.h"
#include "launchersettings.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

// Builds a servers list with one exact whois server at host and port, answering for a single
// domain pattern written in quotes inside the domains element. With the pattern "\\.seed", a query
// such as example.seed is sent to that server.
QByteArray listFor(const QString &host, int port, const QString &domain)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<corvishconfig datetime=\"2030-01-02 03:04\">\n"
                          "  <exactservers>\n"
                          "    <server exactname=\"%1\" port=\"%2\" type=\"whois\">\n"
                          "      <domains>\n        \"%3\"\n      </domains>\n"
                          "    </server>\n"
                          "  </exactservers>\n"
                          "</corvishconfig>\n")
        .arg(host)
        .arg(port)
        .arg(domain)
        .toUtf8();
}

// An internal entity that doubles ten times per level: a billion copies when
// expanded in full.
QByteArray entityBomb()
{
    // e0 is three bytes, and each of e1 to e9 names the entity before it ten times, so e9 written
    // out in full would be about three billion bytes. The rows that use this document expect a
    // "not well-formed XML" report rather than that expansion.
    QByteArray dtd = "<!DOCTYPE corvishconfig [\n<!ENTITY e0 \"lol\">\n";
    for (int i = 1; i < 10; ++i) {
        dtd += "<!ENTITY e" + QByteArray::number(i) + " \"";
        for (int j = 0; j < 10; ++j)
            dtd += "&e" + QByteArray::number(i - 1) + ";";
        dtd += "\">\n";
    }
    dtd += "]>\n";
    // e9 is referenced once, inside notfoundmasks, which is the only place the expansion would
    // happen.
    return "<?xml version=\"1.0\"?>\n" + dtd + "<corvishconfig><notfoundmasks>\"&e9;\"</notfoundmasks></corvishconfig>\n";
}

// Makes 4096 bytes from an xorshift generator (shifts 13, 17 and 5) with a fixed seed, so every
// run tests the same content.
QByteArray binaryBytes()
{
    QByteArray bytes;
    quint32 x = 0x9e3779b9u;
    for (int i = 0; i < 4096; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        bytes += char(x & 0xff);
    }
    bytes[0] = '\x89'; // as a PNG starts
    bytes[10] = '\0';
    return bytes;
}

// A document nested depth elements deep inside a list that is otherwise
// usable.
QByteArray deepList(int depth)
{
    // The nesting sits inside prestrip, so the server still has its exact name and domain. Its
    // only character data is the "x" in the middle, which deepListsLoad expects as the prestrip
    // text.
    QByteArray xml = "<corvishconfig><exactservers><server exactname=\"deep.example\" type=\"whois\">"
                     "<domains>\"\\.deep\"</domains><prestrip>";
    // Each level adds "<a>" and "</a>", which is 7 bytes. For a depth of 100000 that is 700000
    // bytes, plus the fixed head and tail, so the appends below need no further allocation.
    xml.reserve(xml.size() + depth * 7 + 200);
    for (int i = 0; i < depth; ++i)
        xml += "<a>";
    xml += "x";
    for (int i = 0; i < depth; ++i)
        xml += "</a>";
    xml += "</prestrip></server></exactservers></corvishconfig>";
    return xml;
}

// How the user's file is made broken.
enum Kind { Bytes, Folder, NamedPipe, Unreadable, DanglingLink, ReadError };

// What the path holds: its bytes, or the kind of thing it is.
QByteArray fingerprint(const QString &path)
{
    // lstat is used rather than stat, so a link is described by its target and is not followed. A
    // dangling link therefore gives "link to <path>.gone", not "missing".
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    if (S_ISDIR(st.st_mode))
        return "folder";
    if (S_ISFIFO(st.st_mode))
        return "fifo";
    if (S_ISLNK(st.st_mode))
        return "link to " + QFile::symLinkTarget(path).toUtf8();
    QFile f(path);
    // Read permission is added so that an Unreadable row can be fingerprinted. The mode printed
    // comes from st, taken before this change, so a file left at 0200 prints as "mode 128" (the
    // number is decimal).
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOwner);
    // If opening still fails, the word "unreadable" takes the place of the contents.
    const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("unreadable");
    return "mode " + QByteArray::number(st.st_mode & 0777) + ": " + bytes;
}

// Creates the parent folders first, then puts the broken kind at path. It returns false when any
// step fails, so the calling QVERIFY stops the row.
bool makeBroken(const QString &path, Kind kind, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    switch (kind) {
    case Folder:
        return QDir().mkpath(path);
    case NamedPipe:
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
    case DanglingLink:
        // The link points at path + ".gone", which nothing creates.
        return QFile::link(path + ".gone", path);
    case ReadError:
        // A regular file whose first byte cannot be read, for root as well:
        // the reading process's memory at address 0.
        return QFile::link("/proc/self/mem", path);
    case Bytes:
    // Both kinds write the bytes. Unreadable then keeps only owner write (mode 0200), so any
    // reader other than root gets "Permission denied".
    case Unreadable: {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        return kind == Bytes || QFile::setPermissions(path, QFileDevice::WriteOwner);
    }
    }
    // Reached only for a value outside Kind.
    return false;
}

// These rows are shared by the loader test and the front-end test. Each gives the kind, the bytes
// (used only by Bytes and Unreadable) and the text expected after "path: " in the note.
void addBrokenRows()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    // The first 150 bytes of a valid list, cut inside the document. Only the line prefix is
    // checked, because the line number depends on where the cut lands.
    QTest::newRow("truncated") << int(Bytes) << listFor("whois.user.example", 43, "\\.user").left(150)
                               << "not well-formed XML at line ";
    QTest::newRow("parse error: line and column")
        << int(Bytes) << QByteArray("<corvishconfig>\n  <exactservers>\n  </templservers>\n</corvishconfig>\n")
        << "not well-formed XML at line 3, column ";
    QTest::newRow("empty") << int(Bytes) << QByteArray() << "the file is empty";
    QTest::newRow("binary") << int(Bytes) << binaryBytes() << "not well-formed XML at line 1";
    QTest::newRow("entity bomb") << int(Bytes) << entityBomb() << "not well-formed XML at line ";
    // The total is 15 + 8388608 + 16 = 8388639 bytes, which is over 8 MiB (8388608 bytes). That
    // total is the number the reason must name.
    QTest::newRow("too large") << int(Bytes)
                               << QByteArray("<corvishconfig>") + QByteArray(8 * 1024 * 1024, ' ')
                                      + QByteArray("</corvishconfig>")
                               << "larger than 8 MiB (8388639 bytes)";
    QTest::newRow("a folder") << int(Folder) << QByteArray() << "not a regular file but a folder";
    QTest::newRow("a named pipe") << int(NamedPipe) << QByteArray() << "not a regular file but a named pipe";
    // A link to nothing is reported as "no such file", not as a link.
    QTest::newRow("a link to nothing") << int(DanglingLink) << QByteArray() << "no such file";
    QTest::newRow("read error") << int(ReadError) << QByteArray() << "cannot be read (Input/output error)";
    // The list itself is valid, so the permission is the only thing wrong with this file.
    QTest::newRow("unreadable") << int(Unreadable) << listFor("whois.user.example", 43, "\\.user")
                                << "cannot be read (Permission denied)";
}

// QSKIP must be in the test function itself.
#define SKIP_UNREADABLE_AS_ROOT(kind)                                                                                 \
    if ((kind) == Unreadable && ::geteuid() == 0)                                                                     \
        QSKIP("root reads every file");

} // namespace

class TestBrokenServersList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void fallsBackToTheShippedList_data() { addBrokenRows(); }
    void fallsBackToTheShippedList();
    void seedIsCopiedWhole();
    void withoutAShippedListNothingIsKnown();
    void missingListFallsBackQuietly();
    void brokenShippedListIsNamedToo();
    void requestThreadAnnouncesOnce();
    void deepListsLoad_data();
    void deepListsLoad();
    void downloadIsCheckedByTheSameLoader_data();
    void downloadIsCheckedByTheSameLoader();
    void frontEndNamesTheFileAndAnswers_data() { addBrokenRows(); }
    void frontEndNamesTheFileAndAnswers();

private:
    // Every file the tests make lives under this temporary folder, which is removed along with the
    // test object.
    QTemporaryDir dir;
    QString userPath;
    QString seedPath;
    // A loopback whois fixture that the shipped list points at. An answer from it proves the
    // shipped list was used.
    WhoisFixtureServer server;
};

void TestBrokenServersList::initTestCase()
{
    useTestSettings();
    QVERIFY(dir.isValid());
    QVERIFY(server.start());
    server.setAnswer("example.seed", "domain: example.seed\n");
    server.setDefaultAnswer("nothing\n");
    // The user's list sits in a folder whose name holds a space, so paths in the notes must keep
    // it intact.
    userPath = dir.filePath("user/Tallowmere Pro/serverslist.xml");
    seedPath = dir.filePath("shipped/serverslist.xml");
    QDir().mkpath(QFileInfo(seedPath).absolutePath());
    QFile seed(seedPath);
    QVERIFY(seed.open(QIODevice::WriteOnly));
    // seed is flushed and closed when it goes out of scope at the end of this function.
    seed.write(listFor("127.0.0.1", server.port(), "\\.seed"));
}

// Runs after every test function and every row. Permissions are restored first so an Unreadable
// file can be removed. A folder needs removeRecursively, while QFile::remove deals with files,
// pipes and links.
void TestBrokenServersList::cleanup()
{
    // Whatever the row left: a folder, a pipe, an unreadable file.
    QFile::setPermissions(userPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (QFileInfo(userPath).isDir())
        QDir(userPath).removeRecursively();
    else
        QFile::remove(userPath);
}

// The first candidate does not exist, so seed must move on to seedPath.
void TestBrokenServersList::seedIsCopiedWhole()
{
    // From a read-only installed seed: the same bytes, in a copy the user
    // (and the download) can replace.
    QFile::setPermissions(seedPath, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // Restores owner write on the shipped list so later tests and the temporary folder's removal
    // are not blocked.
    auto restore = qScopeGuard([this] {
        QFile::setPermissions(seedPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    });
    QVERIFY(ServersListFile::seed(userPath, {dir.filePath("none/serverslist.xml"), seedPath}));
    QFile copy(userPath), shipped(seedPath);
    QVERIFY(copy.open(QIODevice::ReadOnly) && shipped.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), shipped.readAll());
    // The copy is writable even though its source was read-only.
    QVERIFY(QFile::permissions(userPath) & QFileDevice::WriteOwner);
    // A link there, even a dangling one, is the user's: nothing is written.
    QVERIFY(QFile::remove(userPath));
    const QString decoy = dir.filePath("decoy.xml");
    QVERIFY(QFile::link(decoy, userPath));
    // seed returns false, and the decoy's absence shows the link was not followed for writing.
    QVERIFY(!ServersListFile::seed(userPath, {seedPath}));
    QVERIFY(QFileInfo(userPath).isSymLink());
    QVERIFY(!QFileInfo::exists(decoy));
}

void TestBrokenServersList::fallsBackToTheShippedList()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    SKIP_UNREADABLE_AS_ROOT(kind)
    QVERIFY(makeBroken(userPath, Kind(kind), bytes));
    // The fingerprint is taken before the load. For Unreadable it has just added read permission,
    // so the next lines take it away again before load runs.
    const QByteArray before = fingerprint(userPath);
    if (kind == Unreadable)
        QFile::setPermissions(userPath, QFileDevice::WriteOwner);

    // The first candidate is missing, so the fallback goes on to seedPath.
    const ServersListFile::Loaded loaded = ServersListFile::load(userPath, {dir.filePath("none/serverslist.xml"), seedPath});
    QVERIFY(loaded.loaded);
    QCOMPARE(loaded.source, seedPath);
    QVERIFY(loaded.model->findServer("127.0.0.1"));
    QCOMPARE(loaded.model->serverForDomain("example.seed", false, false)->name, QString("127.0.0.1"));

    const QStringList notes = loaded.model->notes();
    // There is exactly one note, for the user's file. A missing candidate adds none, as
    // missingListFallsBackQuietly also shows.
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(userPath + ": " + reason), qPrintable(notes[0]));
    QVERIFY2(notes[0].contains("The shipped list " + seedPath + " is used for this run"), qPrintable(notes[0]));
    // The user's path is unchanged: the same kind of thing, the same mode and the same bytes.
    QCOMPARE(fingerprint(userPath), before);
}

void TestBrokenServersList::withoutAShippedListNothingIsKnown()
{
    // The configuration as the program holds it: the user's path, no seed
    // beside a test program.
    corvishConfig config;
    const QString path = corvishConfig::serversListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("<corvishconfig>\n<exactservers>\n");
    f.close();
    config.load();
    QVERIFY(!config.isLoaded());
    QVERIFY(config.exactServerRecords().isEmpty());
    const QStringList notes = config.loadNotes();
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes[0].contains(path + ": not well-formed XML at line 3"), qPrintable(notes[0]));
    QVERIFY(notes[0].contains("No servers are known for this run"));
    QFile::remove(path);
    config.reload();
    QVERIFY(config.loadNotes().isEmpty()); // missing and no seed: nothing to name
}

void TestBrokenServersList::missingListFallsBackQuietly()
{
    const ServersListFile::Loaded loaded = ServersListFile::load(userPath, {seedPath});
    QVERIFY(loaded.loaded);
    QCOMPARE(loaded.source, seedPath);
    QVERIFY(loaded.model->notes().isEmpty());
    QVERIFY(!QFileInfo::exists(userPath)); // nothing written for the user
}

// Both the user's file and the only candidate fail. The load reports not loaded with an empty
// model, and the notes come in order: user first, then shipped list.
void TestBrokenServersList::brokenShippedListIsNamedToo()
{
    QVERIFY(makeBroken(userPath, Bytes, QByteArray()));
    const QString badSeed = dir.filePath("badseed/serverslist.xml");
    QVERIFY(makeBroken(badSeed, Folder, QByteArray()));
    const ServersListFile::Loaded loaded = ServersListFile::load(userPath, {badSeed});
    QVERIFY(!loaded.loaded);
    QVERIFY(loaded.model->isEmpty());
    const QStringList notes = loaded.model->notes();
    QCOMPARE(notes.size(), 2);
    QVERIFY2(notes[0].contains(userPath + ": the file is empty"), qPrintable(notes[0]));
    QVERIFY2(notes[1].contains(badSeed + ": not a regular file but a folder"), qPrintable(notes[1]));
}

void TestBrokenServersList::requestThreadAnnouncesOnce()
{
    // What a window's log gets: the notes once, again only when they change.
    const QString path = corvishConfig::computeServersListPath();
    // Writes the whole file at the computed path, creating its folder if needed. It returns false
    // on any short write.
    auto write = [&path](const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    };
    QVERIFY(write(QByteArray()));
    whoisThread thread;
    QStringList log;
    // Records every log event. The QCOMPARE inside checks that each one is a Warning.
    connect(&thread, &whoisThread::logEvent, &thread, [&log](const LogEvent &e) {
        QCOMPARE(e.kind(), LogEvent::Warning);
        log << e.text();
    });
    thread.announceListNotes();
    QCOMPARE(log.size(), 1);
    QVERIFY2(log[0].contains(path + ": the file is empty"), qPrintable(log[0]));
    // Announcing a second time, and rereading the unchanged file, must add nothing.
    thread.announceListNotes();
    thread.configurationIsUpdated(); // the same file read again after a download
    QCOMPARE(log.size(), 1);
    // Different broken content gives a different note, so it is announced.
    QVERIFY(write("<corvishconfig>"));
    thread.configurationIsUpdated();
    QCOMPARE(log.size(), 2);
    QVERIFY2(log[1].contains("not well-formed XML"), qPrintable(log[1]));
    QVERIFY(write(listFor("whois.fixed.example", 43, "\\.fixed")));
    thread.configurationIsUpdated();
    QCOMPARE(log.size(), 2); // a usable list has nothing to say
    QFile::remove(path);
}

void TestBrokenServersList::deepListsLoad_data()
{
    QTest::addColumn<int>("depth");
    QTest::newRow("40 000 deep") << 40000;
    QTest::newRow("100 000 deep") << 100000;
}

void TestBrokenServersList::deepListsLoad()
{
    // Well-formed however deep: the list loads, and the text below the
    // element is its text.
    QFETCH(int, depth);
    QString error;
    // parse returns a null pointer and fills error on failure; otherwise it returns the model.
    const std::shared_ptr<const ServersModel> model = ServersListParser::parse(deepList(depth), &error);
    QVERIFY2(model, qPrintable(error));
    const whoisServer *rec = model->findServer("deep.example");
    QVERIFY(rec);
    QCOMPARE(rec->prestrip, QString("x"));
    // "a.deep" matches the "\.deep" pattern, so the lookup must return the same record.
    QCOMPARE(model->serverForDomain("a.deep", false, false), rec);
}

void TestBrokenServersList::downloadIsCheckedByTheSameLoader_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("why");
    const QByteArray good = listFor("whois.new.example", 43, "\\.new");
    // An empty why accepts any reason, since every string contains the empty one.
    QTest::newRow("a list") << good << true << QString();
    QTest::newRow("entity bomb") << entityBomb() << false << "not well-formed XML";
    QTest::newRow("over the loader's limit")
        << QByteArray("<corvishconfig>") + QByteArray(8 * 1024 * 1024, ' ') + QByteArray("</corvishconfig>") << false
        << "larger than 8 MiB";
    QTest::newRow("deep but well-formed") << deepList(100000) << true
                                          << QString();
}

void TestBrokenServersList::downloadIsCheckedByTheSameLoader()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(QString, why);
    QString reason;
    QCOMPARE(ServersListDownload::isServersList(body, &reason), accepted);
    QVERIFY2(reason.contains(why), qPrintable(reason));
    // What the download writes, the loader reads back.
    QString error;
    // The size limit is checked before parsing and short-circuits, so the oversized row is never
    // handed to parse.
    const bool loads = body.size() <= ServersListParser::MaxFileBytes && ServersListParser::parse(body, &error);
    QCOMPARE(loads, accepted);
}

void TestBrokenServersList::frontEndNamesTheFileAndAnswers()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    SKIP_UNREADABLE_AS_ROOT(kind)

    // The front end in a folder of its own, with the loopback list as the
    // shipped one beside it; the user's list in its XDG data folder.
    const QString built = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois";
    QVERIFY2(QFileInfo(built).isExecutable(), qPrintable(built));
    const QString bin = dir.filePath("bin");
    const QString program = bin + "/tallowmere-whois";
    // The program, the shipped list and the library are copied into bin for the first row only;
    // later rows reuse the copies.
    if (!QFileInfo::exists(program)) {
        QDir().mkpath(bin);
        QVERIFY(QFile::copy(built, program));
        QVERIFY(QFile::copy(seedPath, bin + "/serverslist.xml"));
        // The library the program loads, where it looks for it.
        const QString library = QDir::cleanPath(bin + "/" TALLOWMERE_FRONTEND_FROM_BINDIR);
        QVERIFY(QDir().mkpath(QFileInfo(library).path()));
        QVERIFY(QFile::copy(QDir::cleanPath(QFileInfo(built).path() + "/" TALLOWMERE_FRONTEND_FROM_BINDIR), library));
    }
    // home stands in as HOME for the child. The user's list goes where XDG_DATA_HOME, set below,
    // places the program's data.
    const QString home = dir.filePath("home");
    const QString user = home + "/data/Tallowmere Pro/serverslist.xml";
    QVERIFY(makeBroken(user, Kind(kind), bytes));
    const QByteArray before = fingerprint(user);
    if (kind == Unreadable)
        QFile::setPermissions(user, QFileDevice::WriteOwner);
    // The guard runs on every exit from this function, including a failed QVERIFY. It restores
    // permissions and removes whatever the row made.
    auto restore = qScopeGuard([&user] {
        QFile::setPermissions(user, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        if (QFileInfo(user).isDir())
            QDir(user).removeRecursively();
        else
            QFile::remove(user);
    });

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    p.setProcessEnvironment(env);
    // --verbose sends the log to standard error. --whois with example.seed goes to the fixture
    // through the shipped list.
    p.start(program, {"--verbose", "--whois", "example.seed"});
    QVERIFY(p.waitForFinished(20000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitCode(), 0);
    // The note must be the first thing on standard error, before any request log, and must name
    // the user's file and the reason.
    QVERIFY2(err.startsWith("> The servers list cannot be used: " + user + ": " + reason), qPrintable(err));
    QVERIFY2(err.contains("The shipped list " + bin + "/serverslist.xml is used for this run"), qPrintable(err));
    // The problem is reported exactly once in the whole run.
    QCOMPARE(err.count("cannot be used"), 1);
    // The answer comes from the fixture, so the query really went through the shipped list.
    QCOMPARE(out, QString("--- 127.0.0.1 ---\ndomain: example.seed\n"));
    QCOMPARE(fingerprint(user), before);
}

QTEST_GUILESS_MAIN(TestBrokenServersList)
#include "tst_brokenserverslist.moc"
