#pragma once

#include <QObject>

class pimplGlobalSignalProvider;

// Process-wide change notifications. Embed one (by value, no parent) and
// connect to its signals; an emit...() call on any provider in the process
// makes every provider emit the signal.
//
// Threads: an emission made in the thread a provider lives in reaches its
// listeners at once, before emit...() returns; from any other thread (the
// servers list download, for one) it arrives queued in the provider's
// thread. Providers may be created and destroyed in any thread; listeners of
// a provider that lives in a worker thread need that thread's event loop.
class QGlobalWhoisSignalProvider : public QObject
{
    Q_OBJECT

public:
    QGlobalWhoisSignalProvider();
    ~QGlobalWhoisSignalProvider() override;
    QGlobalWhoisSignalProvider(const QGlobalWhoisSignalProvider &) = delete;
    QGlobalWhoisSignalProvider &operator=(const QGlobalWhoisSignalProvider &) = delete;

    void emitServersListChanged();
    void emitFallbackExclusiveChanged();
    void emitFallbackHostChanged();
    void emitColorsWasChanged();

Q_SIGNALS:
    void serversListChanged();
    void fallbackExclusiveChanged();
    void fallbackHostChanged();
    void colorsWasChanged();

private Q_SLOTS:
    void serversListChangedThunk();
    void fallbackExclusiveChangedThunk();
    void fallbackHostChangedThunk();
    void colorsWasChangedThunk();

private:
    pimplGlobalSignalProvider *shared;
};
