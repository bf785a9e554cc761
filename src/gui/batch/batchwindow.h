#pragma once

#include <QWidget>

#include <atomic>
#include <memory>
#include <mutex>

#include "engine/batchscheduler.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeView;
class BatchFilterModel;
class BatchResultsModel;
class corvishConfig;

// Many lookups at once: a list pasted or opened, run through a
// BatchScheduler, its results in a table filled as they come. The GUI
// thread only ever takes results that are there (no wait): workers post
// the window an event, and a timer watches progress and the end.
class BatchWindow : public QWidget
{
    Q_OBJECT

public:
    // Caps of a list file (as the front end's) and of one event's take.
    static constexpr qint64 MaxListBytes = 64 * 1024 * 1024;
    static constexpr int MaxTakePerEvent = 250;

    explicit BatchWindow(QWidget *parent = nullptr);
    ~BatchWindow() override;

    // Reads a list file into the queries box; false, with the reason shown
    // in the window, when it cannot be used.
    bool openList(const QString &path);
    void setQueries(const QString &text);
    // Who runs each query of the next start (benchmarks); none: the engine.
    void setRunner(BatchScheduler::Runner runner);
    void setWorkers(int workers);

    bool isRunning() const { return bool(scheduler); }
    // The list read in (comments and duplicates out) by the last Start.
    QStringList queries() const { return listed; }
    BatchResultsModel *results() const { return model; }
    BatchFilterModel *view() const { return proxy; }
    QTreeView *table() const { return tableView; }
    QString statusText() const;
    // What the run said for a person beyond its rows (the routing service
    // could not be asked, or has no bulk mode); empty when nothing.
    QString noteText() const;
    // Writes the rows, in list order, as CSV (with its header) or as JSON
    // lines; false with the reason in *error.
    bool exportTo(const QString &path, bool csv, QString *error) const;

public Q_SLOTS:
    void start();
    void stop();
    void resume();
    void exportCsv();
    void exportJson();

Q_SIGNALS:
    // A run ended: every query has a result, or a stop left it idle.
    void runEnded();

protected:
    void customEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    struct Mailbox
    {
        std::mutex mutex;
        QObject *target = nullptr;
        std::atomic<bool> posted{false};
    };
    // Reading the list and queueing it (a name lookup per query) happen in
    // a thread of their own; the run starts when it posts the queries back.
    void run(const QString &text, const QStringList &queries);
    void prepared(const QStringList &queries, bool whole);
    void takeResults();
    void poll();
    void endRun();
    void retireScheduler();
    void updateControls();
    void showProgress();
    void openListDialog();
    void exportDialog(bool csv);
    void openRequest(const QModelIndex &index);

    QPlainTextEdit *queriesEdit = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *startButton = nullptr;
    QPushButton *stopButton = nullptr;
    QPushButton *resumeButton = nullptr;
    QPushButton *exportCsvButton = nullptr;
    QPushButton *exportJsonButton = nullptr;
    QLineEdit *filterEdit = nullptr;
    QComboBox *outcomeCombo = nullptr;
    QTreeView *tableView = nullptr;
    QProgressBar *progressBar = nullptr;
    QLabel *statusLabel = nullptr;
    QLabel *noteLabel = nullptr;
    QTimer *pollTimer = nullptr;

    BatchResultsModel *model = nullptr;
    BatchFilterModel *proxy = nullptr;
    std::unique_ptr<corvishConfig> config;
    std::shared_ptr<BatchScheduler> scheduler;
    std::shared_ptr<Mailbox> mailbox;
    BatchScheduler::Runner runner;
    int workers = 8;
    QStringList listed;   // the last run's whole list
    int runTotal = 0;     // queries of the current run
    int doneBefore = 0;   // final ones before it
    int hostsWaiting = 0;
    bool stopped = false;
    bool preparing = false;
    QString message;
};
