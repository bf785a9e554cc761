#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryFile;
class QTimer;

// Asks the product web site which version is current: one GET of
// "/versioncheck/", redirects 301 and 302 followed by hand, the body into a
// temporary file, its first two lines reported.
//
// Threading: lives in the thread that created it (the GUI thread) and works
// inside that thread's event loop; nothing here blocks. The two signals are
// delivered from the event loop, never from inside checkVersion() or another
// call into the checker, so a receiver may delete the checker.
//
// Each check that runs to its end reports exactly one of VersionChecked and
// VersionCheckError. A checker destroyed while a check runs reports nothing:
// the request is abandoned and signals already on their way are dropped.
class VersionChecker : public QObject
{
    Q_OBJECT

public:
    // Redirects followed within one check; one more is a failure.
    static constexpr int MaxRedirects = 5;
    static constexpr int DefaultWatchdogMs = 20000;
    // Bytes of the body kept in the temporary file; the rest is read and dropped.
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
    void VersionCheckError();

private Q_SLOTS:
    void httpRequestFinished();
    void readResponseHeader();
    void timeExpired();

private:
    void startRequest();
    void abortLater();
    void writeBody();
    void discardReply();
    void finishWithError();

    QString url;
    QNetworkAccessManager *client = nullptr;
    QTimer *timer = nullptr;
    std::unique_ptr<QTemporaryFile> responseFile;
    QPointer<QNetworkReply> reply;
    bool aborted = false;
    QString verstr;
    QString build;
    bool redirected = false;
    bool done = false;
    bool running = false;
    int redirects = 0;
    qint64 bodyBytes = 0;
};
