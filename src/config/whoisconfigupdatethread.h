#pragma once

#include <QObject>

#include "config/serverslistdownload.h"

class pimplWhoIsConfigUpdateThread;

// A handle on the process's servers list download worker: embed one (by value,
// no parent) to start downloads and to hear when each attempt has ended.
// Holders: start-up (a download at every start), the progress dialog, the
// preferences dialog and every request thread.
//
// Threading contract: create, use and destroy it in the GUI thread. finished()
// is emitted there, on every WhoIsConfigUpdateThread of the process, after
// each download attempt, successful or not; lastResult() then tells how the
// attempt ended. The first object creates the worker; the last one destroys
// it, which waits for a running download only for a bounded time
// (pimplWhoIsConfigUpdateThread::quitGrace()), then aborts it.
class WhoIsConfigUpdateThread : public QObject
{
    Q_OBJECT

public:
    WhoIsConfigUpdateThread();
    ~WhoIsConfigUpdateThread() override;
    WhoIsConfigUpdateThread(const WhoIsConfigUpdateThread &) = delete;
    WhoIsConfigUpdateThread &operator=(const WhoIsConfigUpdateThread &) = delete;

    // Starts a download, or lets the running one answer this call too.
    void startUpdate();

    // How the last attempt this object heard of ended (NotRun before any).
    ServersListUpdateResult lastResult() const { return last; }

Q_SIGNALS:
    void finished();

private Q_SLOTS:
    void finishedThunk(const ServersListUpdateResult &result);

private:
    pimplWhoIsConfigUpdateThread *worker;
    ServersListUpdateResult last;
};
