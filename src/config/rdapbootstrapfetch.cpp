/*
 * Turns one HTTP GET of a bootstrap file into the store's Fetched record. A stop, a transport
 * failure, a status other than 200 and an oversized body each become an error text. Only a
 * complete 200 body is kept, with its Cache-Control and Expires headers for the store's lifetime
 * calculation.
 */
#include "rdapbootstrapfetch.h"

#include "config/rdapbootstrap.h"

RdapBootstrapStore::Fetched fetchBootstrapFile(RdapHttp &client, const QUrl &url, bool *stopped)
{
    RdapBootstrapStore::Fetched f;
    // Reading stops at the store's own cap: a larger file is refused anyway.
    const RdapHttp::Response r = client.get(url, "application/json", RdapBootstrap::MaxFileBytes + 1);
    if (stopped)
        *stopped = r.outcome == RdapHttp::Response::Stopped;
    if (r.outcome == RdapHttp::Response::Stopped) {
        f.error = QStringLiteral("stopped");
        f.stopped = true;
    }
    else if (r.outcome == RdapHttp::Response::Failed)
        f.error = r.errorText;
    else if (r.status != 200)
        f.error = QStringLiteral("HTTP status %1").arg(r.status);
    else if (r.truncated || r.body.size() > RdapBootstrap::MaxFileBytes)
        f.error = QStringLiteral("the file is larger than %1 MiB").arg(RdapBootstrap::MaxFileBytes / (1024 * 1024));
    else {
        f.ok = true;
        f.body = r.body;
        f.cacheControl = QString::fromLatin1(r.header("Cache-Control"));
        f.expires = QString::fromLatin1(r.header("Expires"));
    }
    return f;
}
