#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include "engine/queryvalue.h"
#include "engine/rdapquery.h"

class RdapHttp;
class RequestContext;
namespace net { struct RetryAfter; }

// RDAP before WHOIS: pick the RDAP service from the bootstrap (or the
// servers list), ask it, follow redirects and the registrar referral, and
// leave the query to the WHOIS path when RDAP is not served or fails.
class RdapDriver
{
public:
    RdapDriver(RequestContext &ctx, const QueryValue &value);
    // handled is false when the WHOIS path is to run after it. 0, or -5
    // for an RDAP-only request that failed (the error in the context).
    int run(bool &handled);

private:
    // One server's answer, after redirects and one rate-limit retry.
    struct Hop {
        enum Kind { Answer, NotFound, Refused, Failed, Stopped, Bound };
        Kind kind = Failed;
        QUrl url; // where the answer came from
        int status = 0;
        QByteArray body;
        QJsonObject object;
        QString why;
        QStringList notes; // what reading the answer left out, and why
        // Every exchange of the hop (redirects too) came from the cache.
        int exchanges = 0;
        int cached = 0;
        qint64 storedAtMs = 0; // the oldest of them
    };
    struct Fetch; // the state of one fetch()

    int failRdapOnly(bool &handled, const QString &why);
    void askRegisteredName();
    void logFailed(const Hop &hop);
    QStringList bases(RdapHttp &http);
    QStringList bootstrapBases(RdapHttp &http);
    QStringList listBases() const;
    int firstAnswer(RdapHttp &http, const QStringList &bases, bool &handled, Hop &hop);
    int answers(RdapHttp &http, Hop hop);
    void showAnswer(const Hop &hop, int depth);

    Hop fetch(RdapHttp &http, const QUrl &start);
    bool redirect(Fetch &f, int status, const QByteArray &location);
    bool rateLimited(Fetch &f, const net::RetryAfter &after);
    void readBody(Fetch &f, const QByteArray &body, bool truncated, bool compressed);

    RequestContext &ctx;
    const QueryValue &value;
    RdapQuery query;
    Idn::Name typedName; // the name as typed, for headings and the log
    bool rdapOnly = false;
    bool named = false;
    QSet<QString> seen; // every address asked, so no referral asks one again
};
