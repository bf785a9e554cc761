#include "threadretirement.h"

#include <algorithm>

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QVector>

namespace {
QMutex mutex;
QVector<QPointer<QThread>> retired; // guarded by mutex
bool postRoutineAdded = false;     // guarded by mutex

// Whoever forgets to call finishRetiredThreads() still gets it when the
// application object goes away, before the libraries the threads use.
void finishAtExit()
{
    finishRetiredThreads();
}
}

void retireThread(QThread *thread)
{
    if (!thread)
        return;
    thread->setParent(nullptr);
    if (thread->isFinished() || !thread->isRunning()) {
        delete thread;
        return;
    }
    {
        QMutexLocker lock(&mutex);
        retired.erase(std::remove_if(retired.begin(), retired.end(), [](const QPointer<QThread> &p) { return p.isNull(); }),
                      retired.end());
        retired.append(thread);
        if (!postRoutineAdded) {
            postRoutineAdded = true;
            qAddPostRoutine(finishAtExit);
        }
    }
    // Queued to the owner's thread, so the object is deleted after run() has
    // returned and QThread has finished with it.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater, Qt::QueuedConnection);
    // It may have finished before the connection was made.
    if (thread->isFinished())
        thread->deleteLater();
}

int finishRetiredThreads()
{
    QVector<QPointer<QThread>> pending;
    {
        QMutexLocker lock(&mutex);
        pending.swap(retired);
    }
    int running = 0;
    for (const QPointer<QThread> &t : pending) {
        if (!t)
            continue;
        if (t->isRunning())
            ++running;
        t->wait();
        delete t.data();
    }
    return running;
}
