/*
 * Runs the command-line and window programs as child processes, with HOME and the XDG folders in a
 * fresh temporary directory. Each run meets a settings file there that it cannot use as it is,
 * while a whois fixture server on loopback answers it. run starts one program, waits up to 20
 * seconds and collects its exit code, time and output. frontEnds builds each kind of bad file and
 * runs both programs. It then checks the note, the answer, and that the file and the decoy it may
 * link to are unchanged.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// Both front ends, the real programs, with a settings file they cannot use
// as it is: each starts and ends within seconds, in bounded memory, says why
// on its log (the command line's standard error), and leaves the file, or
// what a link leads to, exactly as it was.
class TestSettingsFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void frontEnds_data();
    void frontEnds();

private:
    // The outcome of one child run; exitCode stays -1 when the child timed out or crashed.
    struct Run
    {
        bool finished = false;
        int exitCode = -1;
        qint64 ms = 0;
        QString err;
        QString out;
    };
    Run run(const QString &program, const QStringList &args, const QString &home, bool window);

    // The folder holding the built programs, taken from the environment in initTestCase.
    QString binaries;
    // The whois server the command line is pointed at; it lives for the whole test case.
    WhoisFixtureServer server;
};

void TestSettingsFile::initTestCase()
{
    useTestSettings();
    // The programs are looked up under src of the folder the environment names.
    binaries = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src";
    QVERIFY(QFileInfo(binaries + "/tallowmere-whois").isExecutable());
    QVERIFY(server.start());
    // Any query gets this answer, which the command line's standard output must echo after its
    // heading.
    server.setDefaultAnswer("domain: example.test\n");
}

TestSettingsFile::Run TestSettingsFile::run(const QString &program, const QStringList &args, const QString &home,
                                            bool window)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and both XDG folders point into the temporary home, so the child finds the settings
    // file the test made there.
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_DATA_HOME", home + "/data");
    if (window) {
        // The offscreen platform lets the window program run without a display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TALLOWMERE_STARTUP_PROBE", "1"); // quits once the window shows
    }
    p.setProcessEnvironment(env);
    Run r;
    QElapsedTimer clock;
    clock.start();
    // The front end's log into a pipe only with --verbose.
    p.start(program, window ? args : QStringList{"--verbose"} + args);
    // A child still running after 20 seconds counts as unfinished; it is killed and reaped so it
    // does not outlive the test.
    r.finished = p.waitForFinished(20000);
    r.ms = clock.elapsed();
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
        return r;
    }
    // A crash counts as -1, whatever exitCode would report.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = QString::fromUtf8(p.readAllStandardError());
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    return r;
}

void TestSettingsFile::frontEnds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note"); // after the file's path
    QTest::newRow("named pipe") << "fifo" << " is not a regular file but a named pipe; it is neither read nor written";
    QTest::newRow("folder") << "folder" << " is not a regular file but a folder; it is neither read nor written";
    QTest::newRow("link to /dev/zero") << "device" << " is a symbolic link to a device; it is neither read nor written";
    QTest::newRow("over the cap") << "large" << " is larger than 1 MiB (2097152 bytes); it is neither read nor written";
    QTest::newRow("link to a file") << "link" << " is a symbolic link; it is read but not written";
    QTest::newRow("huge list size") << "array" << QString();
}

void TestSettingsFile::frontEnds()
{
    QFETCH(QString, kind);
    QFETCH(QString, note);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The config folder under XDG_CONFIG_HOME as run sets it, where the children's settings file
    // sits.
    const QString folder = home.path() + "/config/Kestrawn";
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/Tallowmere Pro.conf";
    const QByteArray name = QFile::encodeName(path);
    const QString decoy = home.path() + "/decoy.conf";
    const QByteArray decoyBytes = "; someone else's\n[layout]\npos=@Point(1 2)\n";
    QByteArray bytes; // what a regular file there holds
    auto write = [](const QString &file, const QByteArray &data) {
        QFile f(file);
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    };
    QVERIFY(write(decoy, decoyBytes));
    if (kind == "fifo") {
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "device") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "link") {
        QVERIFY(QFile::link(decoy, path));
    } else if (kind == "large") {
        // The header is 25 bytes, then 2 MiB minus 26 bytes of padding and a newline: exactly 2
        // MiB, checked next, and over the 1 MiB cap.
        bytes = "[%General]\ntimeout=3000\n;" + QByteArray(2 * 1024 * 1024 - 26, 'x') + "\n";
        QCOMPARE(bytes.size(), 2 * 1024 * 1024);
        QVERIFY(write(path, bytes));
    } else {
        // One list entry whose size key claims 2147483647; for this kind the list note stands in
        // for a file note.
        bytes = "[whois]\nuserservers\\1\\host=127.0.0.1:43\nuserservers\\size=2147483647\n";
        QVERIFY(write(path, bytes));
    }
    // True when the path is still the kind made above, the decoy holds its bytes, and a regular
    // file there holds exactly what was written.
    auto unchanged = [&] {
        struct stat st {};
        // lstat looks at the path itself, so a link is seen as a link, not as what it leads to.
        if (::lstat(name.constData(), &st) != 0)
            return false;
        QFile d(decoy);
        if (!d.open(QIODevice::ReadOnly) || d.readAll() != decoyBytes)
            return false;
        if (kind == "fifo")
            return S_ISFIFO(st.st_mode);
        if (kind == "folder")
            return S_ISDIR(st.st_mode) && QDir(path).isEmpty();
        if (kind == "device" || kind == "link")
            return S_ISLNK(st.st_mode);
        QFile f(path);
        return S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
    };
    // An empty note column selects the list-cap note instead of a file note.
    const QString expected = note.isEmpty()
                                 ? "The settings list whois/userservers has 2147483647 entries; only the first 1000 are used"
                                 : "The settings file " + path + note;

    // The command line: the note on standard error, once.
    const Run cli = run(binaries + "/tallowmere-whois",
                        {"--server", "127.0.0.1:" + QString::number(server.port()), "example.test"}, home.path(),
                        false);
    QVERIFY2(cli.finished, "the command line did not end");
    QCOMPARE(cli.exitCode, 0);
    QCOMPARE(cli.out, QString("--- 127.0.0.1 ---\ndomain: example.test\n"));
    // The note is on standard error exactly once, not once per read.
    QVERIFY2(cli.err.count(expected) == 1, qPrintable(cli.err));
    QVERIFY(unchanged());

    // The window.
    const QString window = binaries + "/tallowmere-pro";
    // The window program is run only when it was built and is executable.
    if (QFileInfo(window).isExecutable()) {
        const Run gui = run(window, {}, home.path(), true);
        QVERIFY2(gui.finished, "the window's program did not end");
        QCOMPARE(gui.exitCode, 0);
        QVERIFY(unchanged());
    }

    // Bounded memory: the largest child so far (a list of two thousand
    // million entries took gigabytes).
    struct rusage usage {};
    QCOMPARE(::getrusage(RUSAGE_CHILDREN, &usage), 0);
    // ru_maxrss is the peak of the largest waited-for child, in kilobytes on Linux, so the bound
    // is 400 MiB.
    QVERIFY2(usage.ru_maxrss < 400 * 1024, qPrintable(QString::number(usage.ru_maxrss)));

    if (kind == "folder")
        QDir(path).removeRecursively();
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
