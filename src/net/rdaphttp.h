#pragma once

#include <memory>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace net {
class HttpClient;
}
class StopFlag;

// One GET of a whole URL (http or https, any port and path) for RDAP and its
// bootstrap files, a thin user of net::HttpClient, with its own bounds: no
// more than the idle time-out between two signs of life, no more than
// DeadlineFactor idle time-outs in all, the header caps of the client, the
// body (after decompression: gzip alone is offered) cut at maxBytes as it
// arrives, and the stop flag looked at every StopFlag::SliceMs. Redirects
// are not followed: the caller judges them. TLS is libcurl's with the
// system's CA store; a certificate error fails the request.
//
// Threading contract: create, use and destroy in one thread; it needs no
// event loop.
class RdapHttp
{
public:
    static constexpr int DeadlineFactor = 3;

    struct Response {
        enum Outcome { Ok, Failed, Stopped };
        Outcome outcome = Failed;
        int status = 0;          // HTTP status; 0 when no answer came
        QByteArray body;
        bool truncated = false;  // cut at maxBytes; the rest was not read
        bool compressed = false; // came with a Content-Encoding (maxBytes counted decoded)
        QString errorText;       // when Failed
        int errorCode = 0;       // net::HttpResponse::Error when Failed
        bool timedOut = false;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray header(const QByteArray &name) const;
    };

    RdapHttp(const StopFlag *stop, int idleTimeoutMs, qint64 maxBytes);
    ~RdapHttp();
    RdapHttp(const RdapHttp &) = delete;
    RdapHttp &operator=(const RdapHttp &) = delete;

    // limitBytes, when not negative, replaces maxBytes for this request.
    Response get(const QUrl &url, const QByteArray &accept, qint64 limitBytes = -1);

private:
    const StopFlag *stopFlag;
    int idleTimeout;
    qint64 maxBytes;
    std::unique_ptr<net::HttpClient> client;
};
