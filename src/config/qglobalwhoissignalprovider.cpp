/*
 * Each provider joins the one shared object and relays its four signals as its own, so an emit
 * call on any provider reaches the listeners of all of them. Emitting always goes through the
 * shared object, and the thunks re-emit on this side.
 */
#include "qglobalwhoissignalprovider.h"

#include "config/pimplglobalsignalprovider.h"

// No parent: providers are embedded by value, so their owner alone destroys them.
QGlobalWhoisSignalProvider::QGlobalWhoisSignalProvider()
    : QObject(nullptr)
    , shared(pimplGlobalSignalProvider::acquire())
{
    // Automatic connections: direct within one thread, queued across threads.
    connect(shared, &pimplGlobalSignalProvider::serversListChanged,
            this, &QGlobalWhoisSignalProvider::serversListChangedThunk);
    connect(shared, &pimplGlobalSignalProvider::fallbackExclusiveChanged,
            this, &QGlobalWhoisSignalProvider::fallbackExclusiveChangedThunk);
    connect(shared, &pimplGlobalSignalProvider::fallbackHostChanged,
            this, &QGlobalWhoisSignalProvider::fallbackHostChangedThunk);
    connect(shared, &pimplGlobalSignalProvider::colorsWasChanged,
            this, &QGlobalWhoisSignalProvider::colorsWasChangedThunk);
}

QGlobalWhoisSignalProvider::~QGlobalWhoisSignalProvider()
{
    // Disconnect first: the shared object may outlive us by a deleteLater().
    disconnect(shared, nullptr, this, nullptr);
    // Gives back this provider's count; the last release deletes the shared object, at once or
    // later in its own thread.
    pimplGlobalSignalProvider::release(shared);
}

void QGlobalWhoisSignalProvider::emitServersListChanged()
{
    // Emitting on the shared object means this provider hears it too, through its own connection,
    // like every other provider.
    Q_EMIT shared->serversListChanged();
}

void QGlobalWhoisSignalProvider::emitFallbackExclusiveChanged()
{
    Q_EMIT shared->fallbackExclusiveChanged();
}

void QGlobalWhoisSignalProvider::emitFallbackHostChanged()
{
    Q_EMIT shared->fallbackHostChanged();
}

void QGlobalWhoisSignalProvider::emitColorsWasChanged()
{
    Q_EMIT shared->colorsWasChanged();
}

void QGlobalWhoisSignalProvider::serversListChangedThunk()
{
    Q_EMIT serversListChanged();
}

void QGlobalWhoisSignalProvider::fallbackExclusiveChangedThunk()
{
    Q_EMIT fallbackExclusiveChanged();
}

void QGlobalWhoisSignalProvider::fallbackHostChangedThunk()
{
    Q_EMIT fallbackHostChanged();
}

void QGlobalWhoisSignalProvider::colorsWasChangedThunk()
{
    Q_EMIT colorsWasChanged();
}
