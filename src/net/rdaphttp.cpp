#include "rdaphttp.h"

#include <climits>

#include "core/clientidstring.h"
#include "core/stopflag.h"
#include "net/httpclient.h"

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

RdapHttp::Response RdapHttp::get(const QUrl &url, const QByteArray &accept, qint64 limitBytes)
{
    Response r;
    if (stopFlag && stopFlag->isSet()) {
        r.outcome = Response::Stopped;
        return r;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        r.errorText = QStringLiteral("not an http or https address");
        r.errorCode = int(net::HttpResponse::Error::Unsupported);
        return r;
    }
    if (!client)
        client = std::make_unique<net::HttpClient>();

    net::HttpRequest request;
    request.url = url.toEncoded();
    request.headers = {{"Accept", accept}};
    request.userAgent = clientIdString(false).toUtf8();
    request.idleTimeoutMs = idleTimeout;
    request.wholeTimeoutMs = int(qMin<qint64>(qint64(idleTimeout) * DeadlineFactor, INT_MAX));
    request.maxBody = limitBytes >= 0 ? limitBytes : maxBytes;
    request.stop = stopFlag;
    request.acceptGzip = true;
    const net::HttpResponse a = client->perform(request);

    r.status = a.status;
    r.headers = a.headers;
    r.body = a.body;
    r.truncated = a.truncated;
    r.compressed = a.compressed;
    using E = net::HttpResponse::Error;
    switch (a.error) {
    case E::None:
        // An HTTP error status is an answer; the caller judges it.
        r.outcome = Response::Ok;
        break;
    case E::Stopped:
        r.outcome = Response::Stopped;
        break;
    case E::IdleTimeout:
    case E::WholeTimeout:
    case E::LookupTimeout:
        r.outcome = Response::Failed;
        r.timedOut = true;
        r.errorCode = int(a.error);
        r.errorText = a.error == E::WholeTimeout
                          ? QStringLiteral("no complete answer within %1 s").arg(request.wholeTimeoutMs / 1000.0)
                      : a.error == E::IdleTimeout ? QStringLiteral("no answer for %1 s").arg(idleTimeout / 1000.0)
                                                  : a.errorText;
        break;
    default:
        r.outcome = Response::Failed;
        r.errorCode = int(a.error);
        r.errorText = a.errorText;
        break;
    }
    return r;
}
