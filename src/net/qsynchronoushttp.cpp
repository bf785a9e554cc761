#include "qsynchronoushttp.h"

#include <QBuffer>
#include <QUrl>

#include "core/stopflag.h"

QSynchronousHttp::QSynchronousHttp(const QString &hostName, quint16 port, QObject *parent)
    : QObject(parent)
    , host(hostName)
    , hostPort(port)
    , client(std::make_unique<net::HttpClient>())
{
}

QSynchronousHttp::~QSynchronousHttp() = default;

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
    net::HttpRequest r;
    r.url = urlFor(path);
    return perform(r, to);
}

bool QSynchronousHttp::syncPost(const QString &path, QIODevice *data, QIODevice *to)
{
    net::HttpRequest r;
    r.url = urlFor(path);
    r.method = "POST";
    if (data)
        r.body = data->readAll();
    // The body goes as it is: no form content type, no 100 Continue.
    r.headers = {{"Content-Type", QByteArray()}, {"Expect", QByteArray()}};
    return perform(r, to);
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
    net::HttpRequest r;
    r.url = urlFor(path);
    if (!hostValue.isEmpty())
        r.headers.append(qMakePair(QByteArray("Host"), hostValue.toUtf8()));
    r.headers.append(qMakePair(QByteArray("Connection"), QByteArray("Keep-Alive")));
    if (!userAgent.isEmpty())
        r.userAgent = userAgent.toUtf8();
    return perform(r, to);
}

void QSynchronousHttp::fail(QNetworkReply::NetworkError error, const QString &text)
{
    lastError = error;
    lastErrorString = text;
}

bool QSynchronousHttp::perform(net::HttpRequest request, QIODevice *to)
{
    // Only plain http is built here (urlFor); the client takes https too.
    request.wholeTimeoutMs = wholeMs;
    request.idleTimeoutMs = idleMs;
    request.maxBody = maxBody;
    request.stop = stopFlag;
    request.keepPartial = keepPartial;
    const net::HttpResponse r = client->perform(request, to);

    lastStatus = r.status;
    lastHeaders = r.headers;
    truncated = r.truncated;
    limitReached = r.timeLimitReached;
    idleReached = r.idleLimitReached;
    stopped = r.error == net::HttpResponse::Error::Stopped;
    lastError = QNetworkReply::NoError;
    lastErrorString.clear();

    using E = net::HttpResponse::Error;
    switch (r.error) {
    case E::None:
        return true;
    case E::Stopped:
        fail(QNetworkReply::OperationCanceledError, tr("Operation canceled"));
        break;
    case E::WholeTimeout:
    case E::IdleTimeout:
    case E::LookupTimeout:
        fail(QNetworkReply::OperationCanceledError, r.errorText);
        break;
    case E::HostNotFound:
        fail(QNetworkReply::HostNotFoundError, r.errorText);
        break;
    case E::ConnectionRefused:
        fail(QNetworkReply::ConnectionRefusedError, r.errorText);
        break;
    case E::ConnectionClosed:
        fail(QNetworkReply::RemoteHostClosedError, r.errorText);
        break;
    case E::HeaderTooLong:
    case E::TooManyHeaderFields:
    case E::NotHttp:
        fail(QNetworkReply::ProtocolFailure, r.errorText);
        break;
    case E::Tls:
        fail(QNetworkReply::SslHandshakeFailedError, r.errorText);
        break;
    case E::Unsupported:
        fail(QNetworkReply::ProtocolUnknownError, r.errorText);
        break;
    case E::ProxyUnreachable:
        fail(QNetworkReply::ProxyConnectionRefusedError, r.errorText);
        break;
    case E::ProxyRefused:
        fail(QNetworkReply::ProxyConnectionRefusedError, r.errorText);
        break;
    case E::ProxyAuth:
        fail(QNetworkReply::ProxyAuthenticationRequiredError, r.errorText);
        break;
    case E::Other:
        fail(QNetworkReply::UnknownNetworkError, r.errorText);
        break;
    }
    return false;
}

QByteArray QSynchronousHttp::responseHeader(const QByteArray &name) const
{
    for (const auto &field : lastHeaders) {
        if (field.first.compare(name, Qt::CaseInsensitive) == 0)
            return field.second;
    }
    return QByteArray();
}
