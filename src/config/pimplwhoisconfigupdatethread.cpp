#include "pimplwhoisconfigupdatethread.h"

#include <atomic>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutexLocker>

#include "config/serverslistfile.h"
#include "net/qsynchronoushttp.h"

namespace {
pimplWhoIsConfigUpdateThread *sharedWorker = nullptr; // GUI thread only
std::atomic<int> timeLimitMs{QSynchronousHttp::DefaultTimeout};
std::atomic<int> quitGraceMs{3000};
bool postRoutineAdded = false;

// A window left open at Exit keeps its notifier, so the worker may outlive
// the event loop; it must not run on while the application object goes.
void stopAtExit()
{
    if (sharedWorker)
        sharedWorker->stopAndWait();
}
} // namespace

pimplWhoIsConfigUpdateThread *pimplWhoIsConfigUpdateThread::instance()
{
    return sharedWorker;
}

void pimplWhoIsConfigUpdateThread::setTimeLimit(int ms)
{
    timeLimitMs = ms;
}

int pimplWhoIsConfigUpdateThread::timeLimit()
{
    return timeLimitMs;
}

void pimplWhoIsConfigUpdateThread::setQuitGrace(int ms)
{
    quitGraceMs = ms;
}

int pimplWhoIsConfigUpdateThread::quitGrace()
{
    return quitGraceMs;
}

pimplWhoIsConfigUpdateThread::pimplWhoIsConfigUpdateThread()
{
    qRegisterMetaType<ServersListUpdateResult>();
    sharedWorker = this;
    if (!postRoutineAdded && QCoreApplication::instance()) {
        postRoutineAdded = true;
        qAddPostRoutine(stopAtExit);
    }
}

pimplWhoIsConfigUpdateThread::~pimplWhoIsConfigUpdateThread()
{
    stopAndWait();
    if (sharedWorker == this)
        sharedWorker = nullptr;
}

void pimplWhoIsConfigUpdateThread::startUpdate()
{
    QMutexLocker lock(&mutex);
    if (isRunning()) {
        // Waiting: download again. Downloading (or about to): the running
        // download's notifications answer this call too.
        if (waiting) {
            updateRequested = true;
            wakeCondition.wakeOne();
        }
        return;
    }
    stopRequested = false;
    stopFlag.clear();
    start(QThread::InheritPriority);
}

void pimplWhoIsConfigUpdateThread::stopAndWait()
{
    {
        QMutexLocker lock(&mutex);
        stopRequested = true;
        wakeCondition.wakeAll();
    }
    // A download about to end may still put its list in place; one that
    // hangs is aborted, so stopping never takes long.
    if (!wait(QDeadlineTimer(quitGraceMs.load()))) {
        stopFlag.request();
        wait();
    }
}

void pimplWhoIsConfigUpdateThread::run()
{
    // The HTTP client belongs to this thread: made and dropped here.
    ServersListDownload download(&stopFlag);
    QMutexLocker lock(&mutex);
    while (!stopRequested) {
        lock.unlock();
        download.setTimeout(timeLimitMs);
        const ServersListUpdateResult result = download.run(ServersListFile::prepare());
        lock.relock();
        if (stopRequested)
            break;
        // The receivers live in the GUI thread: both arrive queued, in order.
        hub.emitServersListChanged();
        Q_EMIT updateFinished(result);
        // The flag, not the wake-up, decides: waits may end spuriously.
        updateRequested = false;
        waiting = true;
        while (!updateRequested && !stopRequested)
            wakeCondition.wait(&mutex);
        waiting = false;
    }
}
