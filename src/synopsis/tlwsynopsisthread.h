#pragma once

#include <memory>
#include <optional>

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "core/stopflag.h"
#include "synopsis/synopsistypes.h"

class QEvent;

// Builds the synopsis of one request at a time, off the GUI thread, and
// hands it to a receiver object (the synopsis widget) in posted events.
//
// Threading contract:
// - The GUI thread (the receiver's thread) constructs the object, starts it,
//   and calls startSynopsis() and stop(); run() and every generation
//   step run in the worker thread. routingQuery() is a plain function that
//   any thread may call.
// - Inputs travel by value: startSynopsis() takes a copy of the request and
//   its generation number under the hand-over mutex, asks a running
//   generation to stop and returns at once. It never waits for the worker.
//   A request handed over before the worker took the previous one replaces
//   it.
// - Results travel by value: a generation fills a SynopsisResult of the
//   worker's own and hands it over inside SynopsisReadyEvent (1051);
//   progress texts travel inside SynopsisProgressEvent (1052). Every event
//   carries its generation, and the receiver drops those that are not its
//   current one. The worker never touches the receiver's members.
// - A generation that is stopped posts SynopsisMessageEvent (1050) with its
//   generation and ends: the receiver shows it when it stopped the run
//   itself (stopSynopsis()) and drops it when a newer request replaced the
//   run.
// - Stopping: the stop flag is set by startSynopsis() and stop(), and
//   cleared only by the worker when it takes the next request. The worker
//   looks at it at the check points of a generation, inside every wait of
//   the routing query (within StopFlag::SliceMs) and right before and after
//   every blocking resolver call, which cannot be interrupted. A stopped
//   generation posts only its SynopsisMessageEvent.
// - Posting: events are posted only while the hand-over mutex is held, and
//   only when a receiver is set and (but for the stop message) the stop flag
//   is clear. stop()
//   clears the receiver under that mutex, so once it has returned no event
//   is posted to the receiver and the receiver may be destroyed; events
//   already queued go with it. The GUI thread holds the mutex only to copy
//   a request or clear the receiver, never while the worker blocks.
// - Ending: the receiver holds the object in a WorkerOwner, which calls
//   stop() and retires the thread instead of joining it; the object is
//   deleted once run() has returned, after the current step (at most one
//   resolver call or one routing slice).
class TlwSynopsisThread : public QThread
{
    Q_OBJECT

public:
    // Events go to receiver, which is also the object's QObject parent until
    // its WorkerOwner retires the thread.
    explicit TlwSynopsisThread(QObject *receiver);
    // Only a thread that has finished is deleted (see retireThread); a
    // running one is stopped and waited for.
    ~TlwSynopsisThread() override;

    void startSynopsis(const SynopsisRequest &request, quint64 generation);
    // Stops the running generation without starting another. Returns true
    // when a request had been handed over but not yet taken: it never runs
    // and so posts nothing.
    bool stopSynopsis();
    // Ends the worker for good: no event reaches the receiver once it has
    // returned, and run() ends after its current step. Never waits.
    void stop();

    // One exchange with the routing service: 0 with the reply's lines, -1 no
    // connection, -2 request not sent, -3 no reply (error code and text set
    // on these), -5 stopped through stop.
    static int routingQuery(const QString &host, quint16 port, const QString &request, QString *errorText,
                            int *errorCode, QStringList *lines, const StopFlag *stop = nullptr);

protected:
    void run() override;

private:
    struct Job {
        SynopsisRequest request;
        quint64 generation = 0;
    };

    void generateSynopsis();
    bool emailSynopsis();
    bool serverSynopsis();
    bool dnsSynopsis(const QString &host);
    // Fills the routing values of entry->address.
    bool routingSynopsis(SynopsisAddress *entry);
    bool interceptSynopsis();
    // The first address of a host in the e-mail and servers tables; false
    // when the generation was stopped around the look-up.
    bool addressOf(const QString &host, SynopsisTableRow *row);

    // True when the running generation is to end.
    bool stopRequested() const { return stopFlag.isSet(); }
    void postProgress(const QString &text);
    void post(std::unique_ptr<QEvent> event);
    void postStopped();

    // Guarded by mutex.
    QMutex mutex;
    QWaitCondition wake;
    QObject *receiver;
    std::optional<Job> pending;
    bool quitRequested = false;

    StopFlag stopFlag;

    // The running generation; worker thread only.
    SynopsisRequest input;
    SynopsisResult result;
};
