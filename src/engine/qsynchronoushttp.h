#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>

class QIODevice;
class QNetworkAccessManager;
class QNetworkRequest;
class QTimer;
class StopFlag;

// Blocking HTTP for worker threads: every request runs a local event loop
// until the answer is complete, the request fails or the time-out aborts it.
//
// Threading contract:
// - Create, use and destroy the object in one thread, the one that calls the
//   request operations. That thread needs no running event loop of its own;
//   while a request waits, the thread's other events are processed too.
// - One request at a time; any number of requests in sequence.
// Outcome:
// - A request operation returns true when an answer arrived. The HTTP status
//   is not judged: a 404 or 500 page is an answer like any other, and
//   redirects are not followed (statusCode() and responseHeader() tell the
//   caller about them).
// - On false, error() and errorString() describe the failure. A time-out
//   aborts the request and reports QNetworkReply::OperationCanceledError.
// - The body goes to the target device as it arrives; after a failure the
//   device holds whatever arrived before it.
class QSynchronousHttp : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeout = 20000;

    explicit QSynchronousHttp(const QString &hostName, quint16 port = 80, QObject *parent = nullptr);
    ~QSynchronousHttp() override;
    QSynchronousHttp(const QSynchronousHttp &) = delete;
    QSynchronousHttp &operator=(const QSynchronousHttp &) = delete;

    // Server of the following requests (a redirect may name another one).
    void setHost(const QString &hostName, quint16 port = 80);

    // Whole time a request may take, in milliseconds.
    void setTimeout(int ms);
    int timeout() const;

    // A request looks at this flag every few milliseconds and is aborted
    // when it is set; the operation then fails and wasStopped() is true.
    void setStopFlag(const StopFlag *flag) { stopFlag = flag; }
    bool wasStopped() const { return stopped; }

    // Longest body written to the target device; the rest of a longer answer
    // is not read, and the request still succeeds (see bodyTruncated()).
    // Negative: no limit (the default).
    void setMaxBodySize(qint64 bytes);

    // path may carry a query ("/whois?domain=example.com"); it is sent as
    // given, only characters that cannot appear in a request line are
    // percent-encoded. A null target device discards the body.
    bool syncGet(const QString &path, QIODevice *to);
    // Sends the rest of data (from its current position) with its length and
    // no content type. data must stay open until the call returns.
    bool syncPost(const QString &path, QIODevice *data, QIODevice *to);
    bool syncPost(const QString &path, const QByteArray &data, QIODevice *to);
    // GET with the header fields Host, User-Agent and Connection set to the
    // given values.
    bool syncRequest(const QString &hostValue, const QString &path, const QString &userAgent,
                     QIODevice *to);

    // Of the last request.
    QNetworkReply::NetworkError error() const { return lastError; }
    QString errorString() const { return lastErrorString; }
    // HTTP status of the last answer; 0 when none arrived.
    int statusCode() const { return lastStatus; }
    // Header field of the last answer, name compared without regard to case;
    // empty when absent.
    QByteArray responseHeader(const QByteArray &name) const;
    QList<QPair<QByteArray, QByteArray>> responseHeaders() const { return lastHeaders; }
    // The last body was cut at the limit of setMaxBodySize().
    bool bodyTruncated() const { return truncated; }

private Q_SLOTS:
    void finished();
    void timeExpired();
    void checkStop();

private:
    bool perform(QNetworkRequest &request, const QByteArray &verb, QIODevice *data, QIODevice *to);
    void takeBody();
    QNetworkRequest requestFor(const QString &path) const;

    QString host;
    quint16 hostPort;
    QNetworkAccessManager *manager;
    QTimer *timer;
    QTimer *stopTimer;
    const StopFlag *stopFlag = nullptr;
    bool stopped = false;
    QEventLoop loop;
    QNetworkReply *reply = nullptr;
    QIODevice *target = nullptr;
    bool failed = true;
    bool done = false;
    bool timedOut = false;
    bool truncated = false;
    qint64 maxBody = -1;
    qint64 received = 0;
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
    QString lastErrorString;
    int lastStatus = 0;
    QList<QPair<QByteArray, QByteArray>> lastHeaders;
};
