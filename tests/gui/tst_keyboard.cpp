// The window by keyboard alone: Stop (the button and Escape) against servers
// that never answer, the window's keys, the find bar, the names a screen
// reader says and a focus that shows.
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include "config/rdapbootstrapstore.h"
#include "core/settings.h"
#include "engine/whoisthread.h"
#include "gui/app/corvish.h"
#include "gui/app/guidewindow.h"
#include "gui/app/theme.h"
#include "gui/app/urllauncher.h"
#include "gui/form/findbar.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/rawtextview.h"
#include "gui/form/savedialogs.h"
#include "gui/form/summarytab.h"
#include "support/gobutton.h"
#include "support/rdapfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

// Each test opens its own window through openWindow. init resets the settings, the RDAP bootstrap
// cache and the hook records before each test; cleanup deletes the window and any guide window
// afterwards, so no row sees what another left behind.
class TestKeyboard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void stopEndsTheRequestAtOnce_data();
    void stopEndsTheRequestAtOnce();
    void windowKeys_data();
    void windowKeys();
    void quitKey();
    void quitKeyChild(); // run by quitKey in a process of its own
    void find_data();
    void find();
    void findInTheSummaryTable();
    void everyControlHasAName();
    void focusShows_data();
    void focusShows();

private:
    // Returns null when the window does not become active; callers QVERIFY the result because key
    // clicks reach only the focus widget of the active window.
    corvish *openWindow();
    // Looked up by object name on each call; null if the widget has no child called pb_Go.
    static QPushButton *goButton(QWidget *w) { return w->findChild<QPushButton *>("pb_Go"); }

    // One fixture server for the whole run, started in initTestCase. Its scripted paths serve a
    // working bootstrap, a domain that stalls and a bootstrap that stalls.
    RdapFixtureServer rdap;
    // A QPointer turns null when the window is destroyed, for example after Ctrl+W. windowKeys can
    // then test !window, and deleting it in cleanup does nothing.
    QPointer<corvish> window;
    // URLs given to the UrlLauncher hook instead of being opened; F1 counts as help if it added
    // one here.
    QStringList launched;
    // Caption of each save dialog that was asked for; the hook returns an empty name, so no file
    // is written.
    QStringList saveCaptions;
};

void TestKeyboard::initTestCase()
{
    useTestSettings();
    QVERIFY(rdap.start());
    const QByteArray base = rdap.url("/rdap/").toUtf8();
    // The bootstrap maps the "test" top-level domain to this server's /rdap/ base, so a lookup of
    // stall.test reaches the stalling path below.
    rdap.setScript("/bootstrap/dns.json",
                   {RdapFixtureServer::Answer::json(R"({"version":"1.0","services":[[["test"],[")" + base + R"("]]]})")});
    // A stalling answer keeps the request waiting, so in these rows only Stop or Escape ends a
    // request; the time-out set in init is far longer than any test.
    RdapFixtureServer::Answer stall;
    stall.stall = true;
    rdap.setScript("/rdap/domain/stall.test", {stall});
    rdap.setScript("/stalled/dns.json", {stall});
    // These hooks stay in place for the whole run and record instead of opening a browser or a
    // file dialog.
    UrlLauncher::setHook([this](const QUrl &url) {
        launched << url.toString();
        return true;
    });
    SaveDialogs::setFileNameHook([this](QWidget *, const QString &caption, const QString &, const QString &) {
        saveCaptions << caption;
        return QString(); // cancelled
    });
}

void TestKeyboard::init()
{
    // Drops what the previous test stored, such as the theme or the RDAP-only protocol, before the
    // time-out is set again.
    QSettings().clear();
    // Far longer than any stop may take: a time-out never ends a request here.
    Settings::setValue(Settings::Keys::timeout, 30000);
    // Without a cached bootstrap, each RDAP row must fetch it from the fixture. The bootstrap row
    // needs that fetch to reach the stalling path.
    QDir(RdapBootstrapStore::cacheFolder()).removeRecursively();
    launched.clear();
    saveCaptions.clear();
}

void TestKeyboard::cleanup()
{
    // After Ctrl+W the QPointer is already null and this delete does nothing.
    delete window;
    // Guide windows opened by F1 are top-level widgets; any still open once the main window is
    // gone is deleted here, so the next help check does not find a stale one.
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (qobject_cast<GuideWindow *>(w))
            delete w;
    }
}

corvish *TestKeyboard::openWindow()
{
    window = new corvish(0);
    window->show();
    window->activateWindow();
    // Every later key click goes to the focus widget of the active window, so a window that never
    // becomes active makes the caller fail at once.
    if (!QTest::qWaitForWindowActive(window))
        return nullptr;
    return window;
}

// From the click (or Escape) to Go being back and the log saying so: the
// GUI thread does both before it returns. The thread that was let go ends
// within a wait slice whatever the server does; its figure is printed.
void TestKeyboard::stopEndsTheRequestAtOnce_data()
{
    QTest::addColumn<QString>("server"); // whois, rdap, bootstrap
    QTest::addColumn<bool>("byEscape");
    QTest::newRow("WHOIS server that never answers, Stop") << "whois" << false;
    QTest::newRow("WHOIS server that never answers, Escape") << "whois" << true;
    QTest::newRow("RDAP server that never answers, Stop") << "rdap" << false;
    QTest::newRow("RDAP server that never answers, Escape") << "rdap" << true;
    QTest::newRow("RDAP bootstrap that never comes, Stop") << "bootstrap" << false;
}

void TestKeyboard::stopEndsTheRequestAtOnce()
{
    QFETCH(QString, server);
    QFETCH(bool, byEscape);
    WhoisFixtureServer stalled(WhoisFixtureServer::Stall);
    QVERIFY(stalled.start());
    // The bootstrap row points the bootstrap URL at the stalling path, so the request hangs before
    // any RDAP query. The other rows get the working bootstrap and hang on the domain lookup
    // instead.
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL",
              rdap.url(server == "bootstrap" ? "/stalled/" : "/bootstrap/").toUtf8());
    // RDAP rows set the protocol to RDAP only, so the smart server choice below sends the query
    // over RDAP.
    if (server != "whois")
        Settings::setValue(Settings::Keys::protocol, int(Settings::ProtocolRdapOnly));
    // rdap lives across rows, so its count is read before the click; the wait below looks for
    // exactly one more request.
    const int before = rdap.requestCount(server == "bootstrap" ? "/stalled/dns.json" : "/rdap/domain/stall.test");

    corvish *w = openWindow();
    QVERIFY(w);
    QWhoisRequestForm *form = w->requestForm();
    QPushButton *go = goButton(w);
    auto *log = w->findChild<QTextBrowser *>("logTextBrowser");
    auto *query = w->findChild<QComboBox *>("queryCombo");
    if (server == "whois") {
        w->findChild<QComboBox *>("serverCombo")->setEditText(stalled.hostPort());
        query->setEditText("example.com");
    } else {
        w->findChild<QComboBox *>("serverCombo")->setCurrentIndex(0); // smart
        query->setEditText("stall.test");
    }
    QTest::mouseClick(go, Qt::LeftButton);
    QVERIFY(showsStop(go));
    QCOMPARE(go->accessibleName(), QString("Stop the request"));
    // The request has reached the server, which now keeps it waiting.
    if (server == "whois")
        QTRY_COMPARE(stalled.queries().size(), 1);
    else
        QTRY_COMPARE(rdap.requestCount(server == "bootstrap" ? "/stalled/dns.json" : "/rdap/domain/stall.test"),
                     before + 1);
    // After the pause, the form is either still busy or its thread has already ended; the test
    // goes on in both cases.
    QTest::qWait(100);
    QVERIFY(form->isBusy() || !form->requestThread()->isRunning());
    // The QPointer turns null if the thread object is deleted, so the later comparison never uses
    // a dangling pointer.
    QPointer<whoisThread> old = form->requestThread();
    QElapsedTimer clock;
    // Atomic, because the lambda runs in the stopped thread (finished is emitted there, with a
    // direct connection) while this thread polls the value; -1 means not finished yet.
    std::atomic<qint64> endedMs{-1};
    connect(old, &QThread::finished, old, [&] { endedMs = clock.elapsed(); }, Qt::DirectConnection);

    clock.start();
    if (byEscape)
        QTest::keyClick(query->lineEdit(), Qt::Key_Escape);
    else
        QTest::mouseClick(go, Qt::LeftButton);
    // Read right after the click returns, before any event loop runs. The button and the log must
    // already show the stop, and the 100 ms bound checks how long that took.
    const qint64 backMs = clock.elapsed();
    QVERIFY2(goIsBack(go), qPrintable(go->text()));
    const QString logAtStop = log->toPlainText();
    QVERIFY2(logAtStop.trimmed().endsWith("> Stopped by the user."), qPrintable(logAtStop));
    QVERIFY2(backMs <= 100, qPrintable(QString::number(backMs)));
    QCOMPARE(go->accessibleName(), QString("Go: start the request"));
    // The form holds a new thread object at once, so the stopped one is let go rather than waited
    // for.
    QVERIFY(old != form->requestThread());
    // A generous bound for a loaded machine; the figure is printed.
    QTRY_VERIFY_WITH_TIMEOUT(endedMs >= 0, 2000);
    qInfo("Go back after %lld ms; the stopped thread ended after %lld ms", backMs, qint64(endedMs));
    // Nothing of the stopped request comes after the line.
    QTest::qWait(2 * StopFlag::SliceMs);
    QCOMPARE(log->toPlainText(), logAtStop);

    // The next request runs on a fresh thread.
    WhoisFixtureServer answering;
    QVERIFY(answering.start());
    answering.setDefaultAnswer("after the stop\n");
    w->findChild<QComboBox *>("serverCombo")->setEditText(answering.hostPort());
    query->setEditText("example.com");
    QTest::mouseClick(go, Qt::LeftButton);
    QTRY_VERIFY(goIsBack(go));
    // 15 bytes is the length of "after the stop\n": 14 characters plus the line end.
    QCOMPARE(w->findChild<RawTextView *>("rawTextBrowser")->toPlainText(),
             QString("--- %1 (15 bytes) ---\nafter the stop\n").arg(answering.hostPort()));
    // Unset so later tests fetch the bootstrap from the default address.
    qunsetenv("TALLOWMERE_RDAP_BOOTSTRAP_URL");
}

void TestKeyboard::windowKeys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("focus"); // object name of the widget the key is typed in
    QTest::addColumn<QString>("outcome");
    QTest::newRow("F1: help") << "F1" << "logTextBrowser" << "help";
    QTest::newRow("Ctrl+S: save") << "Ctrl+S" << "queryCombo" << "save";
    QTest::newRow("Ctrl+W: close") << "Ctrl+W" << "answerTextBrowser" << "closed";
    QTest::newRow("Ctrl+F: find bar") << "Ctrl+F" << "logTextBrowser" << "find";
    QTest::newRow("Ctrl+L: query box") << "Ctrl+L" << "logTextBrowser" << "query";
    // Each row starts on tab 0, which is checked before the key. Next gives 1; previous gives 3,
    // the index the tab widget goes to when moving back from the first tab.
    QTest::newRow("Ctrl+Tab: next tab") << "Ctrl+Tab" << "answerTextBrowser" << "tab 1";
    QTest::newRow("Ctrl+Shift+Tab: previous tab") << "Ctrl+Shift+Tab" << "answerTextBrowser" << "tab 3";
    QTest::newRow("Ctrl+Shift+Backtab: previous tab") << "Ctrl+Shift+Backtab" << "queryCombo" << "tab 3";
    QTest::newRow("Ctrl+PgDown: next tab") << "Ctrl+PgDown" << "queryCombo" << "tab 1";
    QTest::newRow("Ctrl+PgUp: previous tab") << "Ctrl+PgUp" << "logTextBrowser" << "tab 3";
    QTest::newRow("F3: find bar opens") << "F3" << "answerTextBrowser" << "find";
    // The key is typed in the find field, so the test opens the bar first.
    QTest::newRow("Escape: closes the find bar") << "Escape" << "findField" << "find closed";
}

void TestKeyboard::windowKeys()
{
    QFETCH(QString, key);
    QFETCH(QString, focus);
    QFETCH(QString, outcome);
    corvish *w = openWindow();
    QVERIFY(w);
    auto *tabs = w->findChild<QTabWidget *>("tabWidget");
    FindBar *bar = w->requestForm()->findBar();
    // Only the Escape row opens the bar, so that findField is visible and can take the focus.
    if (focus == "findField")
        w->requestForm()->showFindBar();
    QWidget *target = w->findChild<QWidget *>(focus);
    QVERIFY(target);
    target->setFocus();
    // A combo box may pass the focus to its line edit, a child widget, hence the ancestor check.
    QTRY_VERIFY(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(tabs->currentIndex(), 0);

    // The sequence goes to whatever widget holds the focus, the way a user's keys reach the
    // window's shortcuts.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence::fromString(key));
    if (outcome == "help") {
        bool guideShown = false;
        // F1 counts as help if it either gave the URL hook something to open or showed a visible
        // guide window.
        for (QWidget *top : QApplication::topLevelWidgets())
            guideShown = guideShown || (qobject_cast<GuideWindow *>(top) && top->isVisible());
        QVERIFY2(!launched.isEmpty() || guideShown, "F1 showed no help");
    } else if (outcome == "save") {
        QCOMPARE(saveCaptions.size(), 1);
    } else if (outcome == "closed") {
        // QTRY runs the event loop until the QPointer turns null, that is, until the window object
        // has been destroyed.
        QTRY_VERIFY(!window);
    } else if (outcome == "find") {
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field()->hasFocus());
    } else if (outcome == "find closed") {
        QVERIFY(!bar->isVisible());
        QVERIFY(!bar->isAncestorOf(QApplication::focusWidget()));
    } else if (outcome == "query") {
        auto *query = w->findChild<QComboBox *>("queryCombo");
        QVERIFY(query->hasFocus() || query->lineEdit()->hasFocus());
    } else if (outcome.startsWith("tab ")) {
        // mid(4) skips "tab " to read the expected index.
        QCOMPARE(tabs->currentIndex(), outcome.mid(4).toInt());
    } else {
        QFAIL("unknown outcome");
    }
    // Nothing else happened on the way.
    if (outcome != "save")
        QVERIFY(saveCaptions.isEmpty());
    if (outcome != "closed")
        QVERIFY(window);
}

// Ctrl+Q ends the program's event loop; that runs in a process of its own.
void TestKeyboard::quitKey()
{
    QProcess child;
    // The child gets the whole environment plus the flag that makes quitKeyChild run instead of
    // skipping.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TST_KEYBOARD_QUIT_CHILD", "1");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Passing a slot name to a QtTest binary runs only that function, after initTestCase.
    child.start(QCoreApplication::applicationFilePath(), {"quitKeyChild"});
    // Bounds the wait for the child at 60 seconds, far above its own 10-second give-up.
    QVERIFY(child.waitForFinished(60000));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    // Exit code 0 alone is not enough, because a skipped child also exits 0. The PASS line of
    // quitKeyChild must be in the output.
    QVERIFY2(out.contains("PASS   : TestKeyboard::quitKeyChild()"), out.constData());
}

void TestKeyboard::quitKeyChild()
{
    // In the normal run it skips, because quitting would end this test process too.
    if (qgetenv("TST_KEYBOARD_QUIT_CHILD").isEmpty())
        QSKIP("run by quitKey");
    corvish *w = openWindow();
    QVERIFY(w);
    auto *log = w->findChild<QWidget *>("logTextBrowser");
    log->setFocus();
    // A zero timer sends the key only after exec() below has started the loop that Ctrl+Q must
    // end.
    QTimer::singleShot(0, log, [log] { QTest::keyClick(log, Qt::Key_Q, Qt::ControlModifier); });
    // Without the key, this gives up and the loop returns 2.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(2); });
    // exec returns 0 only if the key ended the loop; the give-up timer makes it 2.
    QCOMPARE(QCoreApplication::exec(), 0);
}

// Keys typed into the find bar over an answer: "n" Enter, "p" Shift+Enter,
// "3" F3, "#" Shift+F3. match: which occurrence is selected (-1 none).
void TestKeyboard::find_data()
{
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<int>("match");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("marks");
    const int raw = QWhoisRequestForm::RawTab, whois = QWhoisRequestForm::WhoisTab;
    const int found = int(FindBar::State::Found), wrapped = int(FindBar::State::Wrapped),
              notFound = int(FindBar::State::NotFound);
    // The answer is "alpha beta / ALPHA gamma / alpha delta": "alpha" appears three times ignoring
    // case, and "gamma" and "delta" once each.
    QTest::newRow("typing finds the first") << raw << "alpha" << "" << 0 << found << 3;
    QTest::newRow("Enter: the next") << raw << "alpha" << "n" << 1 << found << 3;
    QTest::newRow("F3 twice: the third") << raw << "alpha" << "33" << 2 << found << 3;
    // From match 0, three Enters visit 1, then 2, then come back around to 0, so the state is
    // Wrapped.
    QTest::newRow("Enter past the last wraps") << raw << "alpha" << "nnn" << 0 << wrapped << 3;
    // Going back from match 0 wraps to the last one, index 2.
    QTest::newRow("Shift+Enter from the first wraps") << raw << "alpha" << "p" << 2 << wrapped << 3;
    // "nn" reaches match 2, then "#" goes back to 1, with no wrap.
    QTest::newRow("Shift+F3 goes back") << raw << "alpha" << "nn#" << 1 << found << 3;
    QTest::newRow("case is ignored") << raw << "GAMMA" << "" << 0 << found << 1;
    QTest::newRow("not found") << raw << "omega" << "" << -1 << notFound << 0;
    QTest::newRow("not found, Enter") << raw << "omega" << "n" << -1 << notFound << 0;
    QTest::newRow("answer tab: Enter") << whois << "alpha" << "n" << 1 << found << 3;
    // With a single match, Enter wraps onto that same match.
    QTest::newRow("answer tab: wraps back") << whois << "delta" << "n" << 0 << wrapped << 1;
}

void TestKeyboard::find()
{
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(QString, keys);
    QFETCH(int, match);
    QFETCH(int, state);
    QFETCH(int, marks);
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("alpha beta\nALPHA gamma\nalpha delta\n");
    corvish *w = openWindow();
    QVERIFY(w);
    w->findChild<QComboBox *>("serverCombo")->setEditText(server.hostPort());
    w->findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QTest::mouseClick(goButton(w), Qt::LeftButton);
    QTRY_VERIFY(goIsBack(goButton(w)));
    // Go being back is not enough: the answer must no longer be pending before its text is
    // searched.
    QTRY_VERIFY(!w->requestForm()->answerPending());
    w->findChild<QTabWidget *>("tabWidget")->setCurrentIndex(tab);

    // Ctrl+F is typed in the log, whichever tab is current; the bar then searches the view of the
    // current tab.
    QTest::keyClick(w->findChild<QWidget *>("logTextBrowser"), Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = w->requestForm()->findBar();
    QVERIFY(bar->isVisible());
    QTest::keyClicks(bar->field(), text);
    for (const QChar k : keys) {
        if (k == 'n' || k == 'p')
            QTest::keyClick(bar->field(), Qt::Key_Return, k == 'p' ? Qt::ShiftModifier : Qt::NoModifier);
        else
            QTest::keyClick(bar->field(), Qt::Key_F3, k == '#' ? Qt::ShiftModifier : Qt::NoModifier);
    }
    QCOMPARE(int(bar->state()), state);
    QCOMPARE(bar->highlightCount(), marks);
    QVERIFY(!bar->statusText().isEmpty());
    // F3 and Enter leave the focus in the field.
    QVERIFY(bar->field()->hasFocus());

    // On the raw tab this is a RawTextView; on the answer tab the code treats it as a QTextEdit.
    QWidget *view = bar->target();
    // Where the text is, ignoring case, and what the view has selected.
    QList<qsizetype> starts;
    bool hasSelection = false;
    qsizetype selectionStart = -1;
    QString selectedText;
    if (tab == QWhoisRequestForm::RawTab) {
        auto *raw = qobject_cast<RawTextView *>(view);
        QVERIFY(raw);
        const QString all = raw->toPlainText();
        // The expected starts are found without the bar: a case-insensitive indexOf that moves
        // past each hit, so hits are not counted twice.
        for (qsizetype i = all.indexOf(text, 0, Qt::CaseInsensitive); i >= 0;
             i = all.indexOf(text, i + text.size(), Qt::CaseInsensitive))
            starts << i;
        hasSelection = raw->hasSelection();
        selectionStart = raw->selectionStart();
        selectedText = raw->selectedText();
    } else {
        QTextDocument *doc = static_cast<QTextEdit *>(view)->document();
        // QTextDocument::find with no flags ignores case, like the indexOf loop on the raw tab.
        for (QTextCursor c = doc->find(text, 0); !c.isNull(); c = doc->find(text, c))
            starts << c.selectionStart();
        const QTextCursor selected = static_cast<QTextEdit *>(view)->textCursor();
        hasSelection = selected.hasSelection();
        selectionStart = selected.selectionStart();
        selectedText = selected.selectedText();
    }
    QCOMPARE(starts.size(), marks);
    if (match < 0) {
        QVERIFY(!hasSelection);
    } else {
        QVERIFY(hasSelection);
        QCOMPARE(selectionStart, starts.at(match));
        // The selection may differ in case from the typed text, as "ALPHA" does on the second
        // line.
        QCOMPARE(selectedText.compare(text, Qt::CaseInsensitive), 0);
    }
    // Escape closes the bar and takes the marks away.
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    QVERIFY(!bar->isVisible());
    QCOMPARE(bar->highlightCount(), 0);
    // The two views keep their marks differently: the raw view has its own count, while the text
    // edit uses extra selections.
    if (tab == QWhoisRequestForm::RawTab)
        QCOMPARE(qobject_cast<RawTextView *>(view)->markCount(), 0);
    else
        QVERIFY(static_cast<QTextEdit *>(view)->extraSelections().isEmpty());
}

// The summary is a table: the find bar goes from cell to cell, around the end.
void TestKeyboard::findInTheSummaryTable()
{
    WhoisFixtureServer server;
    QVERIFY(server.start());
    server.setDefaultAnswer("Domain Name: EXAMPLE.COM\nRegistrar: Example Registrar, Inc.\n"
                            "Name Server: NS1.EXAMPLE.COM\nName Server: NS2.EXAMPLE.COM\n");
    corvish *w = openWindow();
    QVERIFY(w);
    w->findChild<QComboBox *>("serverCombo")->setEditText(server.hostPort());
    w->findChild<QComboBox *>("queryCombo")->setEditText("example.com");
    QTest::mouseClick(goButton(w), Qt::LeftButton);
    QTRY_VERIFY(goIsBack(goButton(w)));
    w->findChild<QTabWidget *>("tabWidget")->setCurrentIndex(QWhoisRequestForm::SummaryTabIndex);
    QTableWidget *table = w->requestForm()->summary()->table();
    QVERIFY(table->rowCount() > 0);
    QList<QModelIndex> cells;
    // The cells holding the text are collected in row order, left to right within each row,
    // ignoring case.
    for (int r = 0; r < table->rowCount(); ++r)
        for (int c = 0; c < table->columnCount(); ++c)
            if (table->model()->index(r, c).data().toString().contains("example registrar", Qt::CaseInsensitive))
                cells << table->model()->index(r, c);
    QVERIFY(!cells.isEmpty());

    QTest::keyClick(table, Qt::Key_F, Qt::ControlModifier);
    FindBar *bar = w->requestForm()->findBar();
    // Ctrl+F typed in the table makes the table the bar's target.
    QCOMPARE(bar->target(), static_cast<QWidget *>(table));
    QTest::keyClicks(bar->field(), "EXAMPLE REGISTRAR");
    QCOMPARE(bar->state(), FindBar::State::Found);
    QCOMPARE(table->currentIndex(), cells.first());
    // One cell holds it: the next one is the same cell, reached around the end.
    QTest::keyClick(bar->field(), Qt::Key_Return);
    // With one matching cell, Enter stays on that cell and the state is Wrapped; with more, it
    // moves to the second cell and the state is Found.
    QCOMPARE(table->currentIndex(), cells.size() > 1 ? cells.at(1) : cells.first());
    QCOMPARE(bar->state(), cells.size() > 1 ? FindBar::State::Found : FindBar::State::Wrapped);
    // The state is checked right after setText, with no key clicks.
    bar->field()->setText("no such words");
    QCOMPARE(bar->state(), FindBar::State::NotFound);
    QCOMPARE(bar->statusText(), QString("Not found"));
}

// Every control of the window, as a screen reader finds it, says its name.
void TestKeyboard::everyControlHasAName()
{
    corvish *w = openWindow();
    QVERIFY(w);
    // The find bar is opened first, so its field and buttons are checked too.
    w->requestForm()->showFindBar();
    QStringList unnamed;
    int controls = 0;
    for (QWidget *child : w->findChildren<QWidget *>()) {
        // Widgets that belong to another top-level window are skipped, and so are scroll bars.
        if (child->window() != w || qobject_cast<QScrollBar *>(child))
            continue;
        // Anything that can take the focus counts as a control, and so does any button, combo box
        // or tab bar, even when it takes no focus.
        const bool control = child->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton *>(child)
                             || qobject_cast<QComboBox *>(child) || qobject_cast<QTabBar *>(child);
        // The bars' overflow buttons show only when the window is too narrow.
        if (!control || (child->objectName().endsWith("_ext_button") && !child->isVisibleTo(w)))
            continue;
        ++controls;
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(child);
        const QString name = face ? face->text(QAccessible::Name) : QString();
        if (name.trimmed().isEmpty())
            unnamed << QStringLiteral("%1 %2").arg(child->metaObject()->className(), child->objectName());
    }
    // The lower bound of 15 guards against a filter that skips almost every widget and lets the
    // test pass with nothing checked.
    QVERIFY2(controls >= 15, qPrintable(QString::number(controls)));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
    // The ones named by hand, not from a text that may change.
    for (const char *name : {"queryCombo", "serverCombo", "pb_Go", "answerTextBrowser", "rawTextBrowser",
                             "logTextBrowser", "findField", "findNext", "findPrevious", "findClose", "tabWidget"})
        QVERIFY2(!w->findChild<QWidget *>(name)->accessibleName().isEmpty(), name);
    QVERIFY(!w->requestForm()->summary()->table()->accessibleName().isEmpty());
}

// A control with the focus looks different at its edge (text views, line
// edits, buttons) or anywhere (the tab bar), in both colour sets.
void TestKeyboard::focusShows_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("edgeOnly");
    QTest::addColumn<QString>("theme");
    for (const char *theme : {"light", "dark"}) {
        const QString t = QString::fromLatin1(theme);
        QTest::addRow("query box, %s", theme) << "queryCombo" << true << t;
        QTest::addRow("Go, %s", theme) << "pb_Go" << true << t;
        QTest::addRow("tab bar, %s", theme) << "tabBar" << false << t;
        QTest::addRow("answer, %s", theme) << "answerTextBrowser" << true << t;
        QTest::addRow("log, %s", theme) << "logTextBrowser" << true << t;
        QTest::addRow("raw, %s", theme) << "rawTextBrowser" << true << t;
        QTest::addRow("find field, %s", theme) << "findField" << true << t;
    }
}

void TestKeyboard::focusShows()
{
    QFETCH(QString, control);
    QFETCH(bool, edgeOnly);
    QFETCH(QString, theme);
    Settings::setValue(Settings::Keys::theme, theme == "dark" ? int(Settings::ThemeDark) : int(Settings::ThemeLight));
    corvish *w = openWindow();
    QVERIFY(w);
    w->findChild<QComboBox *>("queryCombo")->setEditText("example.com"); // Go enabled
    w->requestForm()->showFindBar();
    QWidget *c = control == "tabBar" ? static_cast<QWidget *>(w->findChild<QTabWidget *>("tabWidget")->tabBar())
                                     : w->findChild<QWidget *>(control);
    QVERIFY(c);
    // The focus edge reads on the view's background (WCAG: 3 to 1 at least).
    const Theme::Colors &set = Theme::colors(theme == "dark");
    QVERIFY(Theme::contrastRatio(set.focus, set.view) >= 3.0);
    // The focus somewhere else first: the status line of the find bar takes none.
    QWidget *elsewhere = control == "logTextBrowser" ? w->findChild<QWidget *>("rawTextBrowser") : w->findChild<QWidget *>("logTextBrowser");
    w->findChild<QTabWidget *>("tabWidget")->setCurrentIndex(control == "rawTextBrowser" ? QWhoisRequestForm::RawTab : 0);
    elsewhere->setFocus();
    QTRY_VERIFY(elsewhere->hasFocus() || control == "logTextBrowser");
    if (control == "logTextBrowser") {
        w->findChild<QWidget *>("queryCombo")->setFocus();
    }
    QTest::qWait(20);
    // As after the Tab key: the style shows the focus of buttons only then.
    w->setAttribute(Qt::WA_KeyboardFocusChange);
    const QImage without = c->grab().toImage();
    c->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(c->hasFocus() || c->isAncestorOf(QApplication::focusWidget()));
    QTest::qWait(20);
    const QImage with = c->grab().toImage();
    if (qEnvironmentVariableIsSet("TST_KEYBOARD_SHOTS")) {
        without.save(QStringLiteral("%1/%2-%3-without.png").arg(qEnvironmentVariable("TST_KEYBOARD_SHOTS"), control, theme));
        with.save(QStringLiteral("%1/%2-%3-with.png").arg(qEnvironmentVariable("TST_KEYBOARD_SHOTS"), control, theme));
        w->grab().save(QStringLiteral("%1/%2-%3-window.png").arg(qEnvironmentVariable("TST_KEYBOARD_SHOTS"), control, theme));
    }
    QCOMPARE(with.size(), without.size());
    int differing = 0;
    // The band along each side is three pixels wide; with edgeOnly, only pixels in the band are
    // counted.
    const int edge = 3;
    for (int y = 0; y < with.height(); ++y) {
        for (int x = 0; x < with.width(); ++x) {
            // For example, on a 100 × 30 grab the band is x 0–2 and 97–99, plus y 0–2 and 27–29.
            const bool atEdge = x < edge || y < edge || x >= with.width() - edge || y >= with.height() - edge;
            if ((!edgeOnly || atEdge) && with.pixel(x, y) != without.pixel(x, y))
                ++differing;
        }
    }
    // More than 20 pixels must differ; a single changed pixel does not count as a focus that
    // shows.
    QVERIFY2(differing > 20, qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
