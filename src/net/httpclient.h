#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

class QIODevice;
class StopFlag;

// The program's one HTTP client, on libcurl: a request value in, a response
// value out.
//
// libcurl rather than QNetworkAccessManager: Qt's HTTP thread reads a
// response for as long as the socket has data, so a server that streams
// header lines or chunks without pause keeps that thread busy (and its
// buffer growing) past any abort. Here every read happens in the calling
// thread in bounded steps.
//
// Threading contract:
// - Create, use and destroy a client in one thread, the one that calls
//   perform(). No event loop is needed or run.
// - One request at a time; any number in sequence (a kept-alive connection
//   is reused).
// Bounds of every request:
// - the whole request ends after wholeTimeoutMs; with idleTimeoutMs also
//   after that long without a byte from the server (the host name lookup
//   included);
// - the response header is cut off at MaxHeaderBytes or MaxHeaderFields
//   (the request fails and says so);
// - the body is taken as it arrives (decompressed, when gzip was offered)
//   and reading stops at maxBody;
// - the stop flag is looked at every StopFlag::SliceMs.
// Outcome: the status is not judged (a 404 page is an answer) and redirects
// are not followed. TLS uses the system's CA store; a certificate that does
// not verify fails the request. The proxy is net::proxyFor(scheme, host)
// (an HTTP proxy is always asked to CONNECT, so its own failures are told
// from the server's answers); error texts never hold its password.
namespace net {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

struct HttpRequest
{
    QByteArray method = "GET"; // GET or POST
    QByteArray url;            // whole, encoded; http or https
    // Sent as given; a field with an empty value removes libcurl's own
    // (as "Expect" or "Content-Type" with a POST).
    HeaderList headers;
    QByteArray userAgent = "Mozilla/5.0";
    QByteArray body; // of a POST, sent with its length
    int wholeTimeoutMs = 20000;
    int idleTimeoutMs = 0; // 0: only the whole time counts
    qint64 maxBody = -1;   // negative: no limit
    const StopFlag *stop = nullptr;
    // A time limit that ends a request after part of the body came is not a
    // failure; the response says timeLimitReached.
    bool keepPartial = false;
    // Offer gzip (and only gzip, the one coding whose output is bounded here
    // as it is decompressed).
    bool acceptGzip = false;
};

struct HttpResponse
{
    enum class Error {
        None,
        Stopped,
        WholeTimeout,
        IdleTimeout,
        LookupTimeout,
        HostNotFound,
        ConnectionRefused,
        ConnectionClosed,
        HeaderTooLong,
        TooManyHeaderFields,
        NotHttp,     // not an HTTP answer, or a body that does not decode
        Tls,         // handshake or certificate
        Unsupported, // not an http or https address
        ProxyUnreachable, // the proxy itself could not be reached
        ProxyRefused,     // the proxy would not or could not connect to the server
        ProxyAuth,        // the proxy wants other credentials
        Other,
    };

    Error error = Error::None;
    QString errorText; // English, names the host; empty when error is None
    int status = 0;    // 0 when no answer came
    HeaderList headers;
    QByteArray body;         // empty when the body went to a device
    qint64 bodyBytes = 0;    // taken, after decompression
    bool truncated = false;  // cut at maxBody; the rest was not read
    bool compressed = false; // the answer came with a Content-Encoding
    bool timeLimitReached = false; // kept after a time limit (keepPartial)
    bool idleLimitReached = false; // ... and that limit was the silence
    QString host;                  // of the request's URL
    QString proxy;                 // the proxy used, password as ***; empty when direct

    bool ok() const { return error == Error::None; }
    QByteArray header(const QByteArray &name) const;
};

class HttpClient
{
public:
    static constexpr qint64 MaxHeaderBytes = 64 * 1024;
    static constexpr int MaxHeaderFields = 100;

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The body goes to `to` as it arrives when given, else into the
    // response. After a failure either holds what came before it.
    HttpResponse perform(const HttpRequest &request, QIODevice *to = nullptr);

    // Test seam: certificates (PEM) trusted beside the system's, for
    // servers on loopback with a certificate made by the test. Empty: the
    // system's alone. Applies to requests started after the call.
    static void setExtraCaCertificates(const QByteArray &pem);

private:
    HttpResponse transfer(const HttpRequest &request, QIODevice *to);

    void *multi = nullptr; // CURLM: keeps the connections between requests
    void *easy = nullptr;  // CURL
};

} // namespace net
