#pragma once

#include <QMetaType>
#include <QString>
#include <QThread>
#include <QUrl>

#include "core/stopflag.h"

// What one version check found: the first two lines of the site's answer,
// or why there is none.
struct VersionCheckResult
{
    bool ok = false;
    QString verstr;    // first line, as read (line end included)
    QString build;     // second line, as read
    QString errorText; // English, one sentence without a full stop; empty when ok
};
Q_DECLARE_METATYPE(VersionCheckResult)

// The version check itself, synchronous, on net::HttpClient: one GET of url,
// 301 and 302 followed (at most maxRedirects, a relative Location taken
// relative to the address just asked, http and https only), the body (up to
// maxBody bytes) into a temporary file and its first two lines read back.
// Any other status, and a redirect past the limit, is a failure. The whole
// check, redirects included, ends after timeLimitMs; stop ends it within
// StopFlag::SliceMs.
VersionCheckResult runVersionCheck(const QUrl &url, int timeLimitMs, int maxRedirects, qint64 maxBody,
                                   const StopFlag *stop);

// Runs one check off the GUI thread and hands its result over in checked(),
// emitted from the worker thread (queued to a receiver in another thread).
// Owned through a WorkerOwner: stop() returns at once, and a stopped check
// emits nothing.
class VersionCheckThread : public QThread
{
    Q_OBJECT

public:
    VersionCheckThread(const QUrl &url, int timeLimitMs, int maxRedirects, qint64 maxBody);
    // A running check is stopped and waited for (a slice at most); owners
    // retire the thread instead.
    ~VersionCheckThread() override;

    void stop() { stopFlag.request(); }

Q_SIGNALS:
    void checked(const VersionCheckResult &result);

protected:
    void run() override;

private:
    const QUrl url;
    const int timeLimitMs;
    const int maxRedirects;
    const qint64 maxBody;
    StopFlag stopFlag;
};
