/*
 * Checks writeFileAtomically and readRegularFile against a fresh temporary folder for each test
 * row. init makes the folder and a decoy file, make puts one kind of entry at the fixed name
 * "target", and each test calls the function under test. It then inspects the target, the decoy
 * and any ".tmp-" files left behind. The disk-full case lowers RLIMIT_FSIZE around one write,
 * which needs SIGXFSZ ignored first in initTestCase. Timers around the calls bound them to 5 s, so
 * a call that blocked on a named pipe fails instead of hanging.
 */
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include "core/atomicfile.h"

// Whole-file writes that leave the old file or the new one, never a part or
// nothing, and never write through a link; reads that take only regular
// files within a cap, never waiting on a pipe.
class TestAtomicFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void writeReplaces();
    void fullDiskLeavesOldFile_data();
    void fullDiskLeavesOldFile();
    void refusesWhatIsNotAFile_data();
    void refusesWhatIsNotAFile();
    void read_data();
    void read();

private:
    // Entries make can place at the target path; LinkToDecoy points at the file init writes, so a
    // write through the link would show up as changed decoy bytes.
    enum Kind { Regular, Missing, Fifo, Folder, LinkToDevice, LinkToDecoy };
    QString make(Kind kind, const QByteArray &bytes = QByteArray());
    // Returns a marker instead of empty data when the file cannot be opened, so a failed open
    // never matches an expected empty file.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
    }
    QStringList leftovers() const
    {
        // Hidden and System are included so dot-files and special entries are listed too; every
        // test expects none, so a temporary file left after success or failure fails the test.
        return QDir(dir->path()).entryList(QDir::Files | QDir::System | QDir::Hidden).filter(QStringLiteral(".tmp-"));
    }
    // Replaced in init before every test function and data row, so each row starts from an empty
    // folder.
    std::unique_ptr<QTemporaryDir> dir;
    QString decoy;
};

void TestAtomicFile::initTestCase()
{
    // A write past RLIMIT_FSIZE fails with EFBIG instead of ending the program.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestAtomicFile::init()
{
    // Assigning a new QTemporaryDir destroys the previous one, which removes the last row's folder
    // and everything in it.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    decoy = dir->filePath(QStringLiteral("decoy"));
    QFile f(decoy);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // LinkToDecoy points here, and refusesWhatIsNotAFile and read compare these exact bytes
    // afterwards.
    f.write("decoy bytes\n");
}

QString TestAtomicFile::make(Kind kind, const QByteArray &bytes)
{
    // Every kind uses the same name, so a row has at most one entry; creation results go
    // unchecked, and a failed creation shows up later as a wrong answer from the code under test.
    const QString path = dir->filePath(QStringLiteral("target"));
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
    case Regular: {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
        break;
    }
    case Missing:
        break;
    case Fifo:
        ::mkfifo(name.constData(), 0600);
        break;
    case Folder:
        QDir().mkdir(path);
        break;
    case LinkToDevice:
        // A read that followed this link to end of file would never stop, since /dev/zero has no
        // end.
        QFile::link(QStringLiteral("/dev/zero"), path);
        break;
    case LinkToDecoy:
        QFile::link(decoy, path);
        break;
    }
    return path;
}

void TestAtomicFile::writeReplaces()
{
    const QString path = make(Regular, "old");
    // 0640 differs from the 0644 a new file gets under the usual umask of 022, so the check below
    // shows the old file's permissions were carried over.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
    QString error;
    QVERIFY2(writeFileAtomically(path, "new bytes", &error), qPrintable(error));
    QCOMPARE(contents(path), QByteArray("new bytes"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640)); // the old file's permissions
    QVERIFY(leftovers().isEmpty());
    // A new file.
    const QString fresh = dir->filePath(QStringLiteral("fresh"));
    // An empty payload must still create the file, with size 0, where none existed.
    QVERIFY(writeFileAtomically(fresh, QByteArray(), &error));
    QVERIFY(QFileInfo(fresh).isFile());
    QCOMPARE(QFileInfo(fresh).size(), 0);
}

void TestAtomicFile::fullDiskLeavesOldFile_data()
{
    QTest::addColumn<int>("size");
    // Below the size stdio or Qt would buffer: the failure shows only at the
    // flush, or not at all where that is not checked.
    QTest::newRow("small") << 3000;
    // Well past the 2048-byte limit, so the failure has to surface during the write itself.
    QTest::newRow("large") << 200000;
}

void TestAtomicFile::fullDiskLeavesOldFile()
{
    QFETCH(int, size);
    // 1000 bytes are written by make before the limit is lowered; comparing them afterwards shows
    // whether the failed write replaced the file.
    const QByteArray old(1000, 'o');
    const QString path = make(Regular, old);
    QString error;
    bool written = true;
    {
        struct rlimit saved {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered, so it can be raised back to saved. 2048 lies between the
        // old file's 1000 bytes and both payloads of 3000 and 200000.
        small.rlim_cur = 2048;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        written = writeFileAtomically(path, QByteArray(size, 'n'), &error);
        // The limit is restored before any QVERIFY, since a failing check returns from the
        // function and would leave the limit on for the remaining tests.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    }
    QVERIFY(!written);
    // The error text has to carry the reason; the match ignores case.
    QVERIFY2(error.contains(QStringLiteral("too large"), Qt::CaseInsensitive), qPrintable(error));
    QCOMPARE(contents(path), old);
    QVERIFY(leftovers().isEmpty());
}

void TestAtomicFile::refusesWhatIsNotAFile_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("link to a file") << int(LinkToDecoy) << "symbolic link";
    QTest::newRow("link to a device") << int(LinkToDevice) << "symbolic link";
    QTest::newRow("named pipe") << int(Fifo) << "named pipe";
    QTest::newRow("folder") << int(Folder) << "a folder";
}

void TestAtomicFile::refusesWhatIsNotAFile()
{
    QFETCH(int, kind);
    QFETCH(QString, reason);
    const QString path = make(Kind(kind));
    QElapsedTimer clock;
    clock.start();
    QString error;
    QVERIFY(!writeFileAtomically(path, "written", &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    QVERIFY(clock.elapsed() < 5000); // a pipe is never opened
    // Unchanged decoy bytes show the writer did not follow LinkToDecoy or open anything through
    // it.
    QCOMPARE(contents(decoy), QByteArray("decoy bytes\n"));
    QFileInfo info(path);
    // The entry must still be what make created: a link stays a link and a folder a folder, not
    // replaced by a renamed temporary file.
    QCOMPARE(info.isSymLink(), kind == LinkToDecoy || kind == LinkToDevice);
    QCOMPARE(info.isDir(), kind == Folder);
    QVERIFY(leftovers().isEmpty());
}

void TestAtomicFile::read_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file") << int(Regular) << QByteArray("abc\n") << true << QString();
    QTest::newRow("empty file") << int(Regular) << QByteArray("") << true << QString();
    // 4096 is accepted and 4097 refused, so the cap passed in read() is inclusive; the error gives
    // the cap in KiB and the actual size.
    QTest::newRow("exactly the cap") << int(Regular) << QByteArray(4096, 'x') << true << QString();
    QTest::newRow("over the cap") << int(Regular) << QByteArray(4097, 'x') << false
                                  << "larger than 4 KiB (4097 bytes)";
    // Reading follows a link to a regular file, unlike writing, which refuses links.
    QTest::newRow("link to a file") << int(LinkToDecoy) << QByteArray() << true << QString();
    QTest::newRow("missing") << int(Missing) << QByteArray() << false << "no such file";
    QTest::newRow("named pipe") << int(Fifo) << QByteArray() << false << "not a regular file but a named pipe";
    QTest::newRow("folder") << int(Folder) << QByteArray() << false << "not a regular file but a folder";
    QTest::newRow("link to /dev/zero") << int(LinkToDevice) << QByteArray() << false
                                       << "not a regular file but a device";
}

void TestAtomicFile::read()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    QFETCH(QString, reason);
    const QString path = make(Kind(kind), bytes);
    QElapsedTimer clock;
    clock.start();
    // got starts non-empty, so a failing read must clear it; missing starts true, so only the
    // Missing row may leave it set.
    QByteArray got("stale");
    QString error;
    bool missing = true;
    QCOMPARE(readRegularFile(path, 4096, &got, &error, &missing), ok);
    // Bounds the pipe and /dev/zero rows, which would hang if the file were opened or read to its
    // end.
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(missing, kind == Missing);
    if (ok) {
        QCOMPARE(got, kind == LinkToDecoy ? QByteArray("decoy bytes\n") : bytes);
    } else {
        QVERIFY(got.isEmpty());
        QCOMPARE(error, reason);
    }
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
