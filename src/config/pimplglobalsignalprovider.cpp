#include "pimplglobalsignalprovider.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
// Providers are normally made and destroyed in the GUI thread, but a worker
// may own a configuration too; the lock keeps pointer and count consistent.
QMutex sharedLock;
pimplGlobalSignalProvider *sharedObject = nullptr;
}

pimplGlobalSignalProvider::pimplGlobalSignalProvider()
{
    sharedObject = this;
    // Queued deliveries to the shared object itself need a living thread;
    // the application's thread outlives any worker.
    if (QCoreApplication *app = QCoreApplication::instance()) {
        if (app->thread() != QThread::currentThread())
            moveToThread(app->thread());
    }
}

pimplGlobalSignalProvider::~pimplGlobalSignalProvider()
{
    QMutexLocker lock(&sharedLock);
    if (sharedObject == this)
        sharedObject = nullptr;
}

pimplGlobalSignalProvider *pimplGlobalSignalProvider::acquire()
{
    QMutexLocker lock(&sharedLock);
    if (!sharedObject)
        new pimplGlobalSignalProvider; // sets sharedObject
    ++sharedObject->count;
    return sharedObject;
}

void pimplGlobalSignalProvider::release(pimplGlobalSignalProvider *shared)
{
    if (!shared)
        return;
    {
        QMutexLocker lock(&sharedLock);
        if (--shared->count > 0)
            return;
        // A provider made after this point starts a fresh shared object.
        if (sharedObject == shared)
            sharedObject = nullptr;
    }
    if (shared->thread() == QThread::currentThread() || !QCoreApplication::instance())
        delete shared;
    else
        shared->deleteLater();
}

pimplGlobalSignalProvider *pimplGlobalSignalProvider::instance()
{
    QMutexLocker lock(&sharedLock);
    return sharedObject;
}

int pimplGlobalSignalProvider::providerCount()
{
    QMutexLocker lock(&sharedLock);
    return sharedObject ? sharedObject->count : 0;
}
