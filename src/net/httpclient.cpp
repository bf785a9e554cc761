/*
 * Performs one HTTP request through libcurl, loaded at run time by CurlLibrary, and turns its
 * outcome into an HttpResponse with an error kind and English text. perform() wraps transfer(),
 * adding a proxy hint and removing the proxy password from any error text. transfer() reuses one
 * multi and one easy handle per client, made on first use and reset for each request. Header and
 * body callbacks fill a Transfer record while a poll loop checks the stop flag and the whole and
 * idle limits between slices. The cause is then picked in a fixed order: stop, time-outs, header
 * limits, success, proxy, libcurl's code.
 */
#include "httpclient.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QIODevice>
#include <QUrl>

#include <cerrno>
#include <mutex>

#include "core/runinputs.h"
#include "core/stopflag.h"
#include "net/curllibrary.h"
#include "net/proxy.h"

namespace net {

namespace {

// The test seam's certificates, already joined to the system's bundle.
std::mutex caMutex;
// Empty means libcurl's own default bundle. It is set by setExtraCaCertificates and copied under
// caMutex by each transfer.
QByteArray caBundle;

// Cap on the system bundle read from disk: 8 MiB.
constexpr qint64 MaxCaBundleBytes = 8 * 1024 * 1024;

// Asks a throwaway easy handle which CA file libcurl uses by default, then reads that file. The
// result is empty when there is no path, when it is not a regular file, when it exceeds the cap,
// or when it cannot be opened.
QByteArray systemCaBundle(const CurlLibrary &curl)
{
    CURL *e = curl.easy_init();
    if (!e)
        return QByteArray();
    char *path = nullptr;
    curl.easy_getinfo(e, CURLINFO_CAINFO, &path);
    const QString file = path ? QString::fromLocal8Bit(path) : QString();
    curl.easy_cleanup(e);
    const QFileInfo info(file);
    if (file.isEmpty() || !info.isFile() || info.size() > MaxCaBundleBytes)
        return QByteArray();
    // canonicalFilePath follows symbolic links to the real file.
    QFile f(info.canonicalFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // The read is capped again, as the file may have grown since its size was taken.
    return f.read(MaxCaBundleBytes);
}

// What the callbacks of one request share with the waiting loop.
struct Transfer
{
    QIODevice *to = nullptr;
    QByteArray *body = nullptr;
    // -1 means no cap; takeBody applies the cap only when it is 0 or more.
    qint64 maxBody = -1;
    qint64 received = 0;
    bool truncated = false;
    qint64 headerBytes = 0;
    int headerFields = 0;
    bool headerTooLong = false;
    bool tooManyFields = false;
    // Set by the blank line that ends a header. It lets transfer() tell a failure inside the
    // header from one in the body.
    bool headerDone = false;
    HeaderList headers;
    const QElapsedTimer *clock = nullptr;
    // Milliseconds on clock at the last callback of either kind. The idle limit is measured from
    // it, and from 0 before any callback arrives.
    qint64 lastActivity = 0;
};

// One header line at a time, status lines included; returning less than
// the line's size ends the transfer.
size_t takeHeader(char *data, size_t size, size_t count, void *user)
{
    Transfer &t = *static_cast<Transfer *>(user);
    const size_t n = size * count;
    t.lastActivity = t.clock->elapsed();
    // The count is never reset, so interim responses and their status lines count toward
    // MaxHeaderBytes too.
    t.headerBytes += qint64(n);
    if (t.headerBytes > HttpClient::MaxHeaderBytes) {
        t.headerTooLong = true;
        // Returning 0 makes libcurl abort the transfer; transfer() checks headerTooLong before it
        // looks at libcurl's own code.
        return 0;
    }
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
    // The test looks at the raw first byte because line is already trimmed. A folded line that
    // comes before any field is handled as a field.
    if ((data[0] == ' ' || data[0] == '\t') && !t.headers.isEmpty()) {
        t.headers.last().second += ' ' + line; // an old-style continuation line
        return n;
    }
    // Only field lines are counted: status lines, the blank line and continuations are not.
    if (++t.headerFields > HttpClient::MaxHeaderFields) {
        t.tooManyFields = true;
        return 0;
    }
    const qsizetype colon = line.indexOf(':');
    // A line with no colon, or one starting with a colon, counts as a field but is not stored.
    if (colon > 0)
        t.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    return n;
}

// Decompressed bytes when a coding was offered, so the cap is on what the
// answer becomes, not on what came over the wire.
size_t takeBody(char *data, size_t size, size_t count, void *user)
{
    Transfer &t = *static_cast<Transfer *>(user);
    const size_t n = size * count;
    t.lastActivity = t.clock->elapsed();
    // Once truncated, any later call refuses everything.
    if (t.truncated)
        return 0;
    qint64 keep = qint64(n);
    // With maxBody 65536, received 65000 and a 1000-byte chunk, keep is 536 and the cap is
    // reached. The function then returns 0, so libcurl stops with a write error that transfer()
    // takes as success. A chunk that fills the cap exactly is not truncation; the next one, with
    // keep 0, is.
    if (t.maxBody >= 0 && t.received + keep > t.maxBody) {
        keep = t.maxBody - t.received;
        t.truncated = true;
    }
    if (keep > 0) {
        if (t.to)
            t.to->write(data, keep);
        else if (t.body)
            t.body->append(data, qsizetype(keep));
    }
    t.received += keep;
    return t.truncated ? 0 : n;
}

QString seconds(qint64 ms)
{
    return QString::number(double(ms) / 1000.0, 'g', 6);
}

void fail(HttpResponse &r, HttpResponse::Error error, const QString &text)
{
    r.error = error;
    r.errorText = text;
}

QString proxyName(const Proxy &proxy)
{
    return QStringLiteral("%1 proxy %2")
        .arg(proxy.kind == Proxy::Http ? QStringLiteral("HTTP") : QStringLiteral("SOCKS5"), proxy.address());
}

// A failure of the proxy or of its way to the server, told apart from the
// server's own, in the words LineExchange uses for the same causes.
bool proxyFailure(HttpResponse &r, const Proxy &proxy, int result, long connectCode, long proxyError, long osError,
                  const QString &detail)
{
    using E = HttpResponse::Error;
    const QString name = proxyName(proxy);
    // Returns true only when it has filled r; false leaves the failure to transfer()'s general
    // mapping.
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        fail(r, E::ProxyUnreachable, QStringLiteral("The %1 cannot be reached: its name was not found").arg(name));
        return true;
    case CURLE_COULDNT_CONNECT:
        // A CONNECT reply code or a proxy error means the proxy was reached, so the reply-code
        // checks below decide instead.
        if (connectCode != 0 || proxyError != CURLPX_OK)
            break;
        // Only ECONNREFUSED gets a fixed wording; other causes use libcurl's detail text.
        fail(r, E::ProxyUnreachable,
             QStringLiteral("The %1 cannot be reached: %2")
                 .arg(name, osError == ECONNREFUSED ? QStringLiteral("Connection refused") : detail));
        return true;
    // For CURLE_PROXY, libcurl reports the proxy handshake's reason in proxyError.
    case CURLE_PROXY:
        switch (proxyError) {
        case CURLPX_USER_REJECTED:
            fail(r, E::ProxyAuth, QStringLiteral("%1 rejected the user name and password").arg(name));
            return true;
        case CURLPX_NO_AUTH:
            fail(r, E::ProxyAuth,
                 QStringLiteral("%1 requires authentication (no user and password are set)").arg(name));
            return true;
        case CURLPX_REPLY_CONNECTION_REFUSED:
            fail(r, E::ProxyRefused, QStringLiteral("%1 could not connect to %2: connection refused").arg(name, r.host));
            return true;
        case CURLPX_REPLY_HOST_UNREACHABLE:
        case CURLPX_REPLY_NETWORK_UNREACHABLE:
        case CURLPX_REPLY_TTL_EXPIRED:
            fail(r, E::ProxyRefused, QStringLiteral("%1 could not connect to %2: unreachable").arg(name, r.host));
            return true;
        case CURLPX_REPLY_NOT_ALLOWED:
            fail(r, E::ProxyRefused,
                 QStringLiteral("%1 could not connect to %2: not allowed by its rules").arg(name, r.host));
            return true;
        default:
            fail(r, E::ProxyRefused, QStringLiteral("%1 could not connect to %2: %3").arg(name, r.host, detail));
            return true;
        }
    default:
        break;
    }
    // The answer to CONNECT is the proxy's own: some proxies say 401 where
    // 407 is meant.
    if (connectCode == 407 || connectCode == 401) {
        // With no user set, the proxy is asking for credentials; with one set, it refused them.
        // The code is appended, as in ": 407".
        fail(r, E::ProxyAuth,
             proxy.user.isEmpty() ? QStringLiteral("%1 requires authentication (no user and password are set): %2")
                                        .arg(name)
                                        .arg(connectCode)
                                  : QStringLiteral("%1 rejected the user name and password: %2").arg(name).arg(connectCode));
        return true;
    }
    // Any other code outside 2xx is the proxy refusing the tunnel. A 2xx means the tunnel opened,
    // so whatever failed after it belongs to the server.
    if (connectCode != 0 && (connectCode < 200 || connectCode >= 300)) {
        fail(r, E::ProxyRefused, QStringLiteral("%1 refused to connect to %2: %3").arg(name, r.host).arg(connectCode));
        return true;
    }
    return false;
}

} // namespace

// Returns the first field whose name matches, ignoring case. The result is empty both when the
// field is absent and when its value is empty.
QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

// The handles are made by the first request, so making a client stays as
// cheap as it was with libcurl linked (a worker makes its client before it
// looks whether it is still wanted).
HttpClient::HttpClient() = default;

// With neither handle made, CurlLibrary::get() is not called, so a client that never sent a
// request never loads libcurl.
HttpClient::~HttpClient()
{
    if (!multi && !easy)
        return;
    if (const CurlLibrary *curl = CurlLibrary::get()) {
        curl->easy_cleanup(static_cast<CURL *>(easy));
        curl->multi_cleanup(static_cast<CURLM *>(multi));
    }
}

void HttpClient::setExtraCaCertificates(const QByteArray &pem)
{
    QByteArray bundle;
    const CurlLibrary *curl = CurlLibrary::get();
    // An empty pem, or no library, stores an empty bundle, which puts requests back on libcurl's
    // default. The pem is joined to the system bundle so the extra certificates add to the default
    // trust rather than replace it. When that bundle is not found, only pem is trusted.
    if (!pem.isEmpty() && curl) {
        bundle = systemCaBundle(*curl);
        if (!bundle.isEmpty() && !bundle.endsWith('\n'))
            bundle += '\n';
        bundle += pem;
    }
    // The bundle is process-wide: it applies to every later request of every client.
    std::lock_guard<std::mutex> lock(caMutex);
    caBundle = bundle;
}

HttpResponse HttpClient::perform(const HttpRequest &request, QIODevice *to)
{
    RunInputs::spoil();
    HttpResponse r = transfer(request, to);
    using E = HttpResponse::Error;
    // The hint is added before scrubbing so that it is scrubbed too.
    if (r.error == E::ProxyUnreachable || r.error == E::ProxyRefused || r.error == E::ProxyAuth)
        r.errorText += QStringLiteral("; ") + proxyFixHint(true);
    if (!r.errorText.isEmpty())
        r.errorText = scrubPassword(r.errorText, proxyFor(QUrl::fromEncoded(request.url).scheme().toLower(), r.host));
    return r;
}

HttpResponse HttpClient::transfer(const HttpRequest &request, QIODevice *to)
{
    HttpResponse r;
    const QUrl parsed = QUrl::fromEncoded(request.url);
    r.host = parsed.host();
    // A stop already requested ends the request before libcurl is even loaded.
    if (request.stop && request.stop->isSet()) {
        fail(r, HttpResponse::Error::Stopped, QStringLiteral("Operation canceled"));
        return r;
    }
    const QString scheme = parsed.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        fail(r, HttpResponse::Error::Unsupported, QStringLiteral("Not an http or https address"));
        return r;
    }
    const Proxy proxy = proxyFor(scheme, r.host);
    // An unusable proxy is reported here without any connection attempt.
    if (proxy.kind == Proxy::Unsupported) {
        fail(r, HttpResponse::Error::ProxyUnreachable,
             QStringLiteral("The proxy %1 cannot be used: only socks5h://, socks5:// and http:// proxies are")
                 .arg(proxy.displayUrl()));
        return r;
    }
    if (proxy.isSet())
        r.proxy = proxy.displayUrl();
    // The first request anywhere in the process loads and initialises libcurl here.
    const CurlLibrary *curl = CurlLibrary::get();
    if (!curl) {
        fail(r, HttpResponse::Error::Other, CurlLibrary::loadError());
        return r;
    }
    // Handles persist across this client's requests. easy_reset below clears options but keeps
    // libcurl's live connections and caches, so a follow-up request to the same host can reuse the
    // connection.
    if (!multi)
        multi = curl->multi_init();
    if (!easy)
        easy = curl->easy_init();
    CURLM *m = static_cast<CURLM *>(multi);
    CURL *e = static_cast<CURL *>(easy);
    if (!m || !e) {
        fail(r, HttpResponse::Error::Other, QStringLiteral("Cannot set up an HTTP request"));
        return r;
    }
    QByteArray ca;
    {
        std::lock_guard<std::mutex> lock(caMutex);
        // Copied under the lock so that setExtraCaCertificates can run meanwhile.
        ca = caBundle;
    }

    QElapsedTimer clock;
    Transfer t;
    t.to = to;
    // With a device, the body goes there and r.body stays empty.
    t.body = to ? nullptr : &r.body;
    t.maxBody = request.maxBody;
    t.clock = &clock;
    // The buffer lives on the stack, so it is detached from the handle before transfer() returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};

    curl->easy_reset(e);
    curl->easy_setopt(e, CURLOPT_URL, request.url.constData());
    curl->easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed here; the caller sees the 301 or 302 and decides.
    curl->easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl->easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    // No signals are used, which libcurl needs when it is used from several threads.
    curl->easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // An abandoned host name lookup is left to finish on its own rather
    // than waited for.
    curl->easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    // The proxy is chosen here (net::proxyFor, which reads the environment
    // as libcurl would); libcurl's own reading is switched off either way.
    const QByteArray proxyUrl = proxy.isSet() ? proxy.curlUrl() : QByteArray();
    const QByteArray proxyUser = proxy.user.toUtf8();
    const QByteArray proxyPassword = proxy.password.toUtf8();
    curl->easy_setopt(e, CURLOPT_PROXY, proxyUrl.constData());
    curl->easy_setopt(e, CURLOPT_NOPROXY, "");
    if (proxy.isSet()) {
        if (proxy.kind == Proxy::Http)
            curl->easy_setopt(e, CURLOPT_HTTPPROXYTUNNEL, 1L);
        if (!proxy.user.isEmpty() || !proxy.password.isEmpty()) {
            // Credentials are set only when either of them is given.
            curl->easy_setopt(e, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl->easy_setopt(e, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    }
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!ca.isEmpty()) {
        // CURL_BLOB_COPY makes libcurl keep its own copy, so ca may go out of scope.
        curl_blob blob{ca.data(), size_t(ca.size()), CURL_BLOB_COPY};
        curl->easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    if (request.acceptGzip)
        curl->easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl->easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl->easy_setopt(e, CURLOPT_HEADERFUNCTION, &takeHeader);
    curl->easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl->easy_setopt(e, CURLOPT_WRITEFUNCTION, &takeBody);
    curl->easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl->easy_setopt(e, CURLOPT_USERAGENT, request.userAgent.constData());
    curl_slist *fields = nullptr;
    for (const auto &h : request.headers)
        fields = curl->slist_append(fields, (h.first + ':' + (h.second.isEmpty() ? "" : " " + h.second)).constData());
    if (request.method == "POST") {
        curl->easy_setopt(e, CURLOPT_POST, 1L);
        // The size is set before COPYPOSTFIELDS, which copies that many bytes, so a body
        // containing zero bytes is kept whole.
        curl->easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl->easy_setopt(e, CURLOPT_COPYPOSTFIELDS, request.body.constData());
    }
    // The list must live as long as the handle uses it; it is detached and freed after the loop.
    curl->easy_setopt(e, CURLOPT_HTTPHEADER, fields);

    // A wholeMs of 0 or less ends the loop on its first pass unless the transfer is already done.
    // An idleMs of 0 or less turns the idle limit off.
    const qint64 wholeMs = request.wholeTimeoutMs;
    const qint64 idleMs = request.idleTimeoutMs;
    enum class Cut { None, Whole, Idle, Stop };
    Cut cut = Cut::None;
    CURLcode result = CURLE_OK;
    // The clock starts before the handle is added, so idle time runs from the start until the
    // first callback.
    clock.start();
    curl->multi_add_handle(m, e);
    for (;;) {
        int running = 0;
        curl->multi_perform(m, &running);
        bool ended = false;
        int left = 0;
        // Every pending message is read; only a DONE for this handle counts.
        while (CURLMsg *msg = curl->multi_info_read(m, &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) {
                result = msg->data.result;
                ended = true;
            }
        }
        // Completion is tested before the stop flag and the limits, so a transfer that ends in the
        // same pass as a stop counts as complete.
        if (ended)
            break;
        if (request.stop && request.stop->isSet()) {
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
        // Sleeps until the next slice, the whole limit or the idle limit, whichever comes first.
        // With wholeMs 20000, now 19950 and idleMs 0, wait is at most 50. The floor of 1 ms keeps
        // the poll from returning at once and spinning.
        qint64 wait = qMin<qint64>(StopFlag::SliceMs, wholeMs - now);
        if (idleMs > 0)
            wait = qMin<qint64>(wait, idleMs - (now - t.lastActivity));
        curl->multi_poll(m, nullptr, 0, int(qMax<qint64>(wait, 1)), nullptr);
    }
    // The CONNECT code, proxy error and OS errno feed proxyFailure() and the mapping below; the
    // lookup time feeds the time-out wording.
    long status = 0;
    curl->easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t lookupDone = 0;
    curl->easy_getinfo(e, CURLINFO_NAMELOOKUP_TIME_T, &lookupDone);
    long osError = 0;
    curl->easy_getinfo(e, CURLINFO_OS_ERRNO, &osError);
    long connectCode = 0;
    curl->easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    long proxyError = 0;
    curl->easy_getinfo(e, CURLINFO_PROXY_ERROR, &proxyError);
    // Removing a handle in the middle of a response closes its connection.
    curl->multi_remove_handle(m, e);
    // Both options are detached before errorBuffer leaves scope and before the header list is
    // freed, as the handle outlives this call.
    curl->easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
    curl->easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
    curl->slist_free_all(fields);

    // Appending grows the body to up to twice its size; it is kept for as
    // long as the answer is shown.
    r.body.squeeze();
    r.status = int(status);
    r.headers = t.headers;
    r.truncated = t.truncated;
    r.bodyBytes = t.received;
    // Compressed means any Content-Encoding other than identity; with gzip accepted, bodyBytes
    // counts decoded bytes.
    r.compressed = !r.header("Content-Encoding").trimmed().isEmpty()
                   && r.header("Content-Encoding").trimmed().compare("identity", Qt::CaseInsensitive) != 0;
    const QString host = r.host;
    const QString detail = QString::fromUtf8(errorBuffer).trimmed();

    switch (cut) {
    case Cut::Stop:
        fail(r, HttpResponse::Error::Stopped, QStringLiteral("Operation canceled"));
        return r;
    case Cut::Whole:
    case Cut::Idle: {
        // With keepPartial, an answer that has a status and some body is handed back as it is,
        // without an error. Flags say which limit ended it.
        if (request.keepPartial && r.status != 0 && t.received > 0) {
            r.timeLimitReached = true;
            r.idleLimitReached = cut == Cut::Idle;
            return r;
        }
        const qint64 limit = cut == Cut::Whole ? wholeMs : idleMs;
        // A literal IP address needs no lookup, so a zero lookup time there does not mean the
        // lookup stalled.
        const bool literal = !QHostAddress(host).isNull();
        // lookupDone stays 0 while name resolution has not finished.
        if (lookupDone == 0 && !literal)
            fail(r, HttpResponse::Error::LookupTimeout,
                 QStringLiteral("Host name lookup of %1 timed out after %2 s").arg(host, seconds(limit)));
        else if (cut == Cut::Idle)
            fail(r, HttpResponse::Error::IdleTimeout,
                 QStringLiteral("No answer from %1 for %2 s").arg(host, seconds(limit)));
        else
            fail(r, HttpResponse::Error::WholeTimeout,
                 QStringLiteral("No complete answer from %1 within %2 s").arg(host, seconds(limit)));
        return r;
    }
    case Cut::None:
        break;
    }

    // An out-of-memory result before the header's blank line is also reported as a header that is
    // too long.
    if (t.headerTooLong || (result == CURLE_OUT_OF_MEMORY && !t.headerDone)) {
        fail(r, HttpResponse::Error::HeaderTooLong,
             QStringLiteral("The response header from %1 is longer than %2 KiB").arg(host).arg(MaxHeaderBytes / 1024));
        return r;
    }
    if (t.tooManyFields) {
        fail(r, HttpResponse::Error::TooManyHeaderFields,
             QStringLiteral("The response header from %1 has more than %2 fields").arg(host).arg(MaxHeaderFields));
        return r;
    }
    // A WRITE_ERROR caused by the body cap is the expected end of a truncated read, not a failure.
    if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && t.truncated))
        return r;
    // Proxy-specific wording is tried only when a proxy is in use; a false return falls through to
    // the general mapping.
    if (proxy.isSet() && proxyFailure(r, proxy, int(result), connectCode, proxyError, osError, detail))
        return r;

    switch (result) {
    case CURLE_COULDNT_RESOLVE_HOST:
        fail(r, HttpResponse::Error::HostNotFound, QStringLiteral("Host %1 not found").arg(host));
        break;
    case CURLE_COULDNT_CONNECT:
        // A refused connection gets a fixed text; other connect failures keep libcurl's detail.
        if (osError == ECONNREFUSED)
            fail(r, HttpResponse::Error::ConnectionRefused, QStringLiteral("Connection refused"));
        else
            fail(r, HttpResponse::Error::Other, detail);
        break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
        fail(r, HttpResponse::Error::ConnectionClosed, QStringLiteral("Connection closed"));
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_BAD_CONTENT_ENCODING:
        fail(r, HttpResponse::Error::NotHttp, detail.isEmpty() ? QStringLiteral("Not an HTTP answer") : detail);
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
        fail(r, HttpResponse::Error::Tls,
             QStringLiteral("TLS with %1 failed: %2")
                 .arg(host, detail.isEmpty() ? QString::fromUtf8(curl->easy_strerror(result)) : detail));
        break;
    default:
        fail(r, HttpResponse::Error::Other,
             detail.isEmpty() ? QString::fromUtf8(curl->easy_strerror(result)) : detail);
        break;
    }
    // Some branches above can leave the text empty, such as a CURLE_COULDNT_CONNECT with no
    // detail; libcurl's generic wording fills it.
    if (r.errorText.isEmpty())
        r.errorText = QString::fromUtf8(curl->easy_strerror(result));
    return r;
}

} // namespace net
