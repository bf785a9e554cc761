/*
 * Exercises the settings module against the real QSettings file in Qt's test locations. Each test
 * writes or empties that file through writeFile, then reads it through Settings::value and changes
 * it through setValue or update. It then checks the bytes on disk, the notes the module collects
 * and the signals it emits. init clears the store before every test, so no test sees values
 * another one left behind. Further cases cover clamped numbers, capped lists, paths that are not
 * usable regular files, and a write that fails partway.
 */
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QThread>
#include <QtTest>

#include "core/settings.h"
#include "support/testsettings.h"

// The settings module against the real store in Qt's test locations. A
// "restart" is a fresh QSettings on the same file, as the next process has.
class TestSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any test makes a QSettings, so every store opened below is the one in the
    // test locations.
    void initTestCase() { useTestSettings(); }
    // Empties the store before each test, so a key reads as its default, such as timeout 10000,
    // unless the test itself writes it.
    void init() { QSettings().clear(); }

    void generalKeysRoundTrip();
    void olderFileForms_data();
    void olderFileForms();
    void timeoutRange_data();
    void timeoutRange();
    void typedValuesRoundTrip();
    void shorterListLeavesNoTail();
    void storeIsQSettingsFile();
    void changeRewritesOnlyItsLines();
    void listsAreCapped_data();
    void listsAreCapped();
    void queryHistoryIsCapped_data();
    void queryHistoryIsCapped();
    void darkDefaultsLeaveStoredColours();
    void changesAreAnnounced();
    void unusableFileIsLeftAlone_data();
    void unusableFileIsLeftAlone();
    void failedWriteLeavesTheFile();

private:
    // The path of the default QSettings store; storeIsQSettingsFile checks that the module names
    // this same file.
    static QString fileName() { return QSettings().fileName(); }
    // Replaces the store's bytes as another process would; an empty array leaves an empty file,
    // which reads as all defaults.
    static void writeFile(const QByteArray &contents)
    {
        // Syncs the default QSettings first, so its state and the file agree before the bytes are
        // replaced underneath it.
        QSettings().sync();
        QFile f(fileName());
        // A failed QVERIFY here returns from this helper only: the test is marked failed, but the
        // caller goes on.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contents);
    }
};

// A round trip through the file. The written bytes are saved and the file is emptied. The bytes
// are then put back, so 4321 and true can only come from disk.
void TestSettings::generalKeysRoundTrip()
{
    Settings::setValue(Settings::Keys::timeout, 4321);
    Settings::setValue(Settings::Keys::chkUpdDisable, true);
    // Forces both values onto disk so that readAll sees them.
    QSettings().sync();
    QFile f(fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray written = f.readAll();
    f.close();
    // A restart reads only the file: empty it, then put back what was written.
    writeFile(QByteArray());
    // An empty file gives the default, 10000, so the 4321 read after the restore can only come
    // from the restored bytes.
    QCOMPARE(Settings::value(Settings::Keys::timeout), 10000);
    writeFile(written);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 4321);
    QCOMPARE(Settings::value(Settings::Keys::chkUpdDisable), true);
}

// Three spellings of the general section header a file may carry; each must yield timeout 2500 and
// chkupddisable true.
void TestSettings::olderFileForms_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("[general] written by hand") << QByteArray("[general]\ntimeout=2500\nchkupddisable=1\n");
    QTest::newRow("[General]") << QByteArray("[General]\ntimeout=2500\nchkupddisable=1\n");
    QTest::newRow("[%General] as QSettings writes it") << QByteArray("[%General]\ntimeout=2500\nchkupddisable=1\n");
}

void TestSettings::olderFileForms()
{
    QFETCH(QByteArray, file);
    writeFile(file);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 2500);
    QCOMPARE(Settings::value(Settings::Keys::chkUpdDisable), true);
    // Writing replaces the old form instead of leaving two values behind.
    Settings::setValue(Settings::Keys::timeout, 7000);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 7000);
}

// Each row holds the stored text, the value read and whether the module reports clamping. The rows
// set the range at 2000 to 900000, with 10000 when the key is absent or not a number. So -1 and 0
// read as 2000, and 99999999999 reads as 900000.
void TestSettings::timeoutRange_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("outOfRange");
    QTest::newRow("absent") << QByteArray() << 10000 << false;
    QTest::newRow("in range") << QByteArray("3000") << 3000 << false;
    QTest::newRow("lowest") << QByteArray("2000") << 2000 << false;
    QTest::newRow("negative") << QByteArray("-1") << 2000 << true;
    QTest::newRow("zero") << QByteArray("0") << 2000 << true;
    QTest::newRow("text") << QByteArray("soon") << 10000 << true;
    QTest::newRow("huge") << QByteArray("99999999999") << 900000 << true;
}

void TestSettings::timeoutRange()
{
    QFETCH(QByteArray, stored);
    QFETCH(int, read);
    QFETCH(bool, outOfRange);
    // A null stored value leaves the file empty, so the key is absent; otherwise the key goes
    // under the header spelled as QSettings writes it.
    writeFile(stored.isNull() ? QByteArray() : "[%General]\ntimeout=" + stored + "\n");
    // The flag starts at the opposite of the expected answer, so the check below fails unless
    // value() sets it in every case.
    bool clamped = !outOfRange;
    QCOMPARE(Settings::value(Settings::Keys::timeout, &clamped), read);
    QCOMPARE(clamped, outOfRange);
    // Writing brings a value into range too.
    Settings::setValue(Settings::Keys::timeout, 1);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 2000);
}

// Each key keeps its type through the file: point, size, raw bytes, colour, text and flag, then
// the defaults once the store is cleared.
void TestSettings::typedValuesRoundTrip()
{
    using namespace Settings;
    setValue(Keys::windowPos, QPoint(12, 34));
    setValue(Keys::windowSize, QSize(640, 480));
    // The length is given because the literal starts with a zero byte, which would otherwise end
    // it at once.
    setValue(Keys::splitterSizes, QByteArray("\x00\x01state", 7));
    // Stored with a zero top byte; the read below comes back with that byte set to 0xff, so
    // 0x00123456 returns as 0xff123456.
    setValue(Keys::errMsgColor, 0x00123456u);
    setValue(Keys::fallbackServer, QStringLiteral("whois.example.net:4343"));
    setValue(Keys::fallbackExclusive, true);
    QSettings().sync();
    QCOMPARE(value(Keys::windowPos), QPoint(12, 34));
    QCOMPARE(value(Keys::windowSize), QSize(640, 480));
    QCOMPARE(value(Keys::splitterSizes), QByteArray("\x00\x01state", 7));
    QCOMPARE(value(Keys::errMsgColor), 0xff123456u); // read as opaque
    // colorName leaves out the top byte, giving the six-digit form.
    QCOMPARE(colorName(value(Keys::errMsgColor)), QStringLiteral("#123456"));
    QCOMPARE(value(Keys::fallbackServer), QStringLiteral("whois.example.net:4343"));
    QCOMPARE(value(Keys::fallbackExclusive), true);
    // Defaults when nothing is stored.
    QSettings().clear();
    QCOMPARE(value(Keys::windowPos), QPoint(200, 200));
    QCOMPARE(value(Keys::toolbarStyle), 3);
    QCOMPARE(value(Keys::fallbackServer), QStringLiteral("default"));
    QCOMPARE(value(Keys::infMsgColor), 0xff007a00u);
}

// Writing a one-entry list over a three-entry one must drop entries 2 and 3 from the file, not
// only lower the size key.
void TestSettings::shorterListLeavesNoTail()
{
    Settings::setValue(Settings::Keys::userServers, {"a.example:43", "b.example:43", "c.example:43"});
    Settings::setValue(Settings::Keys::userServers, {"d.example:43"});
    QCOMPARE(Settings::value(Settings::Keys::userServers), QStringList{"d.example:43"});
    QSettings s;
    s.beginGroup("whois/userservers");
    // childGroups lists the numbered entries, so "1" alone means no stale entry 2 or 3 is left.
    QCOMPARE(s.childGroups(), QStringList{"1"});
}

void TestSettings::storeIsQSettingsFile()
{
    QCOMPARE(Settings::fileName(), fileName());
}

// A hand-written file with a comment, an unknown key, an unreadable size and a trailing remark.
// Changing two values must rewrite just those two lines, byte for byte.
void TestSettings::changeRewritesOnlyItsLines()
{
    const QByteArray before = "; written by hand\n"
                              "\n"
                              "[%General]\n"
                              "timeout=4000   ; four seconds\n"
                              "mystery=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aUnknown)\n"
                              "\n"
                              "[layout]\n"
                              "pos=@Point(1 2)\n"
                              "size=@Invalid()\n"
                              "somethingelse = kept\n";
    writeFile(before);
    QCOMPARE(Settings::value(Settings::Keys::timeout), 4000);
    QCOMPARE(Settings::value(Settings::Keys::windowSize), QSize(400, 400)); // unreadable: the default
    // Each change touches one line; comments, spacing and keys the module does not know must all
    // survive.
    Settings::setValue(Settings::Keys::timeout, 5000);
    Settings::setValue(Settings::Keys::windowPos, QPoint(30, 40));
    // The expected file is the original with only the two values swapped.
    QByteArray after = before;
    after.replace("timeout=4000   ;", "timeout=5000   ;");
    after.replace("pos=@Point(1 2)", "pos=@Point(30 40)");
    QFile f(fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), after);
    f.close();
    // QSettings, as older copies of the program read the file, sees the change.
    QCOMPARE(QSettings().value("General/timeout").toInt(), 5000);

    // The same value again: the file is not written at all.
    struct stat st1 {}, st2 {};
    // A rewrite that creates a new file gives it a new inode, so an equal inode after setting the
    // same value shows no new file took its place.
    QCOMPARE(::stat(QFile::encodeName(fileName()).constData(), &st1), 0);
    Settings::setValue(Settings::Keys::timeout, 5000);
    QCOMPARE(::stat(QFile::encodeName(fileName()).constData(), &st2), 0);
    QCOMPARE(st2.st_ino, st1.st_ino);
}

// The stored size key against the entries the list yields. Anything above 1000, even beyond int,
// gives 1000 and a note. A negative or text size gives an empty list and no note.
void TestSettings::listsAreCapped_data()
{
    QTest::addColumn<QByteArray>("size");
    QTest::addColumn<int>("entries");
    QTest::addColumn<bool>("noted");
    QTest::newRow("largest int") << QByteArray("2147483647") << 1000 << true;
    QTest::newRow("ten million") << QByteArray("10000000") << 1000 << true;
    QTest::newRow("beyond int") << QByteArray("99999999999999") << 1000 << true;
    QTest::newRow("one over") << QByteArray("1001") << 1000 << true;
    QTest::newRow("at the cap") << QByteArray("1000") << 1000 << false;
    QTest::newRow("negative") << QByteArray("-5") << 0 << false;
    QTest::newRow("text") << QByteArray("many") << 0 << false;
}

void TestSettings::listsAreCapped()
{
    QFETCH(QByteArray, size);
    QFETCH(int, entries);
    QFETCH(bool, noted);
    // Only entry 1 exists; the size key alone sets how long the list reads, so the missing entries
    // still count towards it.
    writeFile("[whois]\nuserservers\\1\\host=first.example:43\nuserservers\\size=" + size + "\n");
    QElapsedTimer clock;
    clock.start();
    const QStringList list = Settings::value(Settings::Keys::userServers);
    QVERIFY(clock.elapsed() < 5000); // no loop over the stored size
    QCOMPARE(list.size(), entries);
    if (entries)
        QCOMPARE(list.first(), QStringLiteral("first.example:43"));
    // The note repeats the stored text as it is, so the beyond-int row is named with all its
    // digits.
    const QString note = "The settings list whois/userservers has " + QString::fromLatin1(size)
                         + " entries; only the first 1000 are used";
    QCOMPARE(Settings::notes().contains(note), noted);
    // An update works on the capped list and writes it back capped.
    QVERIFY(Settings::update(Settings::Keys::userServers, [](QStringList &l) {
        l.prepend(QStringLiteral("new.example:43"));
        return true;
    }));
    const QStringList now = Settings::value(Settings::Keys::userServers);
    // Prepending to a 1000-entry list gives 1001, which the write cuts back to 1000; an empty list
    // becomes 1.
    QCOMPARE(now.size(), qMin(entries + 1, 1000));
    // The size key on disk matches the capped list just read.
    QCOMPARE(QSettings().value("whois/userservers/size").toInt(), now.size());
}

// The query history is capped at 100. 101 or 5000 stored entries read as the first 100, with a
// note, while 0 and 100 read whole.
void TestSettings::queryHistoryIsCapped_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("read");
    QTest::addColumn<bool>("noted");
    QTest::newRow("empty") << 0 << 0 << false;
    QTest::newRow("at the cap") << 100 << 100 << false;
    QTest::newRow("one over") << 101 << 100 << true;
    QTest::newRow("many over") << 5000 << 100 << true;
}

void TestSettings::queryHistoryIsCapped()
{
    QFETCH(int, stored);
    QFETCH(int, read);
    QFETCH(bool, noted);
    QByteArray file = "[history]\n";
    // Builds entries 1 to stored, each naming its own index, so the last kept entry shows where
    // the cut fell.
    for (int i = 1; i <= stored; ++i)
        file += "queries\\" + QByteArray::number(i) + "\\query=q" + QByteArray::number(i) + ".example\n";
    file += "queries\\size=" + QByteArray::number(stored) + "\n";
    writeFile(file);
    const QStringList list = Settings::value(Settings::Keys::queryHistory);
    QCOMPARE(list.size(), read);
    if (read)
        QCOMPARE(list.last(), QStringLiteral("q%1.example").arg(read));
    const QString note = QStringLiteral("The settings list history/queries has %1 entries; only the first 100 are used")
                             .arg(stored);
    QCOMPARE(Settings::notes().contains(note), noted);
    // Written back capped, each entry under its own name.
    Settings::setValue(Settings::Keys::queryHistory, list + QStringList{"extra.example"});
    QSettings s;
    QCOMPARE(s.value("history/queries/size").toInt(), qMin(read + 1, 100));
    if (read)
        QCOMPARE(s.value("history/queries/1/query").toString(), QStringLiteral("q1.example"));
}

void TestSettings::darkDefaultsLeaveStoredColours()
{
    // Restores the light defaults however the test ends, so the dark switch does not reach later
    // tests.
    auto light = qScopeGuard([] { Settings::setDarkDefaults(false); });
    const auto &key = Settings::Keys::chunkContentBG;
    // The stored default may lack the top byte, while reads come back opaque, so 0xff000000 is
    // or-ed in before comparing.
    QCOMPARE(Settings::value(key), key.defaultValue | 0xff000000u);
    Settings::setDarkDefaults(true);
    QCOMPARE(Settings::value(key), key.darkDefaultValue | 0xff000000u);
    // Were both defaults equal, the switch above would prove nothing.
    QVERIFY(key.darkDefaultValue != key.defaultValue);
    // A colour the user chose stays whatever the theme.
    Settings::setValue(key, 0xff123456u);
    QCOMPARE(Settings::value(key), 0xff123456u);
    Settings::setDarkDefaults(false);
    QCOMPARE(Settings::value(key), 0xff123456u);
}

void TestSettings::changesAreAnnounced()
{
    QSignalSpy spy(Settings::Notifier::instance(), &Settings::Notifier::changed);
    Settings::setValue(Settings::Keys::queryHistory, {"a.example"});
    Settings::update(Settings::Keys::queryHistory, [](QStringList &l) {
        l.prepend("b.example");
        return true;
    });
    Settings::update(Settings::Keys::queryHistory, [](QStringList &) { return false; }); // declined: no change
    Settings::setValue(Settings::Keys::theme, 2);
    Settings::remove(Settings::Keys::theme.name);
    // Four signals for five calls: both setValue calls, the accepted update and the remove each
    // emit once; the declined update emits none.
    QCOMPARE(spy.size(), 4);
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("history/queries"));
    QCOMPARE(spy.at(1).at(0).toString(), QStringLiteral("history/queries"));
    QCOMPARE(spy.at(2).at(0).toString(), QStringLiteral("display/theme"));
    QCOMPARE(spy.at(3).at(0).toString(), QStringLiteral("display/theme"));
    QCOMPARE(Settings::value(Settings::Keys::queryHistory), (QStringList{"b.example", "a.example"}));

    // From another thread too, delivered in the receiver's thread.
    QString seen;
    // It lives in this thread, so the lambda runs as a queued call only when this thread's event
    // loop turns.
    QObject receiver;
    connect(Settings::Notifier::instance(), &Settings::Notifier::changed, &receiver,
            [&](const QString &key) { seen = key; });
    // The unique_ptr deletes the QThread once wait has returned and the thread has finished.
    std::unique_ptr<QThread> writer(QThread::create([] { Settings::setValue(Settings::Keys::timeout, 5000); }));
    writer->start();
    QVERIFY(writer->wait(10000));
    // QTRY_COMPARE turns this thread's event loop until the queued call arrives or its timeout
    // passes.
    QTRY_COMPARE(seen, QStringLiteral("general/timeout"));
}

// Each way the store path can be unusable, the note text that follows the path, and what a timeout
// read then gives. It is 10000 for the kinds neither read nor written, and 3000, from the decoy's
// bytes, for a link to a file.
void TestSettings::unusableFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("timeout"); // what reads give
    QTest::newRow("named pipe") << "fifo" << "is not a regular file but a named pipe; it is neither read nor written"
                                << 10000;
    QTest::newRow("folder") << "folder" << "is not a regular file but a folder; it is neither read nor written"
                            << 10000;
    QTest::newRow("link to /dev/zero") << "device" << "is a symbolic link to a device; it is neither read nor written"
                                       << 10000;
    QTest::newRow("over the cap") << "large"
                                  << "is larger than 1 MiB (1048577 bytes); it is neither read nor written" << 10000;
    QTest::newRow("link to a file") << "link" << "is a symbolic link; it is read but not written" << 3000;
}

void TestSettings::unusableFileIsLeftAlone()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QFETCH(int, timeout);
    const QString path = fileName();
    const QByteArray name = QFile::encodeName(path);
    QTemporaryDir elsewhere;
    const QString decoy = elsewhere.filePath("decoy.conf");
    QByteArray decoyBytes = "; not the program's\n[%General]\ntimeout=3000\n";
    // One byte over the cap: the header plus MaxFileBytes of padding, then cut to MaxFileBytes + 1
    // bytes.
    QByteArray large = "[%General]\ntimeout=3000\n; " + QByteArray(Settings::MaxFileBytes, 'x');
    large.truncate(Settings::MaxFileBytes + 1);
    {
        QFile d(decoy);
        QVERIFY(d.open(QIODevice::WriteOnly));
        d.write(decoyBytes);
    }
    // Removes the ordinary store so that the chosen kind can be made at its path.
    QFile::remove(path);
    // Clears the path after the test; it recurses only into a real folder, never through a link.
    auto cleanUp = qScopeGuard([&] {
        if (QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    });
    // Puts the chosen kind at the store's path: a FIFO, an empty folder, a link to a device or to
    // the decoy, or an oversized regular file.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    else if (kind == "device")
        QVERIFY(QFile::link("/dev/zero", path));
    else if (kind == "link")
        QVERIFY(QFile::link(decoy, path));
    else
        writeFile(large);
    // The clock covers reads and writes; opening a FIFO or reading /dev/zero would block or never
    // end, which the 5000 ms bound below catches.
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(Settings::value(Settings::Keys::timeout), timeout);
    // Changes last for the run...
    Settings::setValue(Settings::Keys::timeout, 6000);
    QVERIFY(Settings::update(Settings::Keys::userServers, [](QStringList &l) {
        l << QStringLiteral("kept.example:43");
        return true;
    }));
    QCOMPARE(Settings::value(Settings::Keys::timeout), 6000);
    QCOMPARE(Settings::value(Settings::Keys::userServers), QStringList{"kept.example:43"});
    QVERIFY(clock.elapsed() < 5000);
    // ...and the file, or what the link leads to, is as it was.
    QFileInfo info(path);
    // Only the two link kinds are still links; a write must not have replaced them with a file.
    QCOMPARE(info.isSymLink(), kind == "device" || kind == "link");
    if (kind == "fifo") {
        struct stat st {};
        QCOMPARE(::lstat(name.constData(), &st), 0);
        QVERIFY(S_ISFIFO(st.st_mode));
    } else if (kind == "folder") {
        QVERIFY(info.isDir());
        QVERIFY(QDir(path).isEmpty());
    } else if (kind == "large") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The oversized file keeps every byte.
        QVERIFY(f.readAll() == large);
    }
    QFile d(decoy);
    QVERIFY(d.open(QIODevice::ReadOnly));
    // The decoy behind a link is unchanged for every kind.
    QCOMPARE(d.readAll(), decoyBytes);
    // Named once, with the file.
    const QStringList notes = Settings::notes();
    const QString expected = "The settings file " + path + " " + reason;
    // Exactly one note starts with the path and the reason, though the value, setValue and update
    // calls above all met the file.
    QVERIFY2(std::count_if(notes.begin(), notes.end(), [&](const QString &n) { return n.startsWith(expected); }) == 1,
             qPrintable(notes.join('\n')));
}

void TestSettings::failedWriteLeavesTheFile()
{
    // A full disk: the new file cannot be written whole.
    std::signal(SIGXFSZ, SIG_IGN);
    // About 3 KB, so any rewrite of it goes over the 1024-byte limit set below.
    const QByteArray before = "[%General]\ntimeout=4000\n; " + QByteArray(3000, 'c') + "\n";
    writeFile(before);
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Writes past 1024 bytes in this process now fail with "File too large", since SIGXFSZ is
    // ignored above.
    small.rlim_cur = 1024;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Settings::setValue(Settings::Keys::timeout, 5000);
    // Puts the old limit back before the file is read and checked.
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    QFile f(fileName());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    const QStringList notes = Settings::notes();
    QVERIFY2(notes.contains("The settings file " + fileName() + " could not be written: File too large"),
             qPrintable(notes.join('\n')));
    // The failed write leaves no temporary file next to the store.
    QVERIFY(QDir(QFileInfo(fileName()).absolutePath()).entryList({"*.tmp-*"}, QDir::Files).isEmpty());
}

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
