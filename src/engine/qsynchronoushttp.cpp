/*
 * Performs one blocking HTTP/1.1 request at a time through a libcurl multi handle that drives a
 * single reused easy handle. Each public request operation fills a Request and passes it to
 * perform. perform resets the easy handle, installs the header and body callbacks with a Transfer
 * record, then polls in short slices until libcurl reports completion or the stop flag, the
 * whole-request limit or the idle limit cuts the request. The callbacks stamp Transfer's last
 * activity time, cap header size and field count, and stream the body to the target device up to
 * maxBody. Afterwards perform copies status, headers and truncation into members and maps the
 * outcome to a QNetworkReply error with a readable text.
 */
#include "qsynchronoushttp.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QUrl>

#include <cerrno>
#include <mutex>

#include <curl/curl.h>

#include "core/stopflag.h"

// keepAlive adds a Connection field, an empty userAgent falls back to a fixed default, and body is
// sent only when post is set.
struct QSynchronousHttp::Request
{
    QByteArray url;
    QByteArray hostValue; // empty: libcurl's own Host field
    QByteArray userAgent;
    bool keepAlive = false;
    bool post = false;
    QByteArray body;
};

namespace {

void initCurl()
{
    // Once per process; libcurl's global set-up is not for concurrent calls.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the callbacks of one request share with the waiting loop.
struct Transfer
{
    // A null device discards the body, because takeBody writes only when to is set.
    QIODevice *to = nullptr;
    // Negative means no limit.
    qint64 maxBody = -1;
    qint64 received = 0;
    bool truncated = false;
    qint64 headerBytes = 0;
    int headerFields = 0;
    bool headerTooLong = false;
    bool tooManyFields = false;
    // Set on the blank line that ends a header block; perform uses it to tell an allocation
    // failure during the header from a later one.
    bool headerDone = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    const QElapsedTimer *clock = nullptr;
    // Milliseconds on clock at the last callback; perform's idle check measures silence from here.
    qint64 lastActivity = 0;
};

// One header line at a time, status lines included; returning less than
// the line's size ends the transfer.
size_t takeHeader(char *data, size_t size, size_t count, void *user)
{
    Transfer &t = *static_cast<Transfer *>(user);
    // headerBytes accumulates over every response of the transfer, interim ones included, because
    // the status-line branch does not reset it. Returning 0 makes libcurl end the transfer with an
    // error.
    const size_t n = size * count;
    t.lastActivity = t.clock->elapsed();
    t.headerBytes += qint64(n);
    if (t.headerBytes > QSynchronousHttp::MaxHeaderBytes) {
        t.headerTooLong = true;
        return 0;
    }
    // trimmed() removes the CR LF, so a blank line ending the header becomes empty.
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
        // A new response (after a 100 Continue, say): its fields only.
        t.headers.clear();
        t.headerFields = 0;
        t.headerDone = false;
        return n;
    }
    if (line.isEmpty()) {
        t.headerDone = true;
        return n;
    }
    // The raw first byte is tested because trimming has already removed the leading whitespace.
    if ((data[0] == ' ' || data[0] == '\t') && !t.headers.isEmpty()) {
        t.headers.last().second += ' ' + line; // an old-style continuation line
        return n;
    }
    // Counting comes before the colon test, so lines without a colon also count toward the limit.
    if (++t.headerFields > QSynchronousHttp::MaxHeaderFields) {
        t.tooManyFields = true;
        return 0;
    }
    const qsizetype colon = line.indexOf(':');
    // Lines with no colon, or one at the start, are counted but not stored.
    if (colon > 0)
        t.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

size_t takeBody(char *data, size_t size, size_t count, void *user)
{
    Transfer &t = *static_cast<Transfer *>(user);
    // With maxBody 1000, 900 received and 300 arriving, keep becomes 100, truncated is set and 0
    // is returned, so libcurl stops with a write error that perform accepts as success. Any later
    // call writes nothing.
    const size_t n = size * count;
    t.lastActivity = t.clock->elapsed();
    if (t.truncated)
        return 0;
    qint64 keep = qint64(n);
    if (t.maxBody >= 0 && t.received + keep > t.maxBody) {
        keep = t.maxBody - t.received;
        t.truncated = true;
    }
    if (t.to && keep > 0)
        t.to->write(data, keep);
    t.received += keep;
    return t.truncated ? 0 : n;
}

QString seconds(qint64 ms)
{
    // Six significant digits drop trailing zeros: 20000 gives "20" and 1500 gives "1.5".
    return QString::number(double(ms) / 1000.0, 'g', 6);
}

} // namespace

QSynchronousHttp::QSynchronousHttp(const QString &hostName, quint16 port, QObject *parent)
    : QObject(parent)
    , host(hostName)
    , hostPort(port)
{
    initCurl();
    // Either handle may be null on failure; perform refuses to run with one missing.
    multi = curl_multi_init();
    easy = curl_easy_init();
}

QSynchronousHttp::~QSynchronousHttp()
{
    curl_easy_cleanup(static_cast<CURL *>(easy));
    curl_multi_cleanup(static_cast<CURLM *>(multi));
}

void QSynchronousHttp::setHost(const QString &hostName, quint16 port)
{
    host = hostName;
    hostPort = port;
}

void QSynchronousHttp::setTimeout(int ms)
{
    wholeMs = ms;
}

QByteArray QSynchronousHttp::urlFor(const QString &path) const
{
    const int q = path.indexOf(QLatin1Char('?'));
    QString p = q < 0 ? path : path.left(q);
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));

    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host);
    if (hostPort != 0 && hostPort != 80)
        url.setPort(hostPort);
    // Tolerant: the text goes out as given; only what cannot stand in a
    // request line (spaces, for one) is percent-encoded.
    url.setPath(p, QUrl::TolerantMode);
    if (q >= 0)
        url.setQuery(path.mid(q + 1), QUrl::TolerantMode);
    return url.toEncoded();
}

bool QSynchronousHttp::syncGet(const QString &path, QIODevice *to)
{
    Request r;
    r.url = urlFor(path);
    return perform(r, to);
}

bool QSynchronousHttp::syncPost(const QString &path, QIODevice *data, QIODevice *to)
{
    Request r;
    r.url = urlFor(path);
    r.post = true;
    // The body is read from data's current position; a null device sends an empty body.
    if (data)
        r.body = data->readAll();
    return perform(r, to);
}

bool QSynchronousHttp::syncPost(const QString &path, const QByteArray &data, QIODevice *to)
{
    // Wrapping the bytes in a device lets both overloads share one path.
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return syncPost(path, &buffer, to);
}

bool QSynchronousHttp::syncRequest(const QString &hostValue, const QString &path, const QString &userAgent,
                                   QIODevice *to)
{
    Request r;
    r.url = urlFor(path);
    r.hostValue = hostValue.toUtf8();
    r.userAgent = userAgent.toUtf8();
    r.keepAlive = true;
    return perform(r, to);
}

void QSynchronousHttp::fail(QNetworkReply::NetworkError error, const QString &text)
{
    lastError = error;
    lastErrorString = text;
}

bool QSynchronousHttp::perform(const Request &request, QIODevice *to)
{
    // Every result field is cleared first, so no value from an earlier request survives even an
    // early return.
    lastStatus = 0;
    lastHeaders.clear();
    lastError = QNetworkReply::NoError;
    lastErrorString.clear();
    truncated = false;
    limitReached = false;
    idleReached = false;
    stopped = false;
    if (stopFlag && stopFlag->isSet()) {
        stopped = true;
        fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
        return false;
    }
    CURLM *m = static_cast<CURLM *>(multi);
    CURL *e = static_cast<CURL *>(easy);
    if (!m || !e) {
        fail(QNetworkReply::UnknownNetworkError, tr("Cannot set up an HTTP request"));
        return false;
    }

    QElapsedTimer clock;
    Transfer t;
    t.to = to;
    t.maxBody = maxBody;
    t.clock = &clock;
    // libcurl keeps this pointer into the stack, so it is cleared on the handle before perform
    // returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Reset drops every option of the previous request, POST settings and header list included;
    // after it, redirects are not followed.
    curl_easy_reset(e);
    curl_easy_setopt(e, CURLOPT_URL, request.url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // No signals are used for timeouts, which matters when requests run in worker threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An abandoned host name lookup is left to finish on its own rather
    // than waited for.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // As before with Qt's client: no proxy from the environment.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &takeHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &takeBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_USERAGENT,
                     request.userAgent.isEmpty() ? "Mozilla/5.0" : request.userAgent.constData());
    curl_slist *fields = nullptr;
    if (!request.hostValue.isEmpty())
        fields = curl_slist_append(fields, ("Host: " + request.hostValue).constData());
    if (request.keepAlive)
        fields = curl_slist_append(fields, "Connection: Keep-Alive");
    if (request.post) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // The size is set before the copy, so libcurl copies exactly that many bytes and zero
        // bytes in the body survive.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
        // The body goes as it is: no form content type, no 100 Continue.
        fields = curl_slist_append(fields, "Content-Type:");
        fields = curl_slist_append(fields, "Expect:");
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, fields);

    enum class Cut { None, Whole, Idle, Stop };
    Cut cut = Cut::None;
    CURLcode result = CURLE_OK;
    // lastActivity starts at 0, so the idle time counts from here until the first callback.
    clock.start();
    curl_multi_add_handle(m, e);
    for (;;) {
        int running = 0;
        curl_multi_perform(m, &running);
        bool ended = false;
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m, &left)) {
            // Only this request's easy handle is ever added, but the queue is drained fully on
            // every pass.
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                ended = true;
            }
        }
        // Completion is checked before the stop flag and the limits, so a transfer that ended
        // during this pass keeps its result.
        if (ended)
            break;
        if (stopFlag && stopFlag->isSet()) {
            cut = Cut::Stop;
            break;
        }
        const qint64 now = clock.elapsed();
        if (now >= wholeMs) {
            cut = Cut::Whole;
            break;
        }
        if (idleMs > 0 && now - t.lastActivity >= idleMs) {
            cut = Cut::Idle;
            break;
        }
        // The wait is the shortest of one slice, the time left overall and the idle time left.
        // With wholeMs 20000, now 19990, idleMs 5000 and last activity at 17000, it is at most 10
        // ms.
        qint64 wait = qMin<qint64>(StopFlag::SliceMs, wholeMs - now);
        if (idleMs > 0)
            wait = qMin<qint64>(wait, idleMs - (now - t.lastActivity));
        // The wait is at least 1 ms, so a value that reached zero between checks still waits
        // rather than spins.
        curl_multi_poll(m, nullptr, 0, int(qMax<qint64>(wait, 1)), nullptr);
    }
    long status = 0;
    // Status, lookup time and OS error are read while the handle is still attached, before it is
    // removed.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t lookupDone = 0;
    // Zero means the host name lookup never completed, which the time-out message below blames.
    curl_easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &lookupDone);
    long osError = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &osError);
    // Removing a handle in the middle of a response closes its connection.
    curl_multi_remove_handle(m, e);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    // The list is freed only after the handle stops pointing at it.
    curl_slist_free_all(fields);

    lastStatus = int(status);
    lastHeaders = t.headers;
    truncated = t.truncated;
    const QString detail = QString::fromUtf8(errorBuffer).trimmed();

    switch (cut) {
    case Cut::Stop:
        stopped = true;
        fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
        return false;
    case Cut::Whole:
    case Cut::Idle: {
        // With keepPartial set, a cut after a status line and some body counts as success.
        // limitReached marks it, and idleReached says which limit ended it.
        if (keepPartial && lastStatus != 0 && t.received > 0) {
            limitReached = true;
            idleReached = cut == Cut::Idle;
            return true;
        }
        const qint64 limit = cut == Cut::Whole ? wholeMs : idleMs;
        // A literal address needs no lookup, so a zero lookup time must not be blamed on the name.
        const bool literal = !QHostAddress(host).isNull();
        if (lookupDone == 0 && !literal)
            fail(QNetworkReply::OperationCanceledError,
                 tr("Host name lookup of %1 timed out after %2 s").arg(host, seconds(limit)));
        else if (cut == Cut::Idle)
            fail(QNetworkReply::OperationCanceledError, tr("No answer from %1 for %2 s").arg(host, seconds(limit)));
        else
            fail(QNetworkReply::OperationCanceledError,
                 tr("No complete answer from %1 within %2 s").arg(host, seconds(limit)));
        return false;
    }
    case Cut::None:
        break;
    }

    // An allocation failure before the header ended is reported as an overlong header.
    if (t.headerTooLong || (result == CURLE_OUT_OF_MEMORY && !t.headerDone)) {
        fail(QNetworkReply::ProtocolFailure,
             tr("The response header from %1 is longer than %2 KiB").arg(host).arg(MaxHeaderBytes / 1024));
        return false;
    }
    if (t.tooManyFields) {
        fail(QNetworkReply::ProtocolFailure,
             tr("The response header from %1 has more than %2 fields").arg(host).arg(MaxHeaderFields));
        return false;
    }
    // A write error caused by the body limit is the intended stop, not a failure.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.truncated))
        return true;

    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        fail(QNetworkReply::HostNotFoundError, tr("Host %1 not found").arg(host));
        break;
    case CURLE_COULDNT_CONNECT:
        // The OS error tells a refused connection apart from other connect failures, whose libcurl
        // text is passed on.
        if (osError == ECONNREFUSED)
            fail(QNetworkReply::ConnectionRefusedError, tr("Connection refused"));
        else
            fail(QNetworkReply::UnknownNetworkError, detail);
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        fail(QNetworkReply::RemoteHostClosedError, tr("Connection closed"));
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        fail(QNetworkReply::ProtocolFailure, detail.isEmpty() ? tr("Not an HTTP answer") : detail);
        break;
    default:
        fail(QNetworkReply::UnknownNetworkError,
             detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(result)) : detail);
        break;
    }
    return false;
}

QByteArray QSynchronousHttp::responseHeader(const QByteArray &name) const
{
    // With duplicate fields, the first one received wins.
    for (const auto &field : lastHeaders) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}
