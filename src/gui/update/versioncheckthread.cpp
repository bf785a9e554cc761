/*
 * Runs one version check synchronously and wraps it in a worker thread. runVersionCheck loops over
 * the target address. Each pass checks the scheme, opens a fresh temporary file and asks
 * net::HttpClient for the page with the time left on one shared deadline. It then either follows a
 * 301 or 302 to the next address or reads two lines back from the file. VersionCheckThread keeps
 * the arguments and a StopFlag: run() passes the flag into the check and emits checked() only when
 * no stop was requested, and the destructor requests a stop and waits.
 */
#include "versioncheckthread.h"

#include <QDeadlineTimer>
#include <QTemporaryFile>

#include "core/clientidstring.h"
#include "net/httpclient.h"

namespace {
bool isHttpUrl(const QUrl &u)
{
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// One line of at most 1023 bytes, as 8-bit text; empty when nothing is left.
QString readShortLine(QIODevice &file)
{
    char buffer[1024];
    // QIODevice::readLine stores at most 1023 bytes plus a terminating null here, so a longer
    // first line is split and its rest is what the second call returns as the build.
    const qint64 n = file.readLine(buffer, sizeof buffer);
    return n > 0 ? QString::fromLatin1(buffer, int(n)) : QString();
}

QString seconds(int ms)
{
    // Six significant digits: 20000 ms gives "20", 1500 ms gives "1.5".
    return QString::number(double(ms) / 1000.0, 'g', 6);
}

VersionCheckResult failure(const QString &text)
{
    VersionCheckResult r;
    r.errorText = text;
    return r;
}
} // namespace

VersionCheckResult runVersionCheck(const QUrl &url, int timeLimitMs, int maxRedirects, qint64 maxBody,
                                   const StopFlag *stop)
{
    // One limit for the whole check: a chain of slow redirects ends with it too.
    const QDeadlineTimer deadline(timeLimitMs);
    net::HttpClient client;
    QUrl target = url;
    // redirects counts the redirects already followed. With maxRedirects 5, the answers at
    // redirects 0 to 4 may redirect, and a 301 or 302 answering the sixth request, at redirects 5,
    // fails below.
    for (int redirects = 0;; ++redirects) {
        if (!isHttpUrl(target))
            return failure(QStringLiteral("The site's address is not an http or https address"));
        // A new file for each answer, so a redirect's page never mixes in.
        QTemporaryFile file;
        if (!file.open())
            return failure(QStringLiteral("Cannot make a temporary file (%1)").arg(file.errorString()));

        net::HttpRequest request;
        request.url = target.toEncoded();
        request.userAgent = clientIdString(false).toLatin1();
        request.headers = {{"Connection", "Keep-Alive"}};
        // Once the deadline has passed, remainingTime() is 0. The floor of 1 ms still hands the
        // client a positive limit, so it times out at once.
        request.wholeTimeoutMs = int(qMax<qint64>(1, deadline.remainingTime()));
        request.maxBody = maxBody;
        request.stop = stop;
        const net::HttpResponse response = client.perform(request, &file);

        switch (response.error) {
        case net::HttpResponse::Error::None:
            break;
        case net::HttpResponse::Error::WholeTimeout:
        case net::HttpResponse::Error::IdleTimeout:
            // The text names the whole limit, not the part that was left for this hop.
            return failure(QStringLiteral("No answer from %1 within %2 s").arg(response.host, seconds(timeLimitMs)));
        case net::HttpResponse::Error::LookupTimeout:
            return failure(QStringLiteral("Host name lookup of %1 timed out after %2 s")
                               .arg(response.host, seconds(timeLimitMs)));
        default:
            return failure(response.errorText);
        }

        const int status = response.status;
        // Only 301 and 302 are followed; 303, 307 and 308 end as a status failure below.
        if (status == 301 || status == 302) {
            const QByteArray location = response.header("Location").trimmed();
            if (location.isEmpty())
                return failure(QStringLiteral("The site's redirect (%1) names no address").arg(status));
            const QUrl next = target.resolved(QUrl::fromEncoded(location));
            if (!isHttpUrl(next))
                return failure(QStringLiteral("The site redirects to an address that is not http or https"));
            if (redirects >= maxRedirects)
                return failure(QStringLiteral("The site redirects more than %1 times").arg(maxRedirects));
            target = next;
            continue;
        }
        if (status != 200)
            return failure(QStringLiteral("The site answered with status %1").arg(status));
        // A failed write to the file shows in its error state. Flushing before the seek makes
        // every buffered byte visible to the reads that follow.
        if (file.error() != QFileDevice::NoError || !file.flush())
            return failure(QStringLiteral("Cannot write the temporary file (%1)").arg(file.errorString()));
        if (!file.seek(0))
            return failure(QStringLiteral("Cannot read the temporary file (%1)").arg(file.errorString()));
        VersionCheckResult r;
        r.ok = true;
        // Both lines keep their line end; a body with fewer lines leaves build, or both, empty.
        r.verstr = readShortLine(file);
        r.build = readShortLine(file);
        return r;
    }
}

VersionCheckThread::VersionCheckThread(const QUrl &url, int timeLimitMs, int maxRedirects, qint64 maxBody)
    : url(url)
    , timeLimitMs(timeLimitMs)
    , maxRedirects(maxRedirects)
    , maxBody(maxBody)
{
}

VersionCheckThread::~VersionCheckThread()
{
    stop();
    // The check polls its stop flag between slices, so wait() returns within about one slice.
    wait();
}

void VersionCheckThread::run()
{
    const VersionCheckResult result = runVersionCheck(url, timeLimitMs, maxRedirects, maxBody, &stopFlag);
    // A check that finished just as the stop came is dropped too.
    if (!stopFlag.isSet())
        Q_EMIT checked(result);
}
