#include "whoisconfigupdatethread.h"

#include "config/pimplwhoisconfigupdatethread.h"

WhoIsConfigUpdateThread::WhoIsConfigUpdateThread()
    : QObject(nullptr)
    , worker(pimplWhoIsConfigUpdateThread::instance())
{
    if (!worker)
        worker = new pimplWhoIsConfigUpdateThread; // sets the process-wide pointer
    ++worker->count;
    // Automatic: the worker emits in its own thread, so this arrives queued.
    connect(worker, &pimplWhoIsConfigUpdateThread::updateFinished, this, &WhoIsConfigUpdateThread::finishedThunk);
}

WhoIsConfigUpdateThread::~WhoIsConfigUpdateThread()
{
    disconnect(worker, nullptr, this, nullptr);
    if (--worker->count <= 0)
        delete worker;
}

void WhoIsConfigUpdateThread::startUpdate()
{
    worker->startUpdate();
}

void WhoIsConfigUpdateThread::finishedThunk(const ServersListUpdateResult &result)
{
    last = result;
    Q_EMIT finished();
}
