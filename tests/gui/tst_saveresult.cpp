/*
 * Exercises Save Result on a real request form, replacing the file dialog and the warning box
 * through SaveDialogs hooks. initTestCase installs hooks that record each dialog's caption,
 * proposed path and filter in asked, return answer as the chosen path, and collect warning texts.
 * init gives every test function and data row empty settings, empty records and a fresh temporary
 * directory. Each test feeds answers to the form by invoking its whoisAnswer slot, selects a tab
 * and calls saveAnswer. It then checks the files written, the directory listing and the warnings.
 */
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include "core/settings.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/savedialogs.h"
#include "gui/synopsis/tlwsynopsiswidget.h"
#include "synopsis/synopsistypes.h"
#include "version.h"
#include "support/answerevents.h"
#include "support/testsettings.h"

// Save Result on a real request form, with the file dialog and
// the warning replaced through the SaveDialogs seam.
class TestSaveResult : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void dialogPerTab_data();
    void dialogPerTab();
    void extensions_data();
    void extensions();
    void cancelChangesNothing();
    void folderRememberedAcrossRestart();
    void nbspEntities();
    void replacesAnOldFile();
    void unwritablePathChangesNothing_data();
    void unwritablePathChangesNothing();
    void interruptedWriteKeepsOldFile_data();
    void interruptedWriteKeepsOldFile();
    void summaryInSavedResult_data();
    void summaryInSavedResult();
    void savedFilesSayWhatTheyAre_data();
    void savedFilesSayWhatTheyAre();
    void savedRawKeepsEachAnswersBytes_data();
    void savedRawKeepsEachAnswersBytes();
    void savedSynopsisHasNoInternalLinks();

private:
    // One record per file dialog the form opened, in order, so tests can check how many dialogs
    // appeared and what the last one proposed.
    struct Ask
    {
        QString caption;
        QString proposedPath;
        QString filter;
    };

    // A form with an answer, a raw answer and the synopsis placeholder.
    static void fill(QWhoisRequestForm &form, int lines = 2);
    // Tab indices as the data rows use them: 0 answer, 1 raw, 2 synopsis, 3 summary.
    static void selectTab(QWhoisRequestForm &form, int tab)
    {
        form.findChild<QTabWidget *>("tabWidget")->setCurrentIndex(tab);
    }
    // An unreadable or missing file yields an empty array, so a missing file compares equal to an
    // empty one; savedFilesSayWhatTheyAre checks for non-empty content separately.
    static QByteArray contents(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // QVERIFY in a void helper returns from the helper only, so after a failed open the calling
    // test keeps running with the failure recorded.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // The three lines every saved file starts with, checked; what follows
    // the blank line after them.
    static QByteArray afterPrelude(const QByteArray &saved, const QString &query);
    // Hidden entries are listed too, so a leftover hidden temporary file beside the target shows
    // up; sorting by name lets the result be compared with literal lists.
    QStringList filesIn(const QString &path) const
    {
        return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // An empty string stands for a cancelled dialog.
    QString answer; // what the dialog hook returns
    QList<Ask> asked;
    // Texts passed to the warning hook; tests expect none on success and exactly one on a failed
    // save.
    QStringList warnings;
    // Replaced in each init, which destroys the previous directory together with the files an
    // earlier row left in it.
    std::unique_ptr<QTemporaryDir> dir;
};

// Installs the hooks once for every test; the lambdas capture this, so they feed the members that
// init resets.
void TestSaveResult::initTestCase()
{
    useTestSettings();
    SaveDialogs::setFileNameHook([this](QWidget *, const QString &caption, const QString &path, const QString &filter) {
        asked << Ask{caption, path, filter};
        return answer;
    });
    SaveDialogs::setWarningHook([this](QWidget *, const QString &, const QString &text) { warnings << text; });
}

// Empties both hooks so nothing still holds the captured this after the test object is gone.
void TestSaveResult::cleanupTestCase()
{
    SaveDialogs::setFileNameHook({});
    SaveDialogs::setWarningHook({});
}

void TestSaveResult::init()
{
    // Clears any remembered save folder, so the first dialog in each test proposes the process's
    // current folder.
    QSettings().clear();
    asked.clear();
    warnings.clear();
    answer.clear();
    dir = std::make_unique<QTemporaryDir>();
    // Without a usable temporary directory the test paths would be meaningless, so the test stops
    // here.
    QVERIFY(dir->isValid());
}

// For a file "A\nB\nC\n\nbody" it checks A, B and C and returns "body". On failure it returns the
// whole file behind a marker, so QCOMPARE prints what was actually saved.
QByteArray TestSaveResult::afterPrelude(const QByteArray &saved, const QString &query)
{
    // The first blank line ends the prelude, since none of its three lines is empty.
    const qsizetype end = saved.indexOf("\n\n");
    if (end < 0)
        return "(no prelude in) " + saved;
    const QStringList lines = QString::fromUtf8(saved.left(end)).split('\n');
    // An empty query must give the bare "Query:" line, with no trailing space; the date must carry
    // seconds and a numeric UTC offset.
    if (lines.size() != 3 || lines[0] != (query.isEmpty() ? "Query:" : "Query: " + query)
        || !QRegularExpression("^Date: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$").match(lines[1]).hasMatch()
        || lines[2] != QStringLiteral("Program: Tallowmere Pro %1.%2 build %3")
                           .arg(unsigned(VERSION_MAJOR))
                           .arg(unsigned(VERSION_MINOR))
                           .arg(VERSION_BUILD))
        return "(bad prelude) " + saved;
    // Skips both newlines of the blank line.
    return saved.mid(end + 2);
}

// Lines beyond the first two are numbered from 2, so lines = 20 gives 20 lines in all, and any
// value up to 2 gives only the two fixed lines. The first line's double space and the second
// line's markup and ampersand test space and escape handling.
void TestSaveResult::fill(QWhoisRequestForm &form, int lines)
{
    QStringList chunk;
    chunk << "domain:  example.test"
          << "status: <b>ok</b> & more";
    for (int i = 2; i < lines; ++i)
        chunk << QStringLiteral("line %1 of a long answer, with some text to fill it up").arg(i);
    // The raw text is 22 bytes (9 + newline + 11 + newline), the count the raw tab's header line
    // shows.
    AnswerEvent e = makeAnswer("whois.example", chunk, "raw  text\nsecond line\n");
    e.typedQuery = "example.test";
    QMetaObject::invokeMethod(&form, "whoisAnswer", Q_ARG(AnswerEvent, e));
}

// Names begin with a slash because the test appends them to a folder path.
void TestSaveResult::dialogPerTab_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::newRow("answer") << 0 << "Save WhoIs Result As" << "/whoisResult.html"
                            << "Web pages (*.html *.htm);;Text files (*.txt);;All Files (*)";
    QTest::newRow("raw") << 1 << "Save raw WhoIs Result As" << "/rawResult.txt"
                         << "Text files (*.txt);;All Files (*)";
    QTest::newRow("synopsis") << 2 << "Save Synopsis As" << "/whoisSynopsis.html"
                              << "Web pages (*.html *.htm);;All Files (*)";
    QTest::newRow("summary") << 3 << "Save Summary As" << "/whoisSummary.html"
                             << "Web pages (*.html *.htm);;Text files (*.txt);;All Files (*)";
}

void TestSaveResult::dialogPerTab()
{
    QFETCH(int, tab);
    QFETCH(QString, caption);
    QFETCH(QString, name);
    QFETCH(QString, filter);
    // An empty form still opens the dialog; answer stays empty, so nothing is written.
    QWhoisRequestForm form;
    selectTab(form, tab);
    form.saveAnswer();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].caption, caption);
    // Nothing saved yet: the process's current folder.
    QCOMPARE(asked[0].proposedPath, QDir::currentPath() + name);
    QCOMPARE(asked[0].filter, filter);
}

// Rules shown by the rows: the answer tab keeps .htm or .html (any case) as a page and .txt as
// text, and appends .txt to anything else. The raw tab keeps .txt and appends .txt even to .html.
// The synopsis is always a page, gaining .html only when the name has no extension.
void TestSaveResult::extensions_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("html");
    QTest::newRow("answer, upper-case HTM") << 0 << "result.HTM" << "result.HTM" << true;
    QTest::newRow("answer, .html") << 0 << "result.html" << "result.html" << true;
    QTest::newRow("answer, no extension") << 0 << "result" << "result.txt" << false;
    QTest::newRow("answer, .txt") << 0 << "result.txt" << "result.txt" << false;
    QTest::newRow("answer, .log") << 0 << "result.log" << "result.log.txt" << false;
    QTest::newRow("raw, .log") << 1 << "raw.log" << "raw.log.txt" << false;
    QTest::newRow("raw, upper-case TXT") << 1 << "raw.TXT" << "raw.TXT" << false;
    QTest::newRow("raw, .html") << 1 << "raw.html" << "raw.html.txt" << false;
    QTest::newRow("synopsis, no extension") << 2 << "synopsis" << "synopsis.html" << true;
    QTest::newRow("synopsis, .txt") << 2 << "synopsis.txt" << "synopsis.txt" << true;
}

void TestSaveResult::extensions()
{
    QFETCH(int, tab);
    QFETCH(QString, chosen);
    QFETCH(QString, written);
    QFETCH(bool, html);
    QWhoisRequestForm form;
    fill(form);
    selectTab(form, tab);
    answer = dir->filePath(chosen);
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    // Exactly one entry: the file under its final name, with no copy under the chosen name and no
    // temporary file.
    QCOMPARE(filesIn(dir->path()), QStringList{written});

    const QByteArray saved = contents(dir->filePath(written));
    QCOMPARE(saved.startsWith("<!DOCTYPE HTML"), html);
    QCOMPARE(saved.contains("</html>"), html);
    switch (tab) {
    case 0:
        if (html) {
            QVERIFY(saved.contains("whois.example"));
            // In a page the markup is escaped and the spaces become &nbsp; entities.
            QVERIFY(saved.contains("&lt;b&gt;ok&lt;/b&gt;&nbsp;&amp;&nbsp;more"));
        } else {
            // The shown text without markup.
            QVERIFY(saved.contains("whois.example\n"));
            QVERIFY(saved.contains("domain:  example.test"));
            QVERIFY(saved.contains("status: <b>ok</b> & more\n"));
            QVERIFY(!saved.contains("&nbsp;") && !saved.contains("<table"));
        }
        break;
    case 1:
        // Raw output is the prelude, then a header with the byte count, then the raw bytes
        // unchanged.
        QCOMPARE(afterPrelude(saved, "example.test"),
                 QByteArray("--- whois.example (22 bytes) ---\nraw  text\nsecond line\n"));
        break;
    case 2:
        // fill adds no synopsis, so the page holds the placeholder text, styled with a named font.
        QVERIFY(saved.contains("There is no synopsis data."));
        QVERIFY(saved.contains("Verdana"));
        break;
    }
}

void TestSaveResult::cancelChangesNothing()
{
    QWhoisRequestForm form;
    fill(form);
    answer.clear();
    form.saveAnswer();
    QCOMPARE(asked.size(), 1);
    // A cancelled dialog must not store a save folder, or the next dialog would propose it.
    QVERIFY(!Settings::contains(Settings::Keys::saveFolder.name));
    QVERIFY(warnings.isEmpty());
    // The dialog proposes the default answer file name in the current folder.
    QCOMPARE(asked.last().proposedPath, QDir::currentPath() + "/whoisResult.html");
}

void TestSaveResult::folderRememberedAcrossRestart()
{
    const QString folder = dir->filePath("results");
    QVERIFY(QDir().mkpath(folder));
    {
        QWhoisRequestForm form;
        fill(form);
        answer = folder + "/first.html";
        form.saveAnswer();
        QVERIFY(QFile::exists(answer));
        // The next dialog, of any tab, opens there.
        selectTab(form, 1);
        answer.clear();
        form.saveAnswer();
        // The raw tab proposes the folder remembered from the answer save, with its own default
        // name.
        QCOMPARE(asked.last().proposedPath, folder + "/rawResult.txt");
    }

    // A restart reads only the settings file: without it, the current
    // folder; with it back, the saved folder, in a window opened anew.
    QSettings().sync();
    const QString settingsFile = QSettings().fileName();
    const QByteArray stored = contents(settingsFile);
    QVERIFY(stored.contains("saveFolder"));
    // Emptying the file removes the remembered folder, so a new form falls back to the current
    // folder.
    writeFile(settingsFile, QByteArray());
    {
        QWhoisRequestForm form;
        form.saveAnswer();
        QCOMPARE(asked.last().proposedPath, QDir::currentPath() + "/whoisResult.html");
    }
    writeFile(settingsFile, stored);
    {
        QWhoisRequestForm form;
        selectTab(form, 2);
        form.saveAnswer();
        QCOMPARE(asked.last().proposedPath, folder + "/whoisSynopsis.html");
    }

    // A remembered folder that has gone: the current folder again.
    QVERIFY(QDir(folder).removeRecursively());
    QWhoisRequestForm form;
    form.saveAnswer();
    QCOMPARE(asked.last().proposedPath, QDir::currentPath() + "/whoisResult.html");
}

void TestSaveResult::nbspEntities()
{
    QWhoisRequestForm form;
    fill(form);
    // Every space of a formatted answer is a no-break space in the document.
    QVERIFY(form.findChild<QTextBrowser *>("answerTextBrowser")->document()->toHtml().contains(QChar(0x00a0)));
    answer = dir->filePath("answer.html");
    form.saveAnswer();
    const QByteArray saved = contents(answer);
    // Both spaces of the double space become entities.
    QVERIFY(saved.contains("domain:&nbsp;&nbsp;example.test"));
    // Checks the encoded bytes here and the decoded character on the next line.
    QVERIFY2(!saved.contains("\xc2\xa0"), "a raw no-break space in the file");
    QVERIFY(!QString::fromUtf8(saved).contains(QChar(0x00a0)));
}

void TestSaveResult::replacesAnOldFile()
{
    const QString path = dir->filePath("raw.txt");
    // The old file is far longer than the new result, so any leftover tail would break the exact
    // comparison below.
    writeFile(path, QByteArray(10000, 'x'));
    QWhoisRequestForm form;
    fill(form);
    selectTab(form, 1);
    answer = path;
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    QCOMPARE(afterPrelude(contents(path), "example.test"),
             QByteArray("--- whois.example (22 bytes) ---\nraw  text\nsecond line\n"));
    // Replacing leaves a single file, with no backup or temporary copy next to it.
    QCOMPARE(filesIn(dir->path()), QStringList{"raw.txt"});
}

void TestSaveResult::unwritablePathChangesNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder is a file") << "file-as-folder";
    QTest::newRow("name of a folder") << "folder";
    QTest::newRow("read-only folder") << "read-only";
}

// Three ways the target cannot be written: its parent is a regular file, the target name is an
// existing folder, or the folder is read-only.
void TestSaveResult::unwritablePathChangesNothing()
{
    QFETCH(QString, kind);
    const QByteArray old = "old contents\n";
    QString target;
    QString kept; // a file that must stay as it is
    if (kind == "file-as-folder") {
        kept = dir->filePath("notafolder");
        writeFile(kept, old);
        target = kept + "/result.html";
    } else if (kind == "folder") {
        target = dir->filePath("result.html");
        QVERIFY(QDir().mkpath(target));
        kept = target + "/inside.txt";
        writeFile(kept, old);
    } else {
        // A read-only folder does not stop root, so this row is skipped there.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders; the other rows and interruptedWriteKeepsOldFile cover root");
        const QString folder = dir->filePath("locked");
        QVERIFY(QDir().mkpath(folder));
        target = folder + "/result.html";
        kept = target;
        writeFile(kept, old);
        // Owner read and execute only: the existing file stays readable, but nothing can be
        // created or renamed in the folder.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    }
    const QStringList before = filesIn(dir->path());

    QWhoisRequestForm form;
    fill(form);
    answer = target;
    form.saveAnswer();

    // Restores write permission so the temporary directory can be removed afterwards.
    if (kind == "read-only")
        QFile::setPermissions(QFileInfo(target).absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                     | QFileDevice::ExeOwner);
    QCOMPARE(contents(kept), old);
    // The top-level listing is unchanged and the kept file's folder holds only that file, so no
    // partial or temporary file was left.
    QCOMPARE(filesIn(dir->path()), before);
    QCOMPARE(filesIn(QFileInfo(kept).absolutePath()), QStringList{QFileInfo(kept).fileName()});
    // The user is told, with the file's name.
    QCOMPARE(warnings.size(), 1);
    // The warning names the target in native separators, as the user would see it.
    QVERIFY2(warnings[0].contains(QDir::toNativeSeparators(target)), qPrintable(warnings[0]));
}

void TestSaveResult::interruptedWriteKeepsOldFile_data()
{
    // Small row: a 20-line result must exceed the 1024-byte limit yet stay under 16 KiB, so it
    // fails only when flushed. Large row: 3000 lines fail while writing; 0 skips the upper bound.
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("largest"); // of the whole result
    // A result that fits in a write buffer fails only when it is flushed.
    QTest::newRow("small result") << 20 << 1024 << 16 * 1024;
    QTest::newRow("large result") << 3000 << 16 * 1024 << 0;
}

void TestSaveResult::interruptedWriteKeepsOldFile()
{
    QFETCH(int, lines);
    QFETCH(int, limit);
    QFETCH(int, largest);
    // A write cut short, as on a full disk, leaves the old file whole. The
    // file size limit cuts it (it binds root too): writes beyond it fail
    // with EFBIG once SIGXFSZ is ignored.
    const QString path = dir->filePath("result.html");
    const QByteArray old = "<html><body>old result</body></html>\n";
    writeFile(path, old);

    QWhoisRequestForm form;
    fill(form, lines);
    answer = path;

    // Only the soft limit is lowered, and the saved values are restored right after the save.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limited = saved;
    limited.rlim_cur = rlim_t(limit);
    // SIGXFSZ is ignored before the limit is set, because its default action ends the process;
    // writes past the limit then fail with EFBIG.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    form.saveAnswer();
    // The limit is restored before the signal handler, so no write after this point can raise
    // SIGXFSZ.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(contents(path), old);
    QCOMPARE(filesIn(dir->path()), QStringList{"result.html"});
    QCOMPARE(warnings.size(), 1);
    // The warning carries the system error text and says the old file was kept.
    QVERIFY2(warnings[0].contains("File too large"), qPrintable(warnings[0]));
    QVERIFY2(warnings[0].contains("The file there is unchanged."), qPrintable(warnings[0]));

    // Without the limit the same save goes through.
    warnings.clear();
    // answer still holds the path, so the same save runs again, now without the limit.
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    // A result larger than the limit shows that the limit really cut the first attempt.
    QVERIFY(contents(path).size() > limit);
    if (largest)
        QVERIFY(contents(path).size() < largest);
}

// A saved answer starts with the summary: its aligned lines in a text file,
// its table in a page; the Summary tab saves the summary alone.
void TestSaveResult::summaryInSavedResult_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("answer as text") << 0 << "result.txt";
    QTest::newRow("answer as page") << 0 << "result.html";
    QTest::newRow("summary as text") << 3 << "summary.txt";
    QTest::newRow("summary as page") << 3 << "summary.html";
}

void TestSaveResult::summaryInSavedResult()
{
    QFETCH(int, tab);
    QFETCH(QString, chosen);
    QWhoisRequestForm form;
    AnswerEvent e = makeAnswer("whois.registry.example",
                               {"Domain Name: EXAMPLE.COM", "Registrar: Example <b>Registrar</b>",
                                "Registrant Name: REDACTED FOR PRIVACY", "Name Server: NS1.EXAMPLE.COM",
                                "Name Server: NS2.EXAMPLE.COM"});
    // The raw text is the shown lines joined, so the raw form matches the answer.
    e.rawText = e.lines.join('\n');
    e.typedQuery = e.sentQuery = "example.com";
    QMetaObject::invokeMethod(&form, "whoisAnswer", Q_ARG(AnswerEvent, e));
    selectTab(form, tab);
    answer = dir->filePath(chosen);
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    const QString saved = QString::fromLocal8Bit(contents(answer));
    const bool html = chosen.endsWith(".html");
    if (html) {
        QVERIFY2(saved.contains("<table class=\"summary\""), qPrintable(saved));
        QVERIFY(saved.contains("<th align=\"left\" valign=\"top\">Registrar</th>"));
        QVERIFY(saved.contains("Example &lt;b&gt;Registrar&lt;/b&gt;"));
        // The privacy placeholder appears as an italic "redacted" value.
        QVERIFY(saved.contains(">redacted</i>"));
        // The summary table comes inside the body, not in the head.
        QVERIFY(saved.indexOf("class=\"summary\"") > saved.indexOf("<body"));
        QVERIFY(saved.trimmed().endsWith("</html>"));
    } else {
        const QStringList lines = QString::fromUtf8(afterPrelude(saved.toUtf8(), "example.com")).split('\n');
        // Labels are padded to 17 columns, the width of "Registrant name: ", so "Registration:"
        // (13 characters) gets four spaces; the second name server is indented by the same 17
        // spaces.
        QCOMPARE(lines.value(0), QString("Registration:    registered"));
        QVERIFY2(lines.contains("Registrar:       Example <b>Registrar</b>"), qPrintable(saved));
        QVERIFY(lines.contains("Name servers:    ns1.example.com"));
        QVERIFY(lines.contains("                 ns2.example.com"));
        QVERIFY(lines.contains("Registrant name: redacted"));
    }
    // The placeholder only as the answer's text (and a cell's source line), never shown as a value.
    if (tab == 3)
        QVERIFY(!saved.contains(QRegularExpression(html ? ">[^<]*REDACTED FOR PRIVACY" : "REDACTED FOR PRIVACY")));
    // The answer follows the summary in the answer tab's file, never in the summary's.
    // (A page's cells name their source lines in their titles.)
    if (!html)
        QCOMPARE(saved.contains("Name Server: NS2.EXAMPLE.COM"), tab == 0);
}

// Every saved form starts with the query, when it was asked and the
// program; no line of a text form ends in white space.
void TestSaveResult::savedFilesSayWhatTheyAre_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("answer as text") << 0 << "result.txt";
    QTest::newRow("answer as page") << 0 << "result.html";
    QTest::newRow("raw") << 1 << "raw.txt";
    QTest::newRow("synopsis") << 2 << "synopsis.html";
    QTest::newRow("summary as text") << 3 << "summary.txt";
    QTest::newRow("summary as page") << 3 << "summary.html";
}

void TestSaveResult::savedFilesSayWhatTheyAre()
{
    QFETCH(int, tab);
    QFETCH(QString, chosen);
    // Five seconds of slack covers the prelude's time, which carries whole seconds only.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-5);
    QWhoisRequestForm form;
    // Spaces and tabs at line ends, as servers send them, and a CR LF answer.
    AnswerEvent e = makeAnswer("whois.registry.example",
                               {"Domain Name: EXAMPLE.COM   ", "Registrar: Example Registrar\t", "\r",
                                "Name Server: NS1.EXAMPLE.COM\r", "   "},
                               "Domain Name: EXAMPLE.COM   \r\nName Server: NS1.EXAMPLE.COM\r\n");
    e.typedQuery = e.sentQuery = "example.com";
    QVERIFY(QMetaObject::invokeMethod(&form, "whoisAnswer", Q_ARG(AnswerEvent, e)));
    selectTab(form, tab);
    answer = dir->filePath(chosen);
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    const QByteArray saved = contents(answer);
    QVERIFY2(!saved.isEmpty(), qPrintable(answer));
    QString prelude;
    if (chosen.endsWith(".html")) {
        // The page's first paragraph, before the summary and the answer.
        const QString page = QString::fromUtf8(saved);
        // The offset just past the opening body tag; 0 would mean no closing bracket was found.
        const qsizetype body = page.indexOf('>', page.indexOf("<body")) + 1;
        QVERIFY(body > 0);
        QVERIFY2(page.mid(body).startsWith("<p>Query: example.com<br />Date: "), qPrintable(page.mid(body, 200)));
        // Skips "<p>" (3 characters) and turns the line breaks into newlines, so pages and text
        // files go through the same checks below.
        prelude = page.mid(body + 3, page.indexOf("</p>", body) - body - 3).replace("<br />", "\n");
        if (tab != 2)
            QVERIFY(page.indexOf("example.com", page.indexOf("</p>", body), Qt::CaseInsensitive) > 0);
    } else {
        // Text forms continue with the raw header or with the summary's first label.
        QVERIFY2(afterPrelude(saved, "example.com").startsWith(tab == 1 ? "--- " : "Registration:"), saved.constData());
        prelude = QString::fromUtf8(saved.left(saved.indexOf("\n\n")));
    }
    const QStringList lines = prelude.split('\n');
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("Query: example.com"));
    // Drops "Date: " (6 characters); ISODate keeps the offset the regex then requires.
    const QDateTime when = QDateTime::fromString(lines[1].mid(6), Qt::ISODate);
    QVERIFY2(when.isValid() && lines[1].contains(QRegularExpression("[+-]\\d\\d:\\d\\d$")), qPrintable(lines[1]));
    QVERIFY2(when >= before && when <= QDateTime::currentDateTime(), qPrintable(lines[1]));
    QVERIFY(lines[2].startsWith(QStringLiteral("Program: Tallowmere Pro %1.").arg(unsigned(VERSION_MAJOR))));

    if (tab == 1) {
        // The raw answer keeps its bytes, white space and CR LF too.
        QVERIFY(saved.endsWith("Domain Name: EXAMPLE.COM   \r\nName Server: NS1.EXAMPLE.COM\r\n"));
    } else if (!chosen.endsWith(".html")) {
        // Every line of a text form is trimmed of trailing spaces, tabs and CR.
        for (const QByteArray &line : saved.split('\n'))
            QVERIFY2(!line.endsWith(' ') && !line.endsWith('\t') && !line.endsWith('\r'), line.constData());
        if (tab == 0)
            QVERIFY2(saved.contains("\nDomain Name: EXAMPLE.COM\nRegistrar: Example Registrar\n\nName Server: "
                                    "NS1.EXAMPLE.COM\n"),
                     saved.constData());
    }
}

void TestSaveResult::savedRawKeepsEachAnswersBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("answers");
    QByteArray everyByte;
    for (int i = 0; i < 256; ++i)
        everyByte += char(i);
    // Rows cover two encodings of a similar line, bytes that are not valid text with no final
    // newline, answers with no line end at all, and an empty answer followed by one that imitates
    // a header.
    QTest::newRow("Latin-1 then UTF-8") << QList<QByteArray>{"Registrant: M\xfcller\n", "Registrant: M\xc3\xbcller\n"};
    QTest::newRow("every byte, no line end") << QList<QByteArray>{everyByte, "second\n"};
    QTest::newRow("JSON after JSON") << QList<QByteArray>{R"({"rdapConformance":["rdap_level_0"]})",
                                                          R"({"rdapConformance":["rdap_level_0"],"x":1})"};
    QTest::newRow("an empty answer between") << QList<QByteArray>{"a\r\n", "", "\n\n--- not a header ---\n"};
}

// Each answer under its header line with its bytes as received; the
// header's count says where it ends, whatever the bytes hold.
void TestSaveResult::savedRawKeepsEachAnswersBytes()
{
    QFETCH(QList<QByteArray>, answers);
    QWhoisRequestForm form;
    const QStringList servers{"whois.registry.example", "whois.registrar.example", "whois.third.example"};
    for (qsizetype i = 0; i < answers.size(); ++i) {
        // The shown text is only a Latin-1 conversion; e.raw holds the exact bytes the raw file
        // must contain.
        AnswerEvent e = makeAnswer(servers[i], {"shown"}, QString::fromLatin1(answers[i]));
        e.raw = answers[i];
        // Roles follow the index (registry, registrar, referral), matching the labels the header
        // check expects.
        e.role = i == 0 ? AnswerEvent::Registry : i == 1 ? AnswerEvent::Registrar : AnswerEvent::Referral;
        e.hop = int(i);
        QVERIFY(QMetaObject::invokeMethod(&form, "whoisAnswer", Q_ARG(AnswerEvent, e)));
    }
    selectTab(form, 1);
    answer = dir->filePath("raw.txt");
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    // No query was set, so the prelude must have the bare "Query:" line.
    const QByteArray body = afterPrelude(contents(answer), QString());
    const QStringList roles{"Registry", "Registrar", "Referral"};
    qsizetype pos = 0;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        if (i > 0) {
            QCOMPARE(body.mid(pos, 1), QByteArray("\n")); // the blank line between
            ++pos;
        }
        // The header joins role and server with an em dash and gives the answer's size in bytes,
        // so the count tells where each answer ends.
        const QByteArray header = QStringLiteral("--- %1 \u2014 %2 (%3 bytes) ---\n")
                                      .arg(roles[i], servers[i])
                                      .arg(answers[i].size())
                                      .toUtf8();
        QCOMPARE(body.mid(pos, header.size()), header);
        pos += header.size();
        QVERIFY2(body.mid(pos, answers[i].size()) == answers[i], qPrintable(QString("answer %1").arg(i)));
        pos += answers[i].size();
        // Only a non-empty answer without a final newline gets one appended: the 256-byte row gets
        // a newline, while "a\r\n" and an empty answer get none.
        if (!answers[i].isEmpty() && !answers[i].endsWith('\n')) {
            QCOMPARE(body.mid(pos, 1), QByteArray("\n"));
            ++pos;
        }
    }
    // Ending exactly at the body's end proves that nothing extra was written.
    QCOMPARE(pos, body.size());
}

// The synopsis' own links (choosing a variant) and anchors in the page do
// nothing in a file: their text stays, the links go; a web link stays.
void TestSaveResult::savedSynopsisHasNoInternalLinks()
{
    QWhoisRequestForm form;
    auto *synopsis = form.findChild<TlwSynopsisWidget *>();
    QVERIFY(synopsis);
    SynopsisResult result;
    // Uses the widget's current generation for the result posted below.
    result.generation = synopsis->currentGeneration();
    result.shownEmailMode = true;
    result.table.subject = "dave@example.net";
    result.table.domain = "example.net";
    result.table.analysedHost = "mx1.example.net";
    SynopsisTableRow first;
    first.name = "mx1.example.net";
    first.address = "192.0.2.1";
    first.priority = 10;
    SynopsisTableRow second = first;
    second.name = "mx2.example.net";
    second.address = "192.0.2.2";
    second.priority = 20;
    result.table.rows = {first, second};
    SynopsisHostRecord host;
    host.dns = SynopsisHostRecord::Dns::Found;
    host.host = "mx1.example.net";
    SynopsisAddress address;
    address.address = "192.0.2.1";
    address.organisation = "Answering Org";
    address.location = {{SynopsisLocationLine::Latitude, "1.5"}, {SynopsisLocationLine::Longitude, "2.5"}};
    address.mapUrl = "https://www.example.net/";
    host.addresses = {address};
    host.addressIndex = 0;
    SynopsisHostRecord other = host;
    other.host = "mx2.example.net";
    other.addresses.first().address = "192.0.2.2";
    result.hostRecords = {host, other};
    // processEvents delivers the posted result before the tab is saved.
    QCoreApplication::postEvent(synopsis, new SynopsisReadyEvent(result));
    QCoreApplication::processEvents();
    selectTab(form, 2);
    // No extension is given, so the synopsis page is written with .html appended, which the next
    // read expects.
    answer = dir->filePath("synopsis");
    form.saveAnswer();
    QVERIFY(warnings.isEmpty());
    const QString saved = QString::fromUtf8(contents(answer + ".html"));
    QVERIFY2(saved.contains("mx2.example.net") && saved.contains("Answering Org"),
             qPrintable(saved));
    // No in-page anchor links remain, though their text, such as the second host's name, is still
    // there.
    QVERIFY2(!saved.contains("href=\"#") && !saved.contains("execscript.fun"), qPrintable(saved));
    // An external map link is kept.
    QVERIFY(saved.contains("href=\"https://www.example.net/\""));
}

QTEST_MAIN(TestSaveResult)
#include "tst_saveresult.moc"
