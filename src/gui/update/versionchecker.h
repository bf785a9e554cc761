#pragma once

#include <QObject>
#include <QString>

#include "core/workerowner.h"
#include "gui/update/versioncheckthread.h"

// Asks the product web site which version is current: one GET of
// "/versioncheck/" on net::HttpClient, redirects 301 and 302 followed, the
// body into a temporary file, its first two lines reported (see
// runVersionCheck()).
//
// Threading: the checker lives in the thread that created it (the GUI
// thread); the request runs in a VersionCheckThread of its own, whose result
// comes back as a value by a queued signal. Nothing here waits for the
// worker. The two signals are delivered from the event loop, never from
// inside checkVersion() or another call into the checker, so a receiver may
// delete the checker.
//
// Each check that runs to its end reports exactly one of VersionChecked and
// VersionCheckError. A checker destroyed while a check runs reports nothing:
// its worker is stopped and retired, and results already on their way are
// dropped.
class VersionChecker : public QObject
{
    Q_OBJECT

public:
    // Redirects followed within one check; one more is a failure.
    static constexpr int MaxRedirects = 5;
    // The whole check, redirects included, ends after this long.
    static constexpr int DefaultWatchdogMs = 20000;
    // Bytes of the body kept in the temporary file; reading stops there.
    static constexpr qint64 MaxBodyBytes = 64 * 1024;

    explicit VersionChecker(QObject *parent = nullptr);
    ~VersionChecker() override;

    // Starts a check of the site's "/versioncheck/". Ignored while a check runs.
    void checkVersion();

    // True when verstr ("major.minor", the line as read) and build name a
    // version newer than this program's. An empty build counts as "0".
    static bool isNewerVersion(const QString &verstr, const QString &build);

    // Watchdog interval of checkers constructed afterwards; 0 restores the
    // default of 20 s. For tests, so a stalled server need not take 20 s.
    static void setDefaultWatchdogInterval(int ms);

Q_SIGNALS:
    void VersionChecked(const QString &verstr, const QString &build);
    // text: why, in English, one sentence without a full stop.
    void VersionCheckError(const QString &text);

private:
    void workerDone(const VersionCheckResult &result);

    const int watchdogMs;
    WorkerOwner<VersionCheckThread> worker;
};
