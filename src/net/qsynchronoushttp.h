#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>

#include <memory>

#include "net/httpclient.h"

class QIODevice;
class StopFlag;

// Blocking HTTP/1.1 (plain http) for worker threads: the gateways' and the
// servers list's client, a thin user of net::HttpClient (see its header for
// the reasons, the threading contract and the bounds of every request).
//
// Threading contract:
// - Create, use and destroy the object in one thread, the one that calls the
//   request operations. No event loop is needed or run.
// - One request at a time; any number of requests in sequence (a kept-alive
//   connection is reused).
// Bounds of every request: setTimeout() for the whole request,
// setIdleTimeout() for the server's silence, the header caps of
// net::HttpClient, setMaxBodySize() as the body arrives, the stop flag every
// StopFlag::SliceMs.
// Outcome:
// - A request operation returns true when an answer arrived. The HTTP status
//   is not judged: a 404 or 500 page is an answer like any other, and
//   redirects are not followed (statusCode() and responseHeader() tell the
//   caller about them).
// - On false, error() and errorString() describe the failure. A time-out or
//   the stop flag reports QNetworkReply::OperationCanceledError.
// - With setKeepPartialAnswer(true), a time limit that ends a request after
//   part of the body came is not a failure: the request returns true and
//   timeLimitReached() is set.
// - After a failure the device holds whatever arrived before it.
class QSynchronousHttp : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultTimeout = 20000;
    static constexpr qint64 MaxHeaderBytes = net::HttpClient::MaxHeaderBytes;
    static constexpr int MaxHeaderFields = net::HttpClient::MaxHeaderFields;

    explicit QSynchronousHttp(const QString &hostName, quint16 port = 80, QObject *parent = nullptr);
    ~QSynchronousHttp() override;
    QSynchronousHttp(const QSynchronousHttp &) = delete;
    QSynchronousHttp &operator=(const QSynchronousHttp &) = delete;

    // Server of the following requests (a redirect may name another one).
    void setHost(const QString &hostName, quint16 port = 80);

    // Whole time a request may take, in milliseconds.
    void setTimeout(int ms);
    int timeout() const { return wholeMs; }
    // Longest silence of the server, in milliseconds; 0 (the default): only
    // the whole time counts.
    void setIdleTimeout(int ms) { idleMs = ms; }
    void setKeepPartialAnswer(bool keep) { keepPartial = keep; }

    // A request looks at this flag every few milliseconds and is aborted
    // when it is set; the operation then fails and wasStopped() is true.
    void setStopFlag(const StopFlag *flag) { stopFlag = flag; }
    bool wasStopped() const { return stopped; }

    // Longest body written to the target device; the rest of a longer answer
    // is not read, and the request still succeeds (see bodyTruncated()).
    // Negative: no limit (the default).
    void setMaxBodySize(qint64 bytes) { maxBody = bytes; }

    // path may carry a query ("/whois?domain=example.com"); it is sent as
    // given, only characters that cannot appear in a request line are
    // percent-encoded. A null target device discards the body.
    bool syncGet(const QString &path, QIODevice *to);
    // Sends the rest of data (from its current position) with its length and
    // no content type.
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
    // The last answer was kept after a time limit ended it (see
    // setKeepPartialAnswer()); idleLimitReached() when it was the silence.
    bool timeLimitReached() const { return limitReached; }
    bool idleLimitReached() const { return idleReached; }

private:
    bool perform(net::HttpRequest request, QIODevice *to);
    QByteArray urlFor(const QString &path) const;
    void fail(QNetworkReply::NetworkError error, const QString &text);

    QString host;
    quint16 hostPort;
    int wholeMs = DefaultTimeout;
    int idleMs = 0;
    bool keepPartial = false;
    const StopFlag *stopFlag = nullptr;
    qint64 maxBody = -1;
    std::unique_ptr<net::HttpClient> client;

    // Of the running or last request.
    bool stopped = false;
    bool truncated = false;
    bool limitReached = false;
    bool idleReached = false;
    QNetworkReply::NetworkError lastError = QNetworkReply::NoError;
    QString lastErrorString;
    int lastStatus = 0;
    QList<QPair<QByteArray, QByteArray>> lastHeaders;
};
