/*
 * Runs a list of lookups in the background and fills the results table as answers come. Start or
 * Resume calls run(), which builds a BatchScheduler and a Mailbox shared with the scheduler's
 * callbacks. A helper thread reads and queues the list, then posts it back, and prepared() starts
 * the poll timer. Workers post a ResultsEvent, with at most one waiting at a time, and
 * customEvent() takes results in batches capped by count and time. poll() refreshes progress every
 * PollMs and calls endRun() once the scheduler reports finished(). retireScheduler() clears the
 * mailbox's target under its mutex, so no callback posts to this window after a run ends or the
 * window closes.
 */
#include "batchwindow.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include "config/corvishconfig.h"
#include "core/atomicfile.h"
#include "core/threadretirement.h"
#include "engine/batchformat.h"
#include "gui/app/corvish.h"
#include "gui/batch/batchresultsmodel.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/savedialogs.h"

namespace {

// Each registerEventType() call returns a distinct type, so these three cannot clash with other
// custom events. A ResultsEvent carries nothing: the handler pulls the results from the scheduler.
const QEvent::Type ResultsEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type PreparedEvent = QEvent::Type(QEvent::registerEventType());
const QEvent::Type NoteEvent = QEvent::Type(QEvent::registerEventType());
// How often progress and the end of a run are looked at.
constexpr int PollMs = 200;
// One event's take: enough rows to keep up, few enough to keep input flowing.
constexpr qint64 TakeBudgetMs = 8;
// The most distinct note lines the note label keeps for one run; further notes are dropped.
constexpr int MaxNotes = 5;

// Carries the queued list from the preparing thread to the GUI thread. whole is true for Start,
// where the list replaces listed, and false for Resume, where it is only the subset asked again.
struct Prepared : QEvent
{
    Prepared(QStringList queries, bool whole) : QEvent(PreparedEvent), queries(std::move(queries)), whole(whole) {}
    QStringList queries;
    bool whole; // the whole list, read from the text
};

struct Note : QEvent
{
    explicit Note(QString text) : QEvent(NoteEvent), text(std::move(text)) {}
    QString text;
};

} // namespace

BatchWindow::BatchWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Batch Lookup \u2014 Tallowmere Pro"));

    queriesEdit = new QPlainTextEdit(this);
    queriesEdit->setAccessibleName(tr("Queries"));
    queriesEdit->setPlaceholderText(tr("Domains, addresses and AS numbers, one per line; # starts a comment"));
    queriesEdit->setLineWrapMode(QPlainTextEdit::NoWrap);

    openButton = new QPushButton(tr("&Open List..."), this);
    startButton = new QPushButton(tr("&Start"), this);
    stopButton = new QPushButton(tr("S&top"), this);
    resumeButton = new QPushButton(tr("&Resume"), this);
    exportCsvButton = new QPushButton(tr("Export &CSV..."), this);
    exportJsonButton = new QPushButton(tr("Export &JSON Lines..."), this);
    openButton->setAccessibleName(tr("Open list"));
    startButton->setAccessibleName(tr("Start"));
    stopButton->setAccessibleName(tr("Stop"));
    resumeButton->setAccessibleName(tr("Resume"));
    exportCsvButton->setAccessibleName(tr("Export CSV"));
    exportJsonButton->setAccessibleName(tr("Export JSON lines"));
    resumeButton->setToolTip(tr("Ask again every query without a final outcome"));

    filterEdit = new QLineEdit(this);
    filterEdit->setAccessibleName(tr("Filter"));
    filterEdit->setPlaceholderText(tr("Filter"));
    filterEdit->setClearButtonEnabled(true);
    outcomeCombo = new QComboBox(this);
    outcomeCombo->setAccessibleName(tr("Outcome"));
    outcomeCombo->addItem(tr("All outcomes"), -1);
    outcomeCombo->addItem(tr("Answered"), int(BatchResult::Ok));
    outcomeCombo->addItem(tr("Not registered"), int(BatchResult::NotRegistered));
    outcomeCombo->addItem(tr("Rate limited"), int(BatchResult::RateLimited));
    outcomeCombo->addItem(tr("Errors"), int(BatchResult::Error));

    model = new BatchResultsModel(this);
    proxy = new BatchFilterModel(this);
    proxy->setSourceModel(model);
    tableView = new QTreeView(this);
    tableView->setAccessibleName(tr("Results"));
    tableView->setModel(proxy);
    tableView->setRootIsDecorated(false);
    tableView->setUniformRowHeights(true);
    tableView->setSortingEnabled(true);
    tableView->sortByColumn(-1, Qt::AscendingOrder); // arrival order until a header is clicked
    tableView->setAlternatingRowColors(true);
    tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->header()->setSectionResizeMode(QHeaderView::Interactive);
    tableView->header()->setStretchLastSection(true);
    // Nine widths for the first nine columns; the tenth, the last, is stretched by
    // setStretchLastSection.
    const int widths[] = {90, 200, 130, 220, 100, 100, 160, 220, 70};
    for (int c = 0; c < int(std::size(widths)); ++c)
        tableView->setColumnWidth(c, widths[c]);

    progressBar = new QProgressBar(this);
    progressBar->setAccessibleName(tr("Progress"));
    progressBar->setFormat(tr("%v/%m done"));
    // A 0..0 range would turn QProgressBar into a busy indicator, so the bar starts at 0 of 1.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    statusLabel = new QLabel(this);
    statusLabel->setAccessibleName(tr("Status"));
    statusLabel->setTextFormat(Qt::PlainText);
    // Said by the run beside its rows: why addresses have no origin AS.
    noteLabel = new QLabel(this);
    noteLabel->setAccessibleName(tr("Notes"));
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setWordWrap(true);
    noteLabel->hide();

    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {openButton, startButton, stopButton, resumeButton})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(exportCsvButton);
    buttons->addWidget(exportJsonButton);
    auto *filters = new QHBoxLayout;
    filters->addWidget(filterEdit, 1);
    filters->addWidget(outcomeCombo);
    auto *progress = new QHBoxLayout;
    progress->addWidget(progressBar, 1);
    progress->addWidget(statusLabel, 1);

    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    topLayout->addWidget(queriesEdit);
    topLayout->addLayout(buttons);
    auto *bottom = new QWidget(this);
    auto *bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addLayout(filters);
    bottomLayout->addWidget(tableView);
    auto *splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(top);
    splitter->addWidget(bottom);
    splitter->setStretchFactor(1, 3);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addLayout(progress);
    layout->addWidget(noteLabel);

    pollTimer = new QTimer(this);
    pollTimer->setInterval(PollMs);
    connect(pollTimer, &QTimer::timeout, this, &BatchWindow::poll);

    connect(openButton, &QPushButton::clicked, this, &BatchWindow::openListDialog);
    connect(startButton, &QPushButton::clicked, this, &BatchWindow::start);
    connect(stopButton, &QPushButton::clicked, this, &BatchWindow::stop);
    connect(resumeButton, &QPushButton::clicked, this, &BatchWindow::resume);
    connect(exportCsvButton, &QPushButton::clicked, this, &BatchWindow::exportCsv);
    connect(exportJsonButton, &QPushButton::clicked, this, &BatchWindow::exportJson);
    connect(filterEdit, &QLineEdit::textChanged, proxy, &BatchFilterModel::setText);
    connect(outcomeCombo, &QComboBox::currentIndexChanged, this,
            [this](int i) { proxy->setOutcome(outcomeCombo->itemData(i).toInt()); });
    connect(tableView, &QTreeView::doubleClicked, this, &BatchWindow::openRequest);
    // Start is enabled only while the queries box holds text, so every edit re-checks the
    // controls.
    connect(queriesEdit, &QPlainTextEdit::textChanged, this, &BatchWindow::updateControls);

    resize(1100, 700);
    // The list the request forms use, read once for this window.
    config = std::make_unique<corvishConfig>();
    config->load();
    updateControls();
}

// Clears the mailbox target so worker callbacks post nothing to a destroyed window. A second call
// after closeEvent does nothing, since both the mailbox and the scheduler are already reset.
BatchWindow::~BatchWindow()
{
    retireScheduler();
}

void BatchWindow::closeEvent(QCloseEvent *event)
{
    retireScheduler();
    QWidget::closeEvent(event);
}

bool BatchWindow::openList(const QString &path)
{
    QByteArray bytes;
    QString why;
    // Reading is capped at MaxListBytes. On failure the queries box is left as it was, and the
    // reason goes to message and the status label.
    if (!readRegularFile(path, MaxListBytes, &bytes, &why)) {
        message = tr("Cannot read %1: %2").arg(path, why);
        statusLabel->setText(message);
        return false;
    }
    setQueries(QString::fromUtf8(bytes));
    message.clear();
    // The count uses the same reader a Start applies to the text, so blank lines and # comments
    // are not counted.
    statusLabel->setText(tr("%n queries in the list", nullptr, int(BatchOutput::readQueries(bytes).size())));
    return true;
}

void BatchWindow::setQueries(const QString &text)
{
    queriesEdit->setPlainText(text);
}

void BatchWindow::setRunner(BatchScheduler::Runner r)
{
    runner = std::move(r);
}

void BatchWindow::setWorkers(int n)
{
    // Zero or negative counts become one worker.
    workers = std::max(1, n);
}

void BatchWindow::start()
{
    // Ignored while a run exists. Clearing the model and listed first means final outcomes and
    // resume candidates come only from this list.
    if (scheduler)
        return;
    model->clear();
    listed.clear();
    run(queriesEdit->toPlainText(), QStringList());
}

void BatchWindow::resume()
{
    // Asks again each query of the last list whose key has no final outcome. It passes an empty
    // text and the subset, so the preparing thread uses the subset as given.
    if (scheduler || listed.isEmpty())
        return;
    QStringList again;
    for (const QString &q : std::as_const(listed))
        if (!model->isFinal(BatchOutput::queryKey(q)))
            again << q;
    run(QString(), again);
}

void BatchWindow::run(const QString &text, const QStringList &queries)
{
    stopped = false;
    preparing = true;
    message.clear();
    hostsWaiting = 0;
    noteLabel->clear();
    noteLabel->hide();
    // The servers model and its limiter are taken once per run, so a run uses one consistent
    // server list.
    const std::shared_ptr<const ServersModel> servers = config->model();
    BatchScheduler::Options options;
    options.workers = workers;
    auto s = std::make_shared<BatchScheduler>(servers, BatchScheduler::limiterFor(*servers), options);
    if (runner)
        s->setRunner(runner);
    // Each run gets a new mailbox. Callbacks of an earlier run keep their own box, whose target is
    // already null, so they cannot post into this run.
    mailbox = std::make_shared<Mailbox>();
    mailbox->target = this;
    // A worker's thread: post at most one event at a time, never to a
    // window that is gone.
    s->setNotify([box = mailbox] {
        // Only the first notify after customEvent() clears posted sends an event. Later notifies
        // return at once without taking the lock.
        if (box->posted.exchange(true))
            return;
        std::lock_guard<std::mutex> lock(box->mutex);
        if (box->target)
            QCoreApplication::postEvent(box->target, new QEvent(ResultsEvent));
    });
    // Every log line posts its own Note; duplicates are removed when it is handled.
    s->setLog([box = mailbox](const QString &text) {
        std::lock_guard<std::mutex> lock(box->mutex);
        if (box->target)
            QCoreApplication::postEvent(box->target, new Note(text));
    });
    scheduler = s;
    const bool whole = queries.isEmpty();
    // The lambda holds its own reference to the scheduler, so queueing can finish even if the
    // window retires the run meanwhile. The Prepared event is posted only if the target is still
    // set.
    QThread *prepare = QThread::create([s, box = mailbox, text, queries, whole] {
        const QStringList list = whole ? BatchOutput::readQueries(text.toUtf8()) : queries;
        s->add(list);
        s->start();
        std::lock_guard<std::mutex> lock(box->mutex);
        if (box->target)
            QCoreApplication::postEvent(box->target, new Prepared(list, whole));
    });
    prepare->start();
    retireThread(prepare);
    statusLabel->setText(tr("Reading the list..."));
    updateControls();
}

// Example: a list of 1000 resumed with 120 queries gives runTotal 120 and doneBefore 880. The bar
// then shows 880 plus the scheduler's done count, out of 1000. After a Start, doneBefore is 0.
void BatchWindow::prepared(const QStringList &queries, bool whole)
{
    if (whole)
        listed = queries;
    runTotal = int(queries.size());
    doneBefore = int(listed.size()) - runTotal;
    preparing = false;
    // Polling starts only now, and poll() also returns early while preparing. This keeps
    // finished() from being read before the list is queued.
    pollTimer->start();
    showProgress();
    updateControls();
}

void BatchWindow::stop()
{
    // Nothing happens with no run or when a stop was already asked. stopped only picks endRun's
    // message; the run ends when poll() sees finished().
    if (!scheduler || scheduler->stopRequested())
        return;
    stopped = true;
    scheduler->stop();
    updateControls();
}

void BatchWindow::customEvent(QEvent *event)
{
    if (event->type() == NoteEvent) {
        // Server text ends up here: one line each, and a run's few at most.
        QString text = static_cast<Note *>(event)->text.simplified();
        QStringList lines = noteLabel->text().isEmpty() ? QStringList() : noteLabel->text().split(QLatin1Char('\n'));
        if (!lines.contains(text) && lines.size() < MaxNotes)
            lines << text;
        noteLabel->setText(lines.join(QLatin1Char('\n')));
        noteLabel->setVisible(!lines.isEmpty());
        return;
    }
    if (event->type() == PreparedEvent) {
        auto *p = static_cast<Prepared *>(event);
        prepared(p->queries, p->whole);
        return;
    }
    if (event->type() != ResultsEvent) {
        QWidget::customEvent(event);
        return;
    }
    // posted is cleared before taking, so a notify arriving during takeResults() posts a fresh
    // event and its results are not missed.
    if (mailbox)
        mailbox->posted = false;
    takeResults();
}

// Takes what is there, at most MaxTakePerEvent, in one insertion; more
// waiting comes in the next turn of the event loop.
void BatchWindow::takeResults()
{
    if (!scheduler)
        return;
    QList<BatchResult> batch;
    BatchResult r;
    QElapsedTimer spent;
    spent.start();
    bool more = false;
    // The caps are checked before each take. more ends up true only when the count or time cap
    // stopped the loop, and false when the scheduler had nothing left.
    while (!(more = batch.size() >= MaxTakePerEvent || spent.elapsed() >= TakeBudgetMs)
           && scheduler->takeResult(r, 0))
        batch << std::move(r);
    // When results are left over, another ResultsEvent is queued, unless one is already pending.
    // Input events are handled between the two takes.
    if (more && mailbox && !mailbox->posted.exchange(true))
        QCoreApplication::postEvent(this, new QEvent(ResultsEvent));
    if (!batch.isEmpty()) {
        // The whole batch goes to the model in one call, which inserts it at once rather than row
        // by row.
        model->addResults(std::move(batch));
        showProgress();
        exportCsvButton->setEnabled(true);
        exportJsonButton->setEnabled(true);
    }
}

void BatchWindow::poll()
{
    if (!scheduler || preparing)
        return;
    takeResults();
    hostsWaiting = scheduler->progress().hostsWaiting;
    if (scheduler->finished())
        endRun();
    else
        showProgress();
}

void BatchWindow::endRun()
{
    // The last results are taken before the counts below, so every answer is in the model when
    // finals are counted.
    takeResults();
    const BatchScheduler::Progress p = scheduler->progress();
    hostsWaiting = 0;
    retireScheduler();
    pollTimer->stop();
    int rateLimited = 0, finals = 0;
    // Each listed query is counted as either final or not. Example: 1000 listed with 40 not final
    // and no stop gives "Done; 40 still rate limited".
    for (const QString &q : std::as_const(listed)) {
        const QString key = BatchOutput::queryKey(q);
        if (model->isFinal(key))
            ++finals;
        else
            ++rateLimited;
    }
    if (listed.isEmpty())
        message = tr("The list holds no queries (blank lines and lines starting with # are skipped)");
    else if (stopped)
        message = tr("Stopped: %1 of %2 queries without a final outcome").arg(rateLimited).arg(listed.size());
    else if (finals < listed.size())
        message = tr("Done; %n still rate limited", nullptr, int(listed.size()) - finals);
    else
        message = tr("Done");
    Q_UNUSED(p);
    // An empty list would read "0/1 done".
    progressBar->setFormat(listed.isEmpty() ? tr("no queries") : tr("%v/%m done"));
    // At the end the bar shows the model's rows, one per query that has a result, out of the list
    // size, with a range of at least 1.
    progressBar->setRange(0, std::max<int>(1, int(listed.size())));
    progressBar->setValue(int(model->rowCount()));
    statusLabel->setText(message);
    updateControls();
    Q_EMIT runEnded();
}

// Stops the scheduler and lets a thread of its own join its workers.
void BatchWindow::retireScheduler()
{
    // Clearing the target under the mutex lets a callback already holding the lock finish its
    // post. Any later callback then finds no target.
    if (mailbox) {
        std::lock_guard<std::mutex> lock(mailbox->mutex);
        mailbox->target = nullptr;
    }
    mailbox.reset();
    preparing = false;
    if (!scheduler)
        return;
    scheduler->stop();
    // The GUI thread gives up its reference here, so the destruction, which joins the workers,
    // runs in the joiner thread instead of the event loop.
    QThread *joiner = QThread::create([s = std::move(scheduler)]() mutable { s.reset(); });
    scheduler.reset();
    joiner->start();
    retireThread(joiner);
}

void BatchWindow::showProgress()
{
    // done is clamped to the list size. The status text is written only while a run exists, so the
    // message set by endRun stays on screen.
    const int total = int(listed.size());
    int done = doneBefore;
    if (scheduler) {
        const BatchScheduler::Progress p = scheduler->progress();
        done += p.done;
        hostsWaiting = p.hostsWaiting;
    }
    progressBar->setRange(0, std::max(1, total));
    progressBar->setValue(std::min(done, total));
    if (scheduler)
        statusLabel->setText(tr("%1/%2 done, %n host(s) waiting on their limit", nullptr, hostsWaiting)
                                 .arg(done)
                                 .arg(total));
}

QString BatchWindow::statusText() const
{
    return statusLabel->text();
}

QString BatchWindow::noteText() const
{
    return noteLabel->text();
}

void BatchWindow::updateControls()
{
    const bool running = bool(scheduler);
    startButton->setEnabled(!running && !queriesEdit->document()->isEmpty());
    stopButton->setEnabled(running && !scheduler->stopRequested());
    bool unfinished = false;
    // Resume is enabled only when idle and at least one listed query still lacks a final outcome;
    // the scan stops at the first one found.
    if (!running)
        for (const QString &q : std::as_const(listed))
            if (!model->isFinal(BatchOutput::queryKey(q))) {
                unfinished = true;
                break;
            }
    resumeButton->setEnabled(!running && unfinished);
    openButton->setEnabled(!running);
    queriesEdit->setReadOnly(running);
    exportCsvButton->setEnabled(model->rowCount() > 0);
    exportJsonButton->setEnabled(model->rowCount() > 0);
}

void BatchWindow::openListDialog()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Open List"), QString(),
                                                      tr("Text files (*.txt *.csv *.list);;All files (*)"));
    if (!path.isEmpty())
        openList(path);
}

bool BatchWindow::exportTo(const QString &path, bool csv, QString *error) const
{
    QByteArray bytes;
    if (csv)
        bytes += BatchOutput::csvHeader() + '\n';
    // Writes every model row in list order, whatever the filter or sort in the view. Each row, and
    // the CSV header, ends with '\n'.
    for (const BatchResult *r : model->inListOrder())
        bytes += (csv ? BatchOutput::csvRow(*r) : BatchOutput::jsonLine(*r)) + '\n';
    return writeFileAtomically(path, bytes, error);
}

void BatchWindow::exportCsv()
{
    exportDialog(true);
}

void BatchWindow::exportJson()
{
    exportDialog(false);
}

void BatchWindow::exportDialog(bool csv)
{
    const QString path = SaveDialogs::saveFileName(
        this, csv ? tr("Export CSV") : tr("Export JSON Lines"),
        csv ? QStringLiteral("batch.csv") : QStringLiteral("batch.jsonl"),
        csv ? tr("CSV files (*.csv);;All files (*)") : tr("JSON lines (*.jsonl *.json);;All files (*)"));
    if (path.isEmpty())
        return;
    QString why;
    if (!exportTo(path, csv, &why))
        SaveDialogs::warn(this, tr("Export"), tr("Could not write %1: %2").arg(path, why));
}

void BatchWindow::openRequest(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // The double-clicked index belongs to the proxy and must be mapped to a row of the source
    // model before result() is read.
    const QModelIndex source = proxy->mapToSource(index);
    const QString query = model->result(source.row()).query;
    auto *window = new corvish(0);
    window->show();
    window->requestForm()->ask(query);
}
