/*
 * Drives the Batch window against six loopback WHOIS servers and a listed address where nothing
 * listens, and checks rows, filters, stop and resume, exports and list reading. initTestCase
 * writes a single servers list both into this process's store and into a separate home that the
 * command-line front end uses, with matching timeout, protocol and pause. Several tests share the
 * run of MixedList: mixedRun makes it once and keeps the window in mixed, which cleanup spares
 * while deleting the other main and Batch windows after each test. runToEnd and waitEnd start a
 * run and wait for runEnded, failing with a reason in *why on a timeout or on any dialog that
 * appears.
 */
#include <sys/stat.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include "core/settings.h"
#include "gui/app/corvish.h"
#include "gui/batch/batchresultsmodel.h"
#include "gui/batch/batchwindow.h"
#include "gui/form/savedialogs.h"
#include "support/limitedwhoisserver.h"
#include "support/programrun.h"
#include "support/routingfixtureserver.h"
#include "support/serverslists.h"
#include "support/testsettings.h"

// The Batch window against loopback servers: rows and outcomes, stop and
// resume, filters and sorting, export against the front end's own rows,
// unusable list files, and the request window a row opens.
class TestBatchWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The slots run in this order, so mixedListFillsEveryRow is the first to call mixedRun and is
    // what starts the shared run.
    void initTestCase();
    void cleanup();
    void mixedListFillsEveryRow_data();
    void mixedListFillsEveryRow();
    void filterAndSort_data();
    void filterAndSort();
    void stopThenResumeAsksNothingTwice();
    void exportEqualsFrontEnd_data();
    void exportEqualsFrontEnd();
    void exportFailureWarnsThroughTheSeam();
    void unusableListFiles_data();
    void unusableListFiles();
    void doubleClickOpensRequestWindow();
    void listOfCommentsOnlySaysSo();
    void routingServiceNotes_data();
    void routingServiceNotes();

private:
    // Runs the list to its end in a new window; null when it did not end
    // or a modal box showed up meanwhile (*why says which).
    BatchWindow *runToEnd(const QString &list, QString *why, BatchWindow *window = nullptr, int limitMs = 30000);
    // Polls until the spy sees runEnded, failing early on a timeout or on any dialog.
    static bool waitEnd(BatchWindow *w, QSignalSpy &ended, QString *why, int limitMs);
    // Returns an empty list when no row has that query, which callers treat as "no row".
    static QStringList rowOf(BatchWindow *w, const QString &query);
    // Starts the shared MixedList run at most once while it succeeds.
    BatchWindow *mixedRun();

    QTemporaryDir home; // the front end's
    QString serversXml;
    // Only slow is built with 1 as its first value, matching its entry in the servers list, which
    // allows 1 connection where the others allow 4.
    LimitedWhoisServer ok{{4, 100, 1000}}, none{{4, 100, 1000}}, busy{{4, 100, 1000}}, net{{4, 100, 1000}},
        as{{4, 100, 1000}}, slow{{1, 100, 1000}};
    // A QPointer, so it turns null if the window is deleted, and mixedRun then starts a new run.
    QPointer<BatchWindow> mixed;
};

namespace {

// Its registrar, registrant, country, dates, status and name servers are what the a.ok row is
// checked against.
const QByteArray Registered = "Domain Name: EXAMPLE.OK\r\nRegistrar: Example Registrar\r\n"
                              "Registrant Organization: Example Holder\r\n"
                              "Registrant Country: NL\r\n"
                              "Creation Date: 2001-02-03T04:05:06Z\r\n"
                              "Registry Expiry Date: 2031-02-03T04:05:06Z\r\n"
                              "Domain Status: clientTransferProhibited\r\n"
                              "Name Server: NS1.EXAMPLE.OK\r\nName Server: NS2.EXAMPLE.OK\r\n";
// The route block's origin line is what fills the address row's OriginAs cell with AS64500.
const QByteArray Network = "inetnum:        198.51.100.0 - 198.51.100.255\r\n"
                           "netname:        EXAMPLE-NET\r\n"
                           "descr:          Example Networks\r\n"
                           "country:        DE\r\n"
                           "created:        2010-05-06T07:08:09Z\r\n"
                           "\r\n"
                           "route:          198.51.100.0/24\r\n"
                           "origin:         AS64500\r\n";
// An aut-num answer, which gives the AS64500 row the holder Example Carrier and the country FR.
const QByteArray Route = "aut-num:        AS64500\r\n"
                         "as-name:        EXAMPLE-AS\r\n"
                         "descr:          Example Carrier\r\n"
                         "country:        FR\r\n";

const char MixedList[] = "# mixed\n"
                         "a.ok\n"
                         "\n"
                         "b.none\n"
                         "A.OK\n"
                         "198.51.100.7\n"
                         "  # indented comment\n"
                         "AS64500\n"
                         "c.err\n"
                         "x.busy\n"
                         "b.none\n";

} // namespace

void TestBatchWindow::initTestCase()
{
    useTestSettings();
    QVERIFY(home.isValid());
    // Each server has its own loopback address, so the servers list can tell them apart by
    // exactname.
    QVERIFY(ok.start("127.0.0.81"));
    QVERIFY(none.start("127.0.0.82"));
    QVERIFY(busy.start("127.0.0.83"));
    QVERIFY(net.start("127.0.0.84"));
    QVERIFY(as.start("127.0.0.85"));
    QVERIFY(slow.start("127.0.0.86"));
    ok.setAnswer(Registered);
    none.setAnswer("No match for \"B.NONE\".\r\n");
    // Every connection is refused, which leaves x.busy rate limited until the end of the run.
    busy.setAlwaysRefuse(true);
    net.setAnswer(Network);
    as.setAnswer(Route);
    slow.setAnswer(Registered);
    // Slow answers with a delay, so stopThenResumeAsksNothingTwice has time to stop a run partway.
    slow.setDelay(150);

    // The arguments are the address, the port, the number of connections and the inner element
    // that says which queries the server takes.
    const QString server = R"(<server exactname="%1" port="%2" type="whois" rate="100/s" connections="%3">%4</server>)";
    // The $ anchors the pattern, so the ending must close the query.
    const auto domains = [](const char *tld) { return QString(R"(<domains>"\.%1$"</domains>)").arg(tld); };
    // Port 1 on loopback: nothing listens, the connection is refused.
    serversXml = "<corvishconfig><exactservers>"
                 + server.arg("127.0.0.81").arg(ok.port()).arg(4).arg(domains("ok"))
                 + server.arg("127.0.0.82").arg(none.port()).arg(4).arg(domains("none"))
                 + server.arg("127.0.0.83").arg(busy.port()).arg(4).arg(domains("busy"))
                 + server.arg("127.0.0.84").arg(net.port()).arg(4).arg(R"(<ipblocks>"198.51.100.0/24"</ipblocks>)")
                 + QString(server).replace("type=\"whois\"", "type=\"whois\" asnprefix=\"AS\"")
                       .arg("127.0.0.85").arg(as.port()).arg(4).arg(R"(<handles>"6450[0-9]"</handles>)")
                 + server.arg("127.0.0.86").arg(slow.port()).arg(1).arg(domains("slow"))
                 + server.arg("127.0.0.75").arg(1).arg(4).arg(domains("err"))
                 + "</exactservers><notfoundmasks>\"No match for\"</notfoundmasks></corvishconfig>";

    // This process: the test store.
    QVERIFY(ServersLists::write(serversXml.toUtf8()));
    Settings::setValue(Settings::Keys::protocol, 2); // WHOIS only: no RDAP bootstrap here
    Settings::setValue(Settings::Keys::timeout, 3000);
    // Sent to the [batch] group of the front end's config below.
    Settings::setValue(Settings::Keys::rateLimitPause, 1);

    // The front end: the same list and settings in a home of its own.
    const QString data = home.path() + "/data/Tallowmere Pro";
    QVERIFY(QDir().mkpath(data));
    QFile list(data + "/serverslist.xml");
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(serversXml.toUtf8());
    list.close();
    QVERIFY(QDir().mkpath(home.path() + "/config/Kestrawn"));
    QFile conf(home.path() + "/config/Kestrawn/Tallowmere Pro.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // The same timeout, protocol and pause that this process set through Settings above, split
    // into the groups the front end's file uses.
    conf.write("[General]\ntimeout=3000\nprotocol=2\n[batch]\nrateLimitPause=1\n");
}

void TestBatchWindow::cleanup()
{
    // Clears the hooks, so that no later export calls a lambda whose captured locals are gone.
    SaveDialogs::setFileNameHook({});
    SaveDialogs::setWarningHook({});
    QList<QPointer<QWidget>> windows;
    // Main windows and Batch windows are collected, except the shared mixed window that later
    // tests reuse.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (qobject_cast<corvish *>(w) || (qobject_cast<BatchWindow *>(w) && w != mixed))
            windows << w;
    // Kept as QPointers: if deleting one window deletes another, that pointer turns null, and
    // deleting null does nothing.
    qDeleteAll(windows);
}

bool TestBatchWindow::waitEnd(BatchWindow *w, QSignalSpy &ended, QString *why, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (ended.isEmpty()) {
        if (t.elapsed() > limitMs) {
            *why = "the run did not end";
            return false;
        }
        if (QWidget *modal = QApplication::activeModalWidget()) {
            *why = "a modal box showed: " + modal->windowTitle();
            return false;
        }
        // Also catches dialogs that are visible but not modal, which activeModalWidget does not
        // report.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top->isVisible() && qobject_cast<QDialog *>(top)) {
                *why = "a dialog showed: " + top->windowTitle();
                return false;
            }
        // Waits 20 ms at a time while events are processed, so the run can progress.
        QTest::qWait(20);
    }
    // runEnded alone is not enough; the window must also say it is no longer running.
    if (w->isRunning()) {
        *why = "ended but still running";
        return false;
    }
    return true;
}

BatchWindow *TestBatchWindow::runToEnd(const QString &list, QString *why, BatchWindow *window, int limitMs)
{
    // Reuses a window passed in, otherwise makes a new one. cleanup deletes it after the test.
    BatchWindow *w = window ? window : new BatchWindow;
    w->show();
    w->setQueries(list);
    // The spy exists before start, so a runEnded sent during start is not missed.
    QSignalSpy ended(w, &BatchWindow::runEnded);
    w->start();
    // A start that leaves the window idle is reported as a failure before any waiting.
    if (!w->isRunning()) {
        *why = "did not start";
        return nullptr;
    }
    return waitEnd(w, ended, why, limitMs) ? w : nullptr;
}

// The cells a row shows, by query.
QStringList TestBatchWindow::rowOf(BatchWindow *w, const QString &query)
{
    const BatchResultsModel *m = w->results();
    // Matches the Query cell exactly, case included, and returns the first such row.
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, BatchResultsModel::Query).data().toString() == query) {
            QStringList cells;
            for (int c = 0; c < m->columnCount(); ++c)
                cells << m->index(r, c).data().toString();
            return cells;
        }
    return {};
}

BatchWindow *TestBatchWindow::mixedRun()
{
    // Later calls return the finished window as it stands, including any filter or sort an earlier
    // test left.
    if (mixed)
        return mixed;
    QString why;
    mixed = runToEnd(QString::fromUtf8(MixedList), &why);
    // On failure the reason is logged and mixed stays null, so the next call tries again.
    if (!mixed)
        qWarning("%s", qPrintable(why));
    return mixed;
}

// Each row: a query of the mixed list and what its row shows.
void TestBatchWindow::mixedListFillsEveryRow_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("originAs");

    QTest::newRow("registered domain") << "a.ok" << "ok" << "registered" << "Example Registrar / Example Holder"
                                       << "2001-02-03" << "NL" << "";
    QTest::newRow("not registered") << "b.none" << "not registered" << "not registered" << "" << "" << "" << "";
    QTest::newRow("address") << "198.51.100.7" << "ok" << "ip network" << "Example Networks" << "2010-05-06"
                             << "DE" << "AS64500";
    QTest::newRow("AS number") << "AS64500" << "ok" << "autonomous system" << "Example Carrier" << "" << "FR" << "";
    // Only the prefix is fixed; the check below requires some detail after "error: ".
    QTest::newRow("server refuses the connection") << "c.err" << "error" << "error: " << "" << "" << "" << "";
    QTest::newRow("rate limited to the end") << "x.busy" << "rate limited" << "rate limited" << "" << "" << "" << "";
}

void TestBatchWindow::mixedListFillsEveryRow()
{
    QFETCH(QString, query);
    QFETCH(QString, state);
    QFETCH(QString, registration);
    QFETCH(QString, holder);
    QFETCH(QString, created);
    QFETCH(QString, country);
    QFETCH(QString, originAs);
    // Only the first row to trigger the shared run can check the count, because a later row finds
    // the server already asked.
    const int okBefore = ok.queries();
    BatchWindow *w = mixedRun();
    QVERIFY(w);
    // Comments and blank lines skipped, duplicates (any case) asked once.
    QCOMPARE(w->results()->rowCount(), 6);
    if (okBefore == 0)
        QCOMPARE(ok.queries(), 1);
    QCOMPARE(w->findChild<QProgressBar *>()->value(), 6);
    QCOMPARE(w->findChild<QProgressBar *>()->maximum(), 6);

    const QStringList cells = rowOf(w, query);
    QVERIFY2(!cells.isEmpty(), "no row");
    QCOMPARE(cells.at(BatchResultsModel::State), state);
    // A prefix match, as the cell may hold more after the registration kind.
    QVERIFY2(cells.at(BatchResultsModel::Registration).startsWith(registration),
             qPrintable(cells.at(BatchResultsModel::Registration)));
    QCOMPARE(cells.at(BatchResultsModel::Holder), holder);
    QVERIFY2(cells.at(BatchResultsModel::Created).startsWith(created), qPrintable(cells.at(BatchResultsModel::Created)));
    QCOMPARE(cells.at(BatchResultsModel::Country), country);
    QCOMPARE(cells.at(BatchResultsModel::OriginAs), originAs);
    if (query == "a.ok") {
        QCOMPARE(cells.at(BatchResultsModel::NameServers).toLower(), QString("ns1.example.ok ns2.example.ok"));
        QVERIFY(cells.at(BatchResultsModel::Expires).startsWith("2031-02-03"));
        QVERIFY(cells.at(BatchResultsModel::Status).contains("clientTransferProhibited"));
    }
    if (state == "error")
        QVERIFY(cells.at(BatchResultsModel::Registration).size() > QString("error: ").size());
    // Rate limited: Resume is offered, since asking again may help.
    bool resumable = false;
    // The Resume button is found by its accessible name; if several match, the last one decides.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->accessibleName() == "Resume")
            resumable = b->isEnabled();
    // Holds for every row, since the one shared run left x.busy rate limited.
    QVERIFY(resumable);
}

// Each row: the filter text, the outcome chosen (-1 all), the column sorted
// and the queries shown in that order.
void TestBatchWindow::filterAndSort_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("all, by query") << "" << -1 << int(BatchResultsModel::Query) << int(Qt::AscendingOrder)
                                   << QStringList{"198.51.100.7", "a.ok", "AS64500", "b.none", "c.err", "x.busy"};
    QTest::newRow("all, by query descending") << "" << -1 << int(BatchResultsModel::Query) << int(Qt::DescendingOrder)
                                              << QStringList{"x.busy", "c.err", "b.none", "AS64500", "a.ok", "198.51.100.7"};
    QTest::newRow("answered, by country") << "" << int(BatchResult::Ok) << int(BatchResultsModel::Country)
                                          << int(Qt::AscendingOrder) << QStringList{"198.51.100.7", "AS64500", "a.ok"};
    QTest::newRow("text in any column, any case") << "example carrier" << -1 << int(BatchResultsModel::Query)
                                                  << int(Qt::AscendingOrder) << QStringList{"AS64500"};
    QTest::newRow("text and outcome that do not meet") << "example" << int(BatchResult::Error)
                                                       << int(BatchResultsModel::Query) << int(Qt::AscendingOrder)
                                                       << QStringList{};
    QTest::newRow("errors") << "" << int(BatchResult::Error) << int(BatchResultsModel::Query) << int(Qt::AscendingOrder)
                            << QStringList{"c.err"};
}

void TestBatchWindow::filterAndSort()
{
    QFETCH(QString, text);
    QFETCH(int, outcome);
    QFETCH(int, column);
    QFETCH(int, order);
    QFETCH(QStringList, shown);
    BatchWindow *w = mixedRun();
    QVERIFY(w);
    auto *filter = w->findChild<QLineEdit *>();
    // findChild returns the first match, which is taken to be the filter box and the outcome box.
    auto *outcomes = w->findChild<QComboBox *>();
    QVERIFY(filter && outcomes);
    filter->setText(text);
    // findData(-1) selects the entry that shows every outcome.
    outcomes->setCurrentIndex(outcomes->findData(outcome));
    w->table()->header()->setSortIndicator(column, Qt::SortOrder(order));

    QStringList got;
    // The rows are read from the view's model rather than results(), so the filter and the sort
    // show in them.
    const QAbstractItemModel *m = w->table()->model();
    for (int r = 0; r < m->rowCount(); ++r)
        got << m->index(r, BatchResultsModel::Query).data().toString();
    QCOMPARE(got, shown);
    // The filter and outcome are reset for the shared window, but the sort order set above stays.
    filter->clear();
    outcomes->setCurrentIndex(0);
}

// A slow server that takes one query at a time: a stop leaves the rest
// unasked; Resume asks those, and only those, and the list ends complete.
void TestBatchWindow::stopThenResumeAsksNothingTwice()
{
    QStringList queries;
    // 12 queries to the server that allows one connection and answers slowly, so the run lasts
    // long enough to be stopped partway.
    for (int i = 0; i < 12; ++i)
        queries << QString("q%1.slow").arg(i);
    const int before = slow.queries();
    auto *w = new BatchWindow;
    w->show();
    w->setQueries(queries.join('\n'));
    QSignalSpy ended(w, &BatchWindow::runEnded);
    w->start();
    // Stops only after at least 3 rows, so there are answered queries to check below.
    QTRY_VERIFY_WITH_TIMEOUT(w->results()->rowCount() >= 3, 10000);
    w->stop();
    QString why;
    QVERIFY2(waitEnd(w, ended, &why, 5000), qPrintable(why));
    // Rows that exist after the stop are the queries answered before it.
    const int firstRows = w->results()->rowCount();
    QVERIFY2(firstRows < queries.size(), "the stop came too late to leave any query");
    QVERIFY(w->statusText().startsWith("Stopped"));
    QStringList answered;
    for (int r = 0; r < firstRows; ++r)
        answered << w->results()->result(r).query;

    // The server still serves the query the stop cut off (its delay) and
    // takes one connection at a time: let it finish, or it rightly refuses.
    QTest::qWait(400);
    // Compared after the resume, to show the resume never opened a connection the server had to
    // refuse.
    const int refusedBefore = slow.refused();
    ended.clear();
    // Must run again and complete all 12 rows, each answered.
    w->resume();
    QVERIFY(w->isRunning());
    QVERIFY2(waitEnd(w, ended, &why, 20000), qPrintable(why));
    QCOMPARE(w->results()->rowCount(), queries.size());
    for (int r = 0; r < w->results()->rowCount(); ++r)
        QCOMPARE(w->results()->result(r).outcome, BatchResult::Ok);
    // A query answered before the stop reached the server once; one cut off
    // by the stop may have reached it twice.
    QMap<QString, int> asked;
    const QList<QByteArray> lines = slow.queryLines();
    for (qsizetype i = 0; i < lines.size(); ++i)
        ++asked[QString::fromUtf8(lines.at(i)).trimmed()];
    for (const QString &q : answered)
        QCOMPARE(asked.value(q), 1);
    QCOMPARE(slow.refused(), refusedBefore);
    // At most 13, that is the 12 queries plus one cut off by the stop and asked again.
    QVERIFY(slow.queries() - before <= queries.size() + 1);
    QCOMPARE(w->statusText(), QString("Done"));
}

void TestBatchWindow::exportEqualsFrontEnd_data()
{
    QTest::addColumn<bool>("csv");
    QTest::newRow("CSV") << true;
    QTest::newRow("JSON lines") << false;
}

void TestBatchWindow::exportEqualsFrontEnd()
{
    QFETCH(bool, csv);
    BatchWindow *w = mixedRun();
    QVERIFY(w);
    QTemporaryDir out;
    const QString listPath = out.filePath("list.txt");
    QFile list(listPath);
    QVERIFY(list.open(QIODevice::WriteOnly));
    // The same list the window ran is written out for the front end.
    list.write(MixedList);
    list.close();

    QStringList args{"--batch", listPath, "--quiet"};
    if (csv)
        args << "--csv";
    // The binary is found through TALLOWMERE_BINARY_DIR and run with home as its home, for at most
    // 60000.
    const FrontEndRun run = runFrontEnd(qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + "/src/tallowmere-whois", args,
                                        frontEndEnvironment(home.path()), 60000);
    QCOMPARE(run.exitCode, 3); // x.busy stays rate limited

    const QString target = out.filePath(csv ? "rows.csv" : "rows.jsonl");
    QString caption;
    // The hook records the caption and returns the target, so no dialog opens.
    SaveDialogs::setFileNameHook([&](QWidget *, const QString &c, const QString &, const QString &) {
        caption = c;
        return target;
    });
    // Any warning fails the test with its text.
    SaveDialogs::setWarningHook([](QWidget *, const QString &, const QString &text) { QFAIL(qPrintable(text)); });
    if (csv)
        w->exportCsv();
    else
        w->exportJson();
    QCOMPARE(caption, csv ? QString("Export CSV") : QString("Export JSON Lines"));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList mine = QString::fromUtf8(file.readAll()).split('\n');
    QStringList theirs = run.out.split('\n');
    // The 6 rows plus the empty string after the last line end make 7, and CSV adds its header to
    // make 8.
    QCOMPARE(mine.size(), 7 + (csv ? 1 : 0)); // the rows, the header, the last line end
    if (csv) {
        // The headers are compared first, so sorting below cannot mix them up with the rows.
        QCOMPARE(mine.takeFirst(), theirs.takeFirst());
    }
    // The window writes in list order, the front end as answers come.
    QCOMPARE(mine.first().contains("a.ok"), true);
    // Both are sorted because the two write the rows in different orders.
    mine.sort();
    theirs.sort();
    QCOMPARE(mine, theirs);
}

void TestBatchWindow::exportFailureWarnsThroughTheSeam()
{
    BatchWindow *w = mixedRun();
    QVERIFY(w);
    QTemporaryDir dir;
    // link.csv points at elsewhere.csv, which does not exist.
    QVERIFY(QFile::link(dir.filePath("elsewhere.csv"), dir.filePath("link.csv")));
    QString warned;
    SaveDialogs::setFileNameHook(
        [&](QWidget *, const QString &, const QString &, const QString &) { return dir.filePath("link.csv"); });
    SaveDialogs::setWarningHook([&](QWidget *, const QString &, const QString &text) { warned = text; });
    w->exportCsv();
    // Writing through the link must fail with a warning sent to the hook.
    QVERIFY2(warned.startsWith("Could not write"), qPrintable(warned));
    // The file the link points at must not be created by the export.
    QVERIFY(!QFileInfo::exists(dir.filePath("elsewhere.csv")));
}

// Each row: what stands at the list's path.
void TestBatchWindow::unusableListFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("folder") << "folder";
    QTest::newRow("named pipe") << "fifo";
    QTest::newRow("over the cap") << "large";
}

void TestBatchWindow::unusableListFiles()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // For "missing" nothing is created at this path.
    const QString path = dir.filePath("list");
    if (kind == "folder")
        QVERIFY(QDir().mkpath(path));
    // A named pipe: a plain open for reading waits for a writer, which the timer below watches
    // for.
    if (kind == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    if (kind == "large") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // One byte over MaxListBytes, made sparse through resize.
        QVERIFY(f.resize(BatchWindow::MaxListBytes + 1)); // sparse
    }
    auto *w = new BatchWindow;
    // This text must still be in the editor after the failed open.
    w->setQueries("kept.ok\n");
    QElapsedTimer t;
    t.start();
    QVERIFY(!w->openList(path));
    QVERIFY2(t.elapsed() < 5000, "the read hung");
    QVERIFY2(w->statusText().startsWith("Cannot read"), qPrintable(w->statusText()));
    // A failed open leaves the queries already in the window as they were.
    QCOMPARE(w->findChild<QPlainTextEdit *>()->toPlainText(), QString("kept.ok\n"));

    // And a good one is read, comments and duplicates counted out.
    QFile good(dir.filePath("good.txt"));
    QVERIFY(good.open(QIODevice::WriteOnly));
    good.write("# list\na.ok\nA.OK\nb.none\n");
    good.close();
    QVERIFY(w->openList(good.fileName()));
    // "# list" is a comment and A.OK repeats a.ok, so two queries remain.
    QCOMPARE(w->statusText(), QString("2 queries in the list"));
}

void TestBatchWindow::listOfCommentsOnlySaysSo()
{
    auto *w = new BatchWindow;
    QStringList ended;
    // w is the context, and w is deleted at the end before ended goes out of scope.
    connect(w, &BatchWindow::runEnded, w, [&ended] { ended << QStringLiteral("end"); });
    // Comments, an empty line and a line of spaces only.
    w->setQueries("# nothing to ask\n\n   \n# example.com\n");
    w->start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
    QCOMPARE(w->results()->rowCount(), 0);
    QVERIFY2(w->statusText().startsWith("The list holds no queries"), qPrintable(w->statusText()));
    auto *bar = w->findChild<QProgressBar *>();
    QVERIFY(bar);
    // With no queries, the bar must not count 0 of 1.
    QVERIFY2(!bar->text().contains("0/1"), qPrintable(bar->text()));
    delete w;
}

// Why addresses have no origin AS from the routing service is said in the
// window, once, as the front end says it on standard error.
void TestBatchWindow::routingServiceNotes_data()
{
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("originAs");
    // In bulk mode no note is given, and addresses still get AS64511.
    QTest::newRow("bulk mode") << "bulk" << "" << "AS64511";
    // Without bulk mode a note is given, but the origin AS still arrives.
    QTest::newRow("no bulk mode") << "single" << "has no bulk mode" << "AS64511";
    // No origin AS is expected, so the row check is skipped.
    QTest::newRow("service down") << "down" << "could not be asked" << "";
}

void TestBatchWindow::routingServiceNotes()
{
    QFETCH(QString, service);
    QFETCH(QString, note);
    QFETCH(QString, originAs);
    RoutingFixtureServer routing;
    routing.setDefaultReply(RoutingFixtureServer::reply("198.51.100.0/24", "64511", "Routed Networks"));
    // Bulk mode is chosen before start, so the fixture serves it from the first request.
    routing.setBulkMode(service != "single");
    QVERIFY(routing.start());
    // Saved and set back after each run, so later tests see the earlier value.
    const QByteArray before = qgetenv("TALLOWMERE_ROUTING_SERVER");
    // The down row points the window at an address other than the fixture's.
    qputenv("TALLOWMERE_ROUTING_SERVER", service == "down" ? QByteArray("127.0.0.1:9") : routing.hostPort().toLatin1());
    QString why;
    // Two addresses in the fixture's prefix.
    BatchWindow *w = runToEnd("198.51.100.7\n198.51.100.200\n", &why);
    qputenv("TALLOWMERE_ROUTING_SERVER", before);
    QVERIFY2(w, qPrintable(why));
    // Waits until the note shows; for the bulk row this holds at once.
    QTRY_VERIFY(note.isEmpty() || w->noteText().contains(note));
    if (note.isEmpty())
        QVERIFY2(w->noteText().isEmpty(), qPrintable(w->noteText()));
    QCOMPARE(w->noteText().count('\n'), 0); // one line, said once
    const QStringList row = rowOf(w, "198.51.100.7");
    QVERIFY(!row.isEmpty());
    // AS64511 may be in any cell of the row.
    if (!originAs.isEmpty())
        QVERIFY2(row.contains(originAs), qPrintable(row.join('|')));
    // A new run starts without the last run's notes.
    if (!note.isEmpty()) {
        // A second run with the bulk fixture must show no note from the first run.
        qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toLatin1());
        routing.setBulkMode(true);
        QSignalSpy ended(w, &BatchWindow::runEnded);
        w->start();
        QVERIFY2(waitEnd(w, ended, &why, 30000), qPrintable(why));
        qputenv("TALLOWMERE_ROUTING_SERVER", before);
        QVERIFY2(w->noteText().isEmpty(), qPrintable(w->noteText()));
    }
    delete w;
}

void TestBatchWindow::doubleClickOpensRequestWindow()
{
    // Ctrl+B in a main window opens a Batch window.
    auto *main = new corvish(0);
    main->show();
    QVERIFY(QTest::qWaitForWindowExposed(main));
    // The action is found by its object name, and Ctrl+B is checked before it is triggered.
    QAction *batch = main->findChild<QAction *>("actionBatch_Lookup");
    QVERIFY(batch);
    QCOMPARE(batch->shortcut(), QKeySequence("Ctrl+B"));
    batch->trigger();
    BatchWindow *opened = nullptr;
    // cleanup deleted the windows of earlier tests, so the only Batch window besides mixed is the
    // one just opened.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<BatchWindow *>(w); b && b != mixed)
            opened = b;
    QVERIFY(opened);
    QVERIFY(opened->isVisible());

    QString why;
    BatchWindow *w = runToEnd("a.ok\nb.none\n", &why, opened);
    QVERIFY2(w, qPrintable(why));
    QTreeView *view = w->table();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    view->header()->setSortIndicator(BatchResultsModel::Query, Qt::DescendingOrder); // b.none first
    const QModelIndex first = view->model()->index(0, BatchResultsModel::Query);
    QCOMPARE(first.data().toString(), QString("b.none"));
    // A snapshot of the top-level windows, to tell which request window the double click opened.
    const QList<QWidget *> before = QApplication::topLevelWidgets();
    const QPoint at = view->visualRect(first).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // A click selects the cell, then a double click at the same point opens the row.
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    corvish *request = nullptr;
    for (QWidget *t : QApplication::topLevelWidgets())
        if (auto *c = qobject_cast<corvish *>(t); c && !before.contains(t))
            request = c;
    QVERIFY(request);
    QVERIFY(request->isVisible());
    // The title is the row's query, an em dash, then the application name.
    QCOMPARE(request->windowTitle(), QString("b.none \u2014 Tallowmere Pro"));
    // It asks: the server hears the query.
    QTRY_VERIFY_WITH_TIMEOUT(none.queryLines().count("b.none\r\n") + none.queryLines().count("b.none") >= 2, 5000);
}

QTEST_MAIN(TestBatchWindow)
#include "tst_batchwindow.moc"
