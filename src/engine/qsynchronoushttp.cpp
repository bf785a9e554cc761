#include "qsynchronoushttp.h"

#include <QBuffer>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include "core/stopflag.h"

namespace {
// Errors that Qt derives from the HTTP status of an answer that did arrive.
// The page is still the answer: a whois gateway may well say "not found" with
// a 404.
bool isStatusError(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}
} // namespace

QSynchronousHttp::QSynchronousHttp(const QString &hostName, quint16 port, QObject *parent)
    : QObject(parent)
    , host(hostName)
    , hostPort(port)
    , manager(new QNetworkAccessManager(this))
    , timer(new QTimer(this))
    , stopTimer(new QTimer(this))
{
    timer->setSingleShot(true);
    // A coarse timer may fire a little early; the limit is a promise.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(DefaultTimeout);
    connect(timer, &QTimer::timeout, this, &QSynchronousHttp::timeExpired);
    stopTimer->setInterval(StopFlag::SliceMs);
    connect(stopTimer, &QTimer::timeout, this, &QSynchronousHttp::checkStop);
}

QSynchronousHttp::~QSynchronousHttp()
{
    if (timer->isActive()) {
        timer->stop();
        timeExpired();
    }
    if (reply) {
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        delete reply;
        reply = nullptr;
    }
}

void QSynchronousHttp::setHost(const QString &hostName, quint16 port)
{
    host = hostName;
    hostPort = port;
}

void QSynchronousHttp::setTimeout(int ms)
{
    timer->setInterval(ms);
}

int QSynchronousHttp::timeout() const
{
    return timer->interval();
}

void QSynchronousHttp::setMaxBodySize(qint64 bytes)
{
    maxBody = bytes;
}

QNetworkRequest QSynchronousHttp::requestFor(const QString &path) const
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
    return QNetworkRequest(url);
}

bool QSynchronousHttp::syncGet(const QString &path, QIODevice *to)
{
    QNetworkRequest request = requestFor(path);
    return perform(request, QByteArrayLiteral("GET"), nullptr, to);
}

bool QSynchronousHttp::syncPost(const QString &path, QIODevice *data, QIODevice *to)
{
    QNetworkRequest request = requestFor(path);
    if (data && !data->isSequential())
        request.setHeader(QNetworkRequest::ContentLengthHeader, qMax<qint64>(0, data->size() - data->pos()));
    else if (!data)
        request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    return perform(request, QByteArrayLiteral("POST"), data, to);
}

bool QSynchronousHttp::syncPost(const QString &path, const QByteArray &data, QIODevice *to)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return syncPost(path, &buffer, to);
}

bool QSynchronousHttp::syncRequest(const QString &hostValue, const QString &path, const QString &userAgent,
                                   QIODevice *to)
{
    QNetworkRequest request = requestFor(path);
    request.setRawHeader("Host", hostValue.toUtf8());
    request.setRawHeader("User-Agent", userAgent.toUtf8());
    request.setRawHeader("Connection", "Keep-Alive");
    return perform(request, QByteArrayLiteral("GET"), nullptr, to);
}

bool QSynchronousHttp::perform(QNetworkRequest &request, const QByteArray &verb, QIODevice *data, QIODevice *to)
{
    lastStatus = 0;
    lastHeaders.clear();
    if (reply) {
        // Called again from an event handled while a request waits.
        lastError = QNetworkReply::UnknownNetworkError;
        lastErrorString = tr("Another request is still running");
        return false;
    }
    lastError = QNetworkReply::NoError;
    lastErrorString.clear();
    target = to;
    failed = true;
    done = false;
    timedOut = false;
    truncated = false;
    stopped = false;
    received = 0;
    if (stopFlag && stopFlag->isSet()) {
        stopped = true;
        lastError = QNetworkReply::OperationCanceledError;
        lastErrorString = tr("Operation canceled");
        return false;
    }

    // The caller judges redirects; the answer to this request is the 3xx.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    timer->start();
    if (stopFlag)
        stopTimer->start();
    // A custom verb for POST: Qt's own POST adds a form content type (with a
    // warning) when none is set, and we send none.
    reply = verb == "GET" ? manager->get(request) : manager->sendCustomRequest(request, verb, data);
    connect(reply, &QNetworkReply::readyRead, this, &QSynchronousHttp::takeBody);
    connect(reply, &QNetworkReply::finished, this, &QSynchronousHttp::finished);
    if (!done && !reply->isFinished())
        loop.exec();
    if (!done && !reply->isFinished())
        reply->abort(); // the loop was ended from outside (application exit)
    if (!done)
        finished(); // finished before we listened

    timer->stop();
    stopTimer->stop();
    disconnect(reply, nullptr, this, nullptr);
    delete reply;
    reply = nullptr;
    target = nullptr;
    return !failed;
}

void QSynchronousHttp::takeBody()
{
    if (!reply || !reply->isOpen())
        return;
    const QByteArray bytes = reply->readAll();
    if (truncated || bytes.isEmpty())
        return;
    qint64 keep = bytes.size();
    if (maxBody >= 0 && received + keep > maxBody) {
        keep = maxBody - received;
        truncated = true;
    }
    if (target && keep > 0)
        target->write(bytes.constData(), keep);
    received += keep;
    if (truncated && !reply->isFinished())
        reply->abort(); // emits finished, which ends the wait
}

void QSynchronousHttp::finished()
{
    if (!reply || done)
        return;
    timer->stop();
    takeBody();
    done = true;

    lastStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    lastHeaders = reply->rawHeaderPairs();
    const QNetworkReply::NetworkError err = reply->error();
    if (truncated && !timedOut) {
        failed = false;
    } else if (timedOut || stopped) {
        failed = true;
        lastError = QNetworkReply::OperationCanceledError;
        lastErrorString = reply->errorString();
    } else if (err == QNetworkReply::NoError || (lastStatus >= 400 && isStatusError(err))) {
        failed = false;
    } else {
        failed = true;
        lastError = err;
        lastErrorString = reply->errorString();
    }
    loop.exit(0);
}

void QSynchronousHttp::checkStop()
{
    if (!reply || done || !stopFlag || !stopFlag->isSet())
        return;
    stopped = true;
    reply->abort();
}

void QSynchronousHttp::timeExpired()
{
    if (!reply || done)
        return;
    timedOut = true;
    reply->abort();
}

QByteArray QSynchronousHttp::responseHeader(const QByteArray &name) const
{
    for (const auto &field : lastHeaders) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}
