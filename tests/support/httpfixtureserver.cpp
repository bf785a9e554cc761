/*
 * Serves scripted HTTP/1.1 answers on loopback for tests. HttpFixtureWorker reads each
 * connection's bytes, cuts complete requests off the front with parseRequest, records each one in
 * the owning HttpFixtureServer and writes back the Response registered for its target. A response
 * is looked up by exact target, then by the path without its query, then falls back to a default
 * 404 page. One mutex guards the response map, the request log and the connection count, since the
 * worker writes them while the test reads them. A response can also stall, drop the connection, be
 * delayed or close the connection after it is sent.
 */
#include "httpfixtureserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QMutexLocker>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// Reason phrase for the status line; statuses not listed get the word Status, and a Response may
// supply its own reason instead.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Statuses that carry no body: 1xx, 204 and 304. send() leaves out both the body and
// Content-Length for them.
bool bodyless(int status)
{
    return (status >= 100 && status < 200) || status == 204 || status == 304;
}

// Outcome of reading one request from the front of a buffer.
enum class Parse { Incomplete, Done, Bad };

// Parses one request from the start of buffer and removes it, leaving any pipelined bytes behind.
// Incomplete leaves buffer untouched so more data can be appended; Bad makes the caller answer 400
// and close. Bare LF line ends are accepted as well as CRLF.
Parse parseRequest(QByteArray &buffer, HttpFixtureServer::Request &out)
{
    int headerEnd = buffer.indexOf("\r\n\r\n");
    int sepLen = 4;
    if (headerEnd < 0) {
        headerEnd = buffer.indexOf("\n\n");
        sepLen = 2;
    }
    // With no header end yet, waits for more bytes, but more than 1 MiB without one counts as Bad
    // rather than being buffered without limit.
    if (headerEnd < 0)
        return buffer.size() > 1024 * 1024 ? Parse::Bad : Parse::Incomplete;

    // Split on LF; the trimmed() calls below drop each line's CR.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    // Parts are split on single spaces: a double space gives an empty field and four parts, which
    // is Bad.
    if (requestLine.size() != 3)
        return Parse::Bad;
    HttpFixtureServer::Request req;
    req.method = requestLine.at(0);
    req.target = requestLine.at(1);
    req.version = requestLine.at(2);
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const int colon = line.indexOf(':');
        // A line without a colon, or with nothing before it, makes the request Bad.
        if (colon <= 0)
            return Parse::Bad;
        req.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    qsizetype pos = headerEnd + sepLen;
    // Chunked takes precedence over Content-Length; with neither, the body is empty.
    if (req.header("Transfer-Encoding").toLower().contains("chunked")) {
        for (;;) {
            const qsizetype eol = buffer.indexOf("\r\n", pos);
            if (eol < 0)
                return Parse::Incomplete;
            bool ok = false;
            // The chunk size is hex before any ';' extension: "1a" gives 26 bytes.
            const qint64 size = buffer.mid(pos, eol - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return Parse::Bad;
            pos = eol + 2;
            // A zero-size chunk ends the body; its trailer lines are skipped up to the empty line,
            // not stored.
            if (size == 0) {
                // Trailer fields up to an empty line.
                for (;;) {
                    const qsizetype end = buffer.indexOf("\r\n", pos);
                    if (end < 0)
                        return Parse::Incomplete;
                    const bool empty = end == pos;
                    pos = end + 2;
                    if (empty)
                        break;
                }
                break;
            }
            // Waits for the chunk data plus the two bytes after it, which are taken as its CRLF.
            if (buffer.size() < pos + size + 2)
                return Parse::Incomplete;
            req.body += buffer.mid(pos, size);
            pos += size + 2;
        }
    } else if (req.hasHeader("Content-Length")) {
        bool ok = false;
        const qint64 length = req.header("Content-Length").toLongLong(&ok);
        if (!ok || length < 0)
            return Parse::Bad;
        // Waits until the whole declared body has arrived.
        if (buffer.size() < pos + length)
            return Parse::Incomplete;
        req.body = buffer.mid(pos, length);
        pos += length;
    }
    // The parsed bytes are dropped only here, so an Incomplete result never loses data.
    buffer.remove(0, pos);
    out = req;
    return Parse::Done;
}
} // namespace

// Each socket's leftover bytes and its stalled and busy flags are kept as dynamic properties on
// the socket itself, so no map from socket to state is needed.
class HttpFixtureWorker : public LoopbackWorker
{
public:
    explicit HttpFixtureWorker(HttpFixtureServer *owner)
        : owner(owner)
    {
    }

protected:
    void connection(QTcpSocket *socket) override
    {
        // Counted on accept, before any request is read; connections() reports the count.
        owner->countConnection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
    }

private:
    // Answers the requests waiting in the socket's buffer, one after another;
    // a delayed answer holds back the ones behind it.
    void serve(QTcpSocket *socket)
    {
        // Joins bytes left from earlier reads with the new ones, since a request may arrive in
        // pieces.
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        // A stalled socket is never answered again, and a busy one waits for its delayed answer;
        // either way the new bytes are only stored.
        if (socket->property("stalled").toBool() || socket->property("busy").toBool()) {
            socket->setProperty("buffer", buffer);
            return;
        }
        for (;;) {
            HttpFixtureServer::Request req;
            const Parse result = parseRequest(buffer, req);
            if (result == Parse::Incomplete)
                break;
            if (result == Parse::Bad) {
                socket->write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
                return;
            }
            // Every complete request is recorded, including one that then stalls or drops.
            owner->record(req);
            const HttpFixtureServer::Response resp = owner->responseFor(req.target);
            // No answer is written and the connection stays open; later requests on it just pile
            // up in the buffer.
            if (resp.stall) {
                socket->setProperty("stalled", true);
                break;
            }
            if (resp.dropConnection) {
                socket->abort();
                return;
            }
            // Closes after this answer when the response asks for it, when the response has no
            // Content-Length (so the close marks the end of the body), or when the client sent
            // Connection: close.
            const bool closeAfter = resp.close || resp.withoutLength
                                    || req.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
            // Marks the socket busy and stores the rest of the buffer; after delayMs the answer is
            // sent and, if the connection stays open, serve() runs again for the queued bytes. If
            // the socket is deleted meanwhile, the guard makes the timer do nothing.
            if (resp.delayMs > 0) {
                socket->setProperty("busy", true);
                socket->setProperty("buffer", buffer);
                QPointer<QTcpSocket> guard(socket);
                QTimer::singleShot(resp.delayMs, this, [this, guard, req, resp, closeAfter] {
                    if (!guard)
                        return;
                    guard->setProperty("busy", false);
                    if (send(guard, req, resp, closeAfter) && guard)
                        serve(guard);
                });
                return;
            }
            // Stops when the answer closed the connection; anything pipelined behind it goes
            // unanswered.
            if (!send(socket, req, resp, closeAfter))
                return;
        }
        // Keeps a partial request for the next readyRead.
        socket->setProperty("buffer", buffer);
    }

    // False when the connection was closed after the answer.
    bool send(QTcpSocket *socket, const HttpFixtureServer::Request &req,
              const HttpFixtureServer::Response &resp, bool closeAfter)
    {
        // Nothing is written to a socket that is no longer connected, for example one the client
        // closed during a delay; the caller then stops serving it.
        if (socket->state() != QAbstractSocket::ConnectedState)
            return false;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(resp.status) + ' '
                         + (resp.reason.isEmpty() ? reasonPhrase(resp.status) : resp.reason) + "\r\n";
        for (const auto &field : resp.headers)
            out += field.first + ": " + field.second + "\r\n";
        const bool noBody = bodyless(resp.status);
        // Content-Length comes from the body size, except for a response meant to end by close and
        // for bodyless statuses.
        if (!resp.withoutLength && !noBody)
            out += "Content-Length: " + QByteArray::number(resp.body.size()) + "\r\n";
        if (closeAfter)
            out += "Connection: close\r\n";
        out += "\r\n";
        // HEAD gets the headers, including the body's Content-Length, but no body.
        if (req.method != "HEAD" && !noBody)
            out += resp.body;
        socket->write(out);
        if (closeAfter) {
            // disconnectFromHost() lets the written bytes drain before the socket closes.
            socket->disconnectFromHost();
            return false;
        }
        return true;
    }

    HttpFixtureServer *owner;
};

QByteArray HttpFixtureServer::Request::path() const
{
    const int q = target.indexOf('?');
    return q < 0 ? target : target.left(q);
}

QByteArray HttpFixtureServer::Request::query() const
{
    const int q = target.indexOf('?');
    return q < 0 ? QByteArray() : target.mid(q + 1);
}

// Case-insensitive; returns the first match, or an empty array when the header is absent, which
// hasHeader() tells apart from an empty value.
QByteArray HttpFixtureServer::Request::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

bool HttpFixtureServer::Request::hasHeader(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HttpFixtureServer::Response HttpFixtureServer::Response::page(const QByteArray &body, int status,
                                                              const QByteArray &contentType)
{
    Response r;
    r.status = status;
    r.body = body;
    // Content-Type is added only when contentType is not empty.
    if (!contentType.isEmpty())
        r.headers.append(qMakePair(QByteArray("Content-Type"), contentType));
    return r;
}

HttpFixtureServer::Response HttpFixtureServer::Response::redirect(int status, const QByteArray &location)
{
    Response r;
    r.status = status;
    r.headers.append(qMakePair(QByteArray("Location"), location));
    r.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html")));
    // The body is an HTML link to the same location, sent with a Content-Length like any page.
    r.body = "<html><body>Moved to <a href=\"" + location + "\">here</a></body></html>";
    return r;
}

// stalled() and dropped() set only their flag; serve() acts on it before the status or body is
// used.
HttpFixtureServer::Response HttpFixtureServer::Response::stalled()
{
    Response r;
    r.stall = true;
    return r;
}

HttpFixtureServer::Response HttpFixtureServer::Response::dropped()
{
    Response r;
    r.dropConnection = true;
    return r;
}

HttpFixtureServer::HttpFixtureServer()
{
    // Targets with no registered response get this 404 page unless setDefaultResponse replaces it.
    defaultResponse = Response::page("<html><body>Not Found</body></html>", 404);
}

HttpFixtureServer::~HttpFixtureServer()
{
    // The worker keeps a plain pointer to this server, so stop() runs before the server's members
    // are destroyed.
    stop();
}

bool HttpFixtureServer::start()
{
    return startWorker(new HttpFixtureWorker(this));
}

QString HttpFixtureServer::url(const QString &target) const
{
    // An empty target gives the base URL with no trailing slash, which the tests use as the site
    // address.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(target);
}

void HttpFixtureServer::setResponse(const QByteArray &target, const Response &response)
{
    QMutexLocker lock(&mutex);
    // Replaces any earlier response for the same target; requests parsed afterwards get the new
    // one.
    responses.insert(target, response);
}

void HttpFixtureServer::setDefaultResponse(const Response &response)
{
    QMutexLocker lock(&mutex);
    defaultResponse = response;
}

QList<HttpFixtureServer::Request> HttpFixtureServer::requests() const
{
    QMutexLocker lock(&mutex);
    // Returns a copy, so the caller can iterate over it while the worker keeps recording.
    return received;
}

int HttpFixtureServer::requestCount() const
{
    QMutexLocker lock(&mutex);
    return int(received.size());
}

int HttpFixtureServer::connections() const
{
    QMutexLocker lock(&mutex);
    return connectionCount;
}

// Polls, since requests are recorded by the worker; processEvents keeps a client in this thread
// running, or it could never send its request. Returns false once timeoutMs has passed.
bool HttpFixtureServer::waitForRequests(int n, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    while (requestCount() < n) {
        if (deadline.hasExpired())
            return false;
        // Lets a client in the calling thread go on meanwhile.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// Exact target first, then the path without its query, so /a?x=1 falls back to /a; otherwise the
// default response.
HttpFixtureServer::Response HttpFixtureServer::responseFor(const QByteArray &target) const
{
    QMutexLocker lock(&mutex);
    auto it = responses.constFind(target);
    if (it != responses.constEnd())
        return *it;
    const int q = target.indexOf('?');
    if (q >= 0) {
        it = responses.constFind(target.left(q));
        if (it != responses.constEnd())
            return *it;
    }
    return defaultResponse;
}

void HttpFixtureServer::record(const Request &request)
{
    QMutexLocker lock(&mutex);
    received.append(request);
}

void HttpFixtureServer::countConnection()
{
    QMutexLocker lock(&mutex);
    ++connectionCount;
}
