/*
 * Performs one bounded HTTP GET for RDAP, and through fetchBootstrapFile turns such an answer into
 * a bootstrap file fetch. get creates its QNetworkAccessManager on first use and leaves redirects
 * to the caller. It then runs a local event loop until the reply finishes, an idle timer fires,
 * the total deadline passes, or a slice timer sees the stop flag. Body bytes are gathered as they
 * arrive and cut at maxBytes, and the outcome is decided only after the reply is deleted.
 */
#include "rdaphttp.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "core/clientidstring.h"
#include "core/stopflag.h"

// Header names compare without case; the first matching field wins, and an absent header gives an
// empty array.
QByteArray RdapHttp::Response::header(const QByteArray &name) const
{
    for (const auto &field : headers) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}

RdapHttp::RdapHttp(const StopFlag *stop, int idleTimeoutMs, qint64 maxBytes)
    : stopFlag(stop)
    , idleTimeout(idleTimeoutMs)
    , maxBytes(maxBytes)
{
}

RdapHttp::~RdapHttp() = default;

RdapHttp::Response RdapHttp::get(const QUrl &url, const QByteArray &accept)
{
    Response r;
    // A stop that is already set returns before any request is made.
    if (stopFlag && stopFlag->isSet()) {
        r.outcome = Response::Stopped;
        return r;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        r.errorText = QStringLiteral("not an http or https address");
        r.errorCode = QNetworkReply::ProtocolUnknownError;
        return r;
    }
    // Made in the thread that uses it, on first use.
    if (!manager)
        manager = std::make_unique<QNetworkAccessManager>();

    QNetworkRequest request(url);
    // Redirects come back as their 3xx status and headers, so the caller decides whether and where
    // to follow them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", accept);
    request.setRawHeader("User-Agent", clientIdString(false).toUtf8());
    // A slow server must not hold the request past our own bounds.
    request.setTransferTimeout(0);

    QEventLoop loop;
    // idle is restarted on every readyRead and metaDataChanged, so it fires only after idleTimeout
    // ms with no activity; slice polls the stop flag and the total deadline every
    // StopFlag::SliceMs.
    QTimer idle, slice;
    idle.setSingleShot(true);
    idle.setTimerType(Qt::PreciseTimer);
    idle.setInterval(idleTimeout);
    slice.setInterval(StopFlag::SliceMs);
    QElapsedTimer clock;
    clock.start();
    // The whole request may last at most DeadlineFactor idle periods, in milliseconds, counted
    // from clock.
    const qint64 deadline = qint64(idleTimeout) * DeadlineFactor;

    QNetworkReply *reply = manager->get(request);
    // Without a bound Qt's HTTP thread takes in all a server streams, however
    // little of it this thread has read; with one it waits for us.
    reply->setReadBufferSize(ReadBufferBytes);
    bool stopped = false;
    // Appends what is readable to the body, keeping at most maxBytes; a negative maxBytes means no
    // limit. Example: with maxBytes 100 and a body of 90, a 30-byte read keeps 10, sets truncated
    // and aborts, and later reads are dropped.
    auto take = [&] {
        if (!reply->isOpen())
            return;
        const QByteArray bytes = reply->readAll();
        if (r.truncated || bytes.isEmpty())
            return;
        qint64 keep = bytes.size();
        if (maxBytes >= 0 && r.body.size() + keep > maxBytes) {
            keep = maxBytes - r.body.size();
            r.truncated = true;
        }
        r.body.append(bytes.constData(), keep);
        if (r.truncated && !reply->isFinished())
            reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        idle.start();
        take();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &loop, [&] { idle.start(); });
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] { loop.quit(); });
    QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
        r.timedOut = true;
        reply->abort();
    });
    QObject::connect(&slice, &QTimer::timeout, &loop, [&] {
        if (stopFlag && stopFlag->isSet()) {
            stopped = true;
            reply->abort();
        } else if (clock.elapsed() >= deadline) {
            r.timedOut = true;
            reply->abort();
        }
    });
    idle.start();
    slice.start();
    // A reply finished before the connections were made has nothing left to signal, so the loop is
    // entered only while it is still running.
    if (!reply->isFinished())
        loop.exec();
    idle.stop();
    slice.stop();
    if (!reply->isFinished())
        reply->abort();
    // A last read takes the bytes that arrived after the final readyRead.
    take();

    r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    r.headers = reply->rawHeaderPairs();
    const QNetworkReply::NetworkError err = reply->error();
    const QString errString = reply->errorString();
    // Disconnecting first keeps the lambdas, which capture this call's locals, from running during
    // deletion.
    reply->disconnect();
    delete reply;

    // A stop outranks a timeout. After those, any nonzero HTTP status counts as an answer, even
    // with a truncated body. Status 0 means no HTTP answer came.
    if (stopped) {
        r.outcome = Response::Stopped;
    } else if (r.timedOut) {
        r.outcome = Response::Failed;
        r.errorCode = QNetworkReply::TimeoutError;
        r.errorText = clock.elapsed() >= deadline
                          ? QStringLiteral("no complete answer within %1 s").arg(deadline / 1000.0)
                          : QStringLiteral("no answer for %1 s").arg(idleTimeout / 1000.0);
    } else if (r.truncated && r.status != 0) {
        r.outcome = Response::Ok;
    } else if (r.status != 0) {
        // An HTTP error status is an answer; the caller judges it.
        r.outcome = Response::Ok;
    } else {
        r.outcome = Response::Failed;
        r.errorCode = int(err);
        r.errorText = err == QNetworkReply::NoError ? QStringLiteral("no answer") : errString;
    }
    if (r.outcome == Response::Failed && r.errorText.isEmpty())
        r.errorText = QStringLiteral("network error %1").arg(int(err));
    return r;
}

// Only a complete 200 answer is accepted, and its Cache-Control and Expires headers are passed on
// as text. Every other case sets an error message instead.
RdapBootstrapStore::Fetched fetchBootstrapFile(RdapHttp &client, const QUrl &url, bool *stopped)
{
    RdapBootstrapStore::Fetched f;
    const RdapHttp::Response r = client.get(url, "application/json");
    if (stopped)
        *stopped = r.outcome == RdapHttp::Response::Stopped;
    if (r.outcome == RdapHttp::Response::Stopped)
        f.error = QStringLiteral("stopped");
    else if (r.outcome == RdapHttp::Response::Failed)
        f.error = r.errorText;
    else if (r.status != 200)
        f.error = QStringLiteral("HTTP status %1").arg(r.status);
    else if (r.truncated)
        f.error = QStringLiteral("the file is too long");
    else {
        f.ok = true;
        f.body = r.body;
        f.cacheControl = QString::fromLatin1(r.header("Cache-Control"));
        f.expires = QString::fromLatin1(r.header("Expires"));
    }
    return f;
}
