#include "versionchecker.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>

#include "core/clientidstring.h"
#include "core/siteaddress.h"

namespace {
int watchdogMs = VersionChecker::DefaultWatchdogMs;

bool isHttpUrl(const QUrl &u)
{
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// The "Host" field: the host, with the port only when it is not the
// scheme's own (the site's address is on port 80; a test fixture is not).
QByteArray hostField(const QUrl &u)
{
    QByteArray host = u.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = u.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
    if (u.port() != -1 && u.port() != defaultPort)
        host += ':' + QByteArray::number(u.port());
    return host;
}

// One line of at most 1023 bytes, as 8-bit text; empty when nothing is left.
QString readShortLine(QIODevice &file)
{
    char buffer[1024];
    const qint64 n = file.readLine(buffer, sizeof buffer);
    return n > 0 ? QString::fromLatin1(buffer, int(n)) : QString();
}
} // namespace

VersionChecker::VersionChecker(QObject *parent)
    : QObject(parent)
    , url(siteUrl(QStringLiteral("/versioncheck/")).toString())
    , client(new QNetworkAccessManager(this))
    , timer(new QTimer(this))
{
    timer->setInterval(watchdogMs);
    timer->setSingleShot(false);
    connect(timer, &QTimer::timeout, this, &VersionChecker::timeExpired);
}

VersionChecker::~VersionChecker()
{
    done = true;
    timer->stop();
    if (reply) {
        // Abandon the request without hearing from it again.
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    delete client;
    client = nullptr;
    responseFile.reset();
}

void VersionChecker::setDefaultWatchdogInterval(int ms)
{
    watchdogMs = ms > 0 ? ms : DefaultWatchdogMs;
}

void VersionChecker::checkVersion()
{
    if (running)
        return;
    running = true;
    done = false;
    redirects = 0;
    url = siteUrl(QStringLiteral("/versioncheck/")).toString();
    startRequest();
}

void VersionChecker::startRequest()
{
    const QUrl target(url);
    responseFile = std::make_unique<QTemporaryFile>();
    if (!responseFile->open()) {
        responseFile.reset();
        finishWithError();
        return;
    }
    redirected = false;
    aborted = false;
    bodyBytes = 0;
    if (!isHttpUrl(target)) {
        responseFile.reset();
        finishWithError();
        return;
    }

    QNetworkRequest request(target);
    // 301 and 302 are followed here, each as a new request, and counted.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setRawHeader("Host", hostField(target));
    request.setRawHeader("User-Agent", clientIdString(false).toLatin1());
    request.setRawHeader("Connection", "Keep-Alive");

    timer->start();
    reply = client->get(request);
    connect(reply, &QNetworkReply::metaDataChanged, this, &VersionChecker::readResponseHeader);
    connect(reply, &QNetworkReply::readyRead, this, &VersionChecker::writeBody);
    connect(reply, &QNetworkReply::finished, this, &VersionChecker::httpRequestFinished);
}

void VersionChecker::readResponseHeader()
{
    if (!reply || sender() != reply || aborted || redirected)
        return;
    const QVariant statusValue = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusValue.isValid())
        return;
    const int status = statusValue.toInt();
    if (status == 200)
        return;
    if (status == 301 || status == 302) {
        const QByteArray location = reply->rawHeader("Location").trimmed();
        // A relative target is taken relative to the address just asked;
        // only web addresses are followed.
        const QUrl next = QUrl(url).resolved(QUrl::fromEncoded(location));
        if (redirects < MaxRedirects && !location.isEmpty() && isHttpUrl(next)) {
            ++redirects;
            url = next.toString();
            redirected = true;
            return;
        }
    }
    aborted = true;
    abortLater();
}

// Not from inside the reply's own signal, which Qt does not expect to end
// the reply under it; httpRequestFinished then reports.
void VersionChecker::abortLater()
{
    QMetaObject::invokeMethod(
        this,
        [this, r = reply] {
            if (r && r == reply)
                r->abort();
        },
        Qt::QueuedConnection);
}

void VersionChecker::writeBody()
{
    if (!reply)
        return;
    const QByteArray data = reply->readAll();
    if (!responseFile || bodyBytes >= MaxBodyBytes)
        return;
    const qint64 keep = qMin<qint64>(data.size(), MaxBodyBytes - bodyBytes);
    responseFile->write(data.constData(), keep);
    bodyBytes += keep;
}

void VersionChecker::timeExpired()
{
    aborted = true;
    if (reply)
        reply->abort(); // from the timer, not from inside the reply
    else
        timer->stop();
}

void VersionChecker::discardReply()
{
    if (!reply)
        return;
    QNetworkReply *r = reply;
    reply = nullptr;
    disconnect(r, nullptr, this, nullptr);
    r->deleteLater();
}

void VersionChecker::httpRequestFinished()
{
    timer->stop();
    if (!reply || sender() != reply)
        return;
    if (done) {
        discardReply();
        return;
    }
    if (!aborted)
        writeBody();
    const bool error = reply->error() != QNetworkReply::NoError
                       || (!redirected && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200);
    discardReply();

    if (aborted) {
        responseFile.reset();
        finishWithError();
        return;
    }
    if (!error && !redirected && responseFile) {
        responseFile->flush();
        responseFile->seek(0);
        verstr = readShortLine(*responseFile);
        build = readShortLine(*responseFile);
        done = true;
        running = false;
        // From the event loop, so a receiver may delete the checker; dropped
        // if the checker is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, v = verstr, b = build] { Q_EMIT VersionChecked(v, b); }, Qt::QueuedConnection);
    }
    responseFile.reset();
    if (redirected) {
        startRequest();
        return;
    }
    if (error)
        finishWithError();
}

void VersionChecker::finishWithError()
{
    done = true;
    running = false;
    timer->stop();
    QMetaObject::invokeMethod(this, [this] { Q_EMIT VersionCheckError(); }, Qt::QueuedConnection);
}

bool VersionChecker::isNewerVersion(const QString &verstr, const QString &build)
{
    // QRegExp "^(\d+).(\d+)\s*$": the full stop is any character (a line
    // end too), \d and \s are Unicode classes, and the match is whole.
    static const QRegularExpression pattern(
        QStringLiteral("\\A(?:(\\d+).(\\d+)\\s*)\\z"),
        QRegularExpression::UseUnicodePropertiesOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = pattern.match(verstr);
    if (!match.hasMatch())
        return false;
    const int major = match.captured(1).toInt(nullptr, 10);
    const int minor = match.captured(2).toInt(nullptr, 10);
    const QString buildText = build.isEmpty() ? QStringLiteral("0") : build.trimmed();
    bool ok = false;
    uint b = buildText.toUInt(&ok, 10);
    if (!ok)
        b = 0;

    if (major != int(VERSION_MAJOR))
        return major > int(VERSION_MAJOR);
    if (minor != int(VERSION_MINOR))
        return minor > int(VERSION_MINOR);
    return b > VERSION_BUILD;
}
