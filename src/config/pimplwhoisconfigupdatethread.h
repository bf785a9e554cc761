#pragma once

#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include "config/qglobalwhoissignalprovider.h"
#include "config/serverslistdownload.h"
#include "core/stopflag.h"

class WhoIsConfigUpdateThread;

// The one servers list download worker of the process, shared by every
// WhoIsConfigUpdateThread (which is how everyone reaches it): created by the
// first of them, destroyed with the last.
//
// Threading contract:
// - The GUI thread creates and destroys the object and calls startUpdate()
//   (through WhoIsConfigUpdateThread). The notifier count is touched only
//   there.
// - run() downloads in the worker thread through a ServersListDownload. After
//   every attempt it emits serversListChanged() through the hub and
//   updateFinished(result); both reach the GUI thread queued, after the file
//   has been written. Then it sleeps on the wait condition until
//   startUpdate() or the destructor wakes it.
// - startUpdate() while a download runs starts no second one: the running
//   download's notifications answer both callers.
// - The mutex is held from the worker's check of stopRequested through its
//   notifications to its wait, so no wake-up or stop falls in between.
// - Stopping (destructor, or the end of the application): the worker is told
//   to stop and given quitGrace() ms to end a running download by itself;
//   after that its stop flag aborts the download within StopFlag::SliceMs.
//   A stopped download writes nothing and notifies no one.
class pimplWhoIsConfigUpdateThread : public QThread
{
    Q_OBJECT

public:
    // The live worker, null when none exists.
    static pimplWhoIsConfigUpdateThread *instance();

    // Seams (tests): the time limit of one download (default: the HTTP
    // client's 20000 ms) and how long stopping waits for a running download
    // before aborting it (default 3000 ms).
    static void setTimeLimit(int ms);
    static int timeLimit();
    static void setQuitGrace(int ms);
    static int quitGrace();

    void startUpdate();
    // Ends the thread as the destructor does; the object stays usable for
    // a later startUpdate(). Returns at once when the thread is not running.
    void stopAndWait();

Q_SIGNALS:
    void updateFinished(const ServersListUpdateResult &result);

protected:
    void run() override;

private:
    friend class WhoIsConfigUpdateThread;
    pimplWhoIsConfigUpdateThread();
    ~pimplWhoIsConfigUpdateThread() override;

    QGlobalWhoisSignalProvider hub;
    QMutex mutex;
    QWaitCondition wakeCondition;
    bool stopRequested = false; // guarded by mutex
    bool waiting = false;         // the worker sleeps between downloads; guarded by mutex
    bool updateRequested = false; // startUpdate() woke it; guarded by mutex
    StopFlag stopFlag;          // aborts a running download
    int count = 0;              // WhoIsConfigUpdateThread objects alive (GUI thread)
};
