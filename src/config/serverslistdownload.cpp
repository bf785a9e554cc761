#include "serverslistdownload.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "config/serverslistparser.h"
#include "config/serversmodel.h"
#include "core/atomicfile.h"
#include "core/clientidstring.h"
#include "core/hostport.h"
#include "core/siteaddress.h"
#include "core/stopflag.h"
#include "net/qsynchronoushttp.h"

const QString ServersListDownload::Path = QStringLiteral("/servers/");

ServersListDownload::ServersListDownload(const StopFlag *stop)
    : http(std::make_unique<QSynchronousHttp>(QString(), quint16(80)))
    , stopFlag(stop)
{
    http->setStopFlag(stop);
    // One byte over the cap tells a list that is too long from one that fits.
    http->setMaxBodySize(MaxBytes + 1);
}

ServersListDownload::~ServersListDownload() = default;

void ServersListDownload::setTimeout(int ms)
{
    http->setTimeout(ms);
}

ServersListUpdateResult ServersListDownload::run(const QString &targetPath)
{
    ServersListUpdateResult result;
    // Read at every download: the address may be overridden by the environment.
    const QUrl site(siteBaseUrl());
    if (site.isEmpty()) {
        // A build without a product web site has nowhere to ask.
        result.outcome = ServersListUpdateResult::DownloadFailed;
        result.detail = QStringLiteral("no product web site is configured in this build");
        return result;
    }
    const QString host = site.host();
    const int port = site.port(80);
    http->setHost(host, quint16(port));
    // HTTP/1.1 wants the port in Host when it is not the scheme's own.
    const QString hostValue = port == 80 ? HostPort::formatHost(host) : HostPort::format(host, quint16(port));

    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    const bool ok = http->syncRequest(hostValue, Path, clientIdString(false), &buffer);
    result.httpStatus = http->statusCode();
    if (http->wasStopped() || (stopFlag && stopFlag->isSet())) {
        result.outcome = ServersListUpdateResult::Stopped;
        return result;
    }
    if (!ok) {
        result.outcome = ServersListUpdateResult::DownloadFailed;
        // The client reports its time-out as a cancelled operation.
        result.detail = http->error() == QNetworkReply::OperationCanceledError ? QStringLiteral("timed out")
                                                                               : http->errorString();
        return result;
    }
    if (http->statusCode() != 200) {
        // An error page is not the list, whatever it holds.
        result.outcome = ServersListUpdateResult::HttpError;
        result.detail = QStringLiteral("HTTP status %1").arg(http->statusCode());
        return result;
    }
    if (http->bodyTruncated()) {
        result.outcome = ServersListUpdateResult::NotAServersList;
        result.detail = QStringLiteral("longer than %1 bytes").arg(MaxBytes);
        return result;
    }
    ServersListUpdateResult applied = apply(buffer.data(), targetPath);
    applied.httpStatus = result.httpStatus;
    return applied;
}

bool ServersListDownload::isServersList(const QByteArray &body, QString *why)
{
    // The loader's own checks, so that nothing is written that it would
    // refuse at the next start.
    if (body.size() > MaxBytes) {
        if (why)
            *why = QStringLiteral("larger than %1 MiB (%2 bytes)").arg(MaxBytes / (1024 * 1024)).arg(body.size());
        return false;
    }
    ServersModel::Contents contents;
    QString root;
    QString error;
    if (!ServersListParser::readContents(body, contents, &error, &root)) {
        if (why)
            *why = error;
        return false;
    }
    if (root != QLatin1String("corvishconfig")) {
        if (why)
            *why = QStringLiteral("root element is \"%1\", not \"corvishconfig\"").arg(root);
        return false;
    }
    return true;
}

ServersListUpdateResult ServersListDownload::apply(const QByteArray &body, const QString &targetPath)
{
    ServersListUpdateResult result;
    QString why;
    if (!isServersList(body, &why)) {
        result.outcome = ServersListUpdateResult::NotAServersList;
        result.detail = why;
        return result;
    }
    QDir().mkpath(QFileInfo(targetPath).absolutePath());
    QString error;
    if (!writeFileAtomically(targetPath, body, &error)) {
        result.outcome = ServersListUpdateResult::WriteFailed;
        result.detail = error;
        return result; // the old file is as it was
    }
    result.outcome = ServersListUpdateResult::Replaced;
    return result;
}
