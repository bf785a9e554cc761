#pragma once

#include <QObject>

// The one shared half of every QGlobalWhoisSignalProvider in the process.
// Created by the first provider, deleted with the last; providers hold a
// count on it, so a provider can always emit through it.
class pimplGlobalSignalProvider : public QObject
{
    Q_OBJECT

public:
    // Joins the shared object, creating it when there is none; the caller
    // then holds one count and must give it back with release().
    static pimplGlobalSignalProvider *acquire();
    static void release(pimplGlobalSignalProvider *shared);

    // The live shared object (null when no provider exists) and its count;
    // for diagnostics and tests.
    static pimplGlobalSignalProvider *instance();
    static int providerCount();

Q_SIGNALS:
    void serversListChanged();
    void fallbackExclusiveChanged();
    void fallbackHostChanged();
    void colorsWasChanged();

private:
    pimplGlobalSignalProvider();
    ~pimplGlobalSignalProvider() override;

    int count = 0;
};
