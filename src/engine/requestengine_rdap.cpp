// RDAP before WHOIS: pick the RDAP service from the bootstrap (or the servers
// list), ask it, follow redirects and the registrar referral, and leave the
// query to the WHOIS path when RDAP is not served or fails.

#include "requestengine.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "config/rdapbootstrapstore.h"
#include "config/serversmodel.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "config/rdapbootstrapfetch.h"
#include "net/rdaphttp.h"
#include "engine/rdapjson.h"
#include "engine/rdapquery.h"
#include "engine/rdaptext.h"
#include "net/retryafter.h"

namespace {

// Accept header of every RDAP GET in this file: the RDAP media type, with plain JSON also
// accepted.
const QByteArray RdapAccept = "application/rdap+json, application/json";
// The check runs before the count goes up, so one fetch follows five redirects and a sixth ends it
// as Failed.
constexpr int MaxRedirects = 5;
// The registry answer is depth 0 and a link is followed only while depth is below 2, so at most
// two referrals follow the first answer.
constexpr int MaxReferralDepth = 2;

// Short server name for log lines and chunk names: the host alone when the URL has no explicit
// port (QUrl::port() gives -1), else host and port through HostPort::format.
QString serverLabel(const QUrl &url)
{
    return url.port() > 0 ? HostPort::format(url.host(), quint16(url.port())) : url.host();
}

// The registrar's answer: the "related" link to RDAP JSON that is neither the
// answer's own address nor one already asked.
QUrl relatedLink(const QJsonObject &answer, const QUrl &answeredAt, const QSet<QString> &seen)
{
    const QJsonArray links = answer.value(QLatin1String("links")).toArray();
    QString self;
    // First pass: the href of the "self" link, matched case-sensitively; when there are several,
    // the last one wins.
    for (const QJsonValue &v : links) {
        const QJsonObject l = v.toObject();
        if (l.value(QLatin1String("rel")).toString() == QLatin1String("self"))
            self = l.value(QLatin1String("href")).toString();
    }
    // Second pass: the first link that passes every test below is the referral, so the order of
    // links in the answer decides.
    for (const QJsonValue &v : links) {
        const QJsonObject l = v.toObject();
        if (l.value(QLatin1String("rel")).toString().compare(QLatin1String("related"), Qt::CaseInsensitive) != 0)
            continue;
        if (!l.value(QLatin1String("type")).toString().contains(QLatin1String("application/rdap+json"),
                                                                 Qt::CaseInsensitive))
            continue;
        const QString href = l.value(QLatin1String("href")).toString().trimmed();
        if (href.isEmpty() || href == self)
            continue;
        const QUrl url = answeredAt.resolved(QUrl(href));
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            continue;
        // The key has the same fully encoded form that rdapFetch stores in seen, so any address
        // already asked in this request, redirects included, is skipped.
        if (seen.contains(url.toString(QUrl::FullyEncoded)))
            continue;
        return url;
    }
    return QUrl();
}

} // namespace

// What one rdapFetch call ended with, after any redirects and the one rate-limit wait. Answer is a
// 2xx JSON object; NotFound is a 404; Refused is any other status below 500 that is no redirect or
// 429; Failed carries its reason in why; Stopped means the stop flag was seen; Bound means the
// server budget was spent.
struct RequestEngine::RdapHop {
    enum Kind { Answer, NotFound, Refused, Failed, Stopped, Bound };
    Kind kind = Failed;
    QUrl url; // where the answer came from
    // HTTP status of the last response of the fetch, used by the renderer and by the Refused log
    // line.
    int status = 0;
    // Raw body, kept for NotFound and Refused too, so the sink still gets what the server sent.
    QByteArray body;
    QJsonObject object;
    // Reason of a Failed hop: it is logged, and it becomes the error text of an RDAP-only failure.
    QString why;
    QStringList notes; // what reading the answer left out, and why
};

// True while the request's shared server count is below MaxServersPerRequest; the WHOIS path
// counts against the same serversAsked. It does not count by itself, because rdapFetch increments
// after it says yes. When the budget is spent it logs the error, and the caller ends with Bound.
bool RequestEngine::rdapBudgetLeft()
{
    if (serversAsked < MaxServersPerRequest)
        return true;
    log(Error,
        QStringLiteral("> <span style=\"%1 color: %2;\">Stopped after %3 server queries, "
                       "the most one request makes</span>"),
        {QString::number(MaxServersPerRequest)});
    return false;
}

RequestEngine::RdapHop RequestEngine::rdapFetch(RdapHttp &http, const QUrl &start, QSet<QString> &seen)
{
    // Each pass of the loop is one GET. A redirect or the single rate-limit retry goes round
    // again, and every pass counts as one server asked.
    RdapHop hop;
    QUrl url = start;
    // chain holds the addresses of this fetch alone, for loop detection; seen spans the whole
    // request and keeps referrals from asking any of them again.
    QSet<QString> chain;
    int redirects = 0;
    bool retried = false;
    const int timeout = Settings::value(Settings::Keys::timeout);
    for (;;) {
        // Checked before each GET, so a stop between redirects ends the fetch before the next
        // request goes out.
        if (stopSeen()) {
            hop.kind = RdapHop::Stopped;
            return hop;
        }
        if (!rdapBudgetLeft()) {
            hop.kind = RdapHop::Bound;
            return hop;
        }
        // Counted before the GET, so a failed or redirected request still uses up the budget.
        ++serversAsked;
        const QString key = url.toString(QUrl::FullyEncoded);
        chain.insert(key);
        seen.insert(key);
        log(Plain, QStringLiteral("> <i>Starting RDAP request: url=%1</i>"), {key});
        const RdapHttp::Response r = http.get(url, RdapAccept);
        // Set on every pass, so after redirects url is the address that gave the final answer;
        // relatedLink resolves against it.
        hop.url = url;
        hop.status = r.status;
        // Recorded in the engine's stopped flag as well as in the hop.
        if (r.outcome == RdapHttp::Response::Stopped) {
            stopped = true;
            hop.kind = RdapHop::Stopped;
            return hop;
        }
        if (r.outcome == RdapHttp::Response::Failed) {
            hop.kind = RdapHop::Failed;
            hop.why = r.errorText;
            return hop;
        }

        const int s = r.status;
        // The redirect statuses. Any other 3xx status goes on to the checks below and ends as
        // Refused.
        if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
            const QByteArray location = r.header("Location").trimmed();
            // The Location header is read tolerantly and resolved against the current address, so
            // relative locations work.
            const QUrl next = url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
            // Preset to Failed so that each refusal below only needs its reason.
            hop.kind = RdapHop::Failed;
            if (location.isEmpty() || !next.isValid()) {
                hop.why = QStringLiteral("redirect (%1) without a usable Location").arg(s);
                return hop;
            }
            const QString nextKey = next.toString(QUrl::FullyEncoded);
            const QString scheme = next.scheme().toLower();
            // A step from https down to http is refused; a step from http up to https is followed.
            if (url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http")) {
                hop.why = QStringLiteral("redirect from https to http refused: %1").arg(nextKey);
                return hop;
            }
            if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
                hop.why = QStringLiteral("redirect to an address that is not http or https: %1").arg(nextKey);
                return hop;
            }
            // A loop is caught within this fetch only: A to B and back to A fails at the second A.
            if (chain.contains(nextKey)) {
                hop.why = QStringLiteral("redirect loop at %1").arg(nextKey);
                return hop;
            }
            if (redirects >= MaxRedirects) {
                hop.why = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
                return hop;
            }
            ++redirects;
            log(Plain, QStringLiteral("> RDAP redirect (%1) to %2"), {QString::number(s), nextKey});
            url = next;
            continue;
        }
        // Rate limit: one wait and one retry at most, and only with a readable Retry-After.
        if (s == 429) {
            const net::RetryAfter after = net::RetryAfter::parse(r.header("Retry-After"));
            hop.kind = RdapHop::Failed;
            if (retried) {
                hop.why = QStringLiteral("still rate limited (429) after waiting");
                return hop;
            }
            if (after.kind == net::RetryAfter::Absent) {
                hop.why = QStringLiteral("rate limited (429) without Retry-After");
                return hop;
            }
            if (after.kind == net::RetryAfter::Unreadable) {
                hop.why = QStringLiteral("rate limited (429) with a Retry-After that is neither seconds nor a date");
                return hop;
            }
            // One wait, never longer than one server may take to answer.
            const qint64 waitMs = after.ms;
            // Seconds for the log, rounded up: 1500 ms shows as 2.
            const QString secs = QString::number((waitMs + 999) / 1000);
            // timeout is in milliseconds, like the server time-out, so a longer wait fails the hop
            // instead of being waited out. When after.capped is set, the message says "more than"
            // the number shown.
            if (waitMs > timeout) {
                hop.why = after.capped
                              ? QStringLiteral("rate limited (429); Retry-After of more than %1 s is longer than the time-out").arg(secs)
                              : QStringLiteral("rate limited (429); Retry-After %1 s is longer than the time-out").arg(secs);
                return hop;
            }
            log(Warning,
                QStringLiteral("> <span style=\"%1 color: %2;\">Rate limited by %3; asking again in %4 s</span>"),
                {serverLabel(url), secs});
            // Waits in slices of at most StopFlag::SliceMs and checks the stop flag between them.
            // The +1 makes the last slice reach past waitMs so the loop ends; e.g. with waitMs 250
            // and 240 elapsed, it sleeps 11 ms.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < waitMs) {
                if (stopSeen()) {
                    hop.kind = RdapHop::Stopped;
                    return hop;
                }
                QThread::msleep(quint32(qMin<qint64>(StopFlag::SliceMs, waitMs - waited.elapsed() + 1)));
            }
            // A second 429 after this wait fails the hop.
            retried = true;
            continue;
        }
        // A server error fails the hop, so rdapRequest goes on to its next base address.
        if (s >= 500) {
            hop.kind = RdapHop::Failed;
            hop.why = QStringLiteral("server error %1").arg(s);
            return hop;
        }

        if (r.truncated) {
            // The cut-off part of a JSON document cannot be read.
            hop.kind = RdapHop::Failed;
            hop.why = QStringLiteral("answer larger than %1 MiB%2")
                          .arg(MaxAnswerBytes / (1024 * 1024))
                          .arg(r.compressed ? QStringLiteral(" after decompression") : QString());
            return hop;
        }

        hop.body = r.body;
        QJsonParseError pe;
        // Parsed whatever the status, so a 404 or a refusal with a JSON body can still be
        // rendered; notes collect what reading the answer left out.
        const QJsonDocument doc = RdapJson::parse(r.body, &pe, &hop.notes);
        if (pe.error == QJsonParseError::NoError && doc.isObject())
            hop.object = doc.object();
        // Checked before the object test, so a 404 without JSON is still NotFound, not Failed.
        if (s == 404) {
            hop.kind = RdapHop::NotFound;
            return hop;
        }
        // Any other status outside 2xx, 1xx and the unhandled 3xx included, is Refused.
        if (s < 200 || s >= 300) {
            hop.kind = RdapHop::Refused;
            return hop;
        }
        // Only a 2xx whose body is a JSON object becomes Answer; a parse error is reported with
        // its message and byte offset.
        if (hop.object.isEmpty()) {
            hop.kind = RdapHop::Failed;
            hop.why = pe.error != QJsonParseError::NoError
                          ? QStringLiteral("the answer is not JSON (%1 at byte %2)").arg(pe.errorString()).arg(pe.offset)
                          : QStringLiteral("the answer is not a JSON object");
            return hop;
        }
        hop.kind = RdapHop::Answer;
        return hop;
    }
}

// Returns 0, or -5 for an RDAP-only failure with errorCode 0 and errorText set. handled tells
// whether RDAP settled the query: an answer shown, a name refused, the budget spent, or an
// RDAP-only failure. A return of 0 with handled false leaves the query to WHOIS. The mode comes
// from setProtocol or from the "general/protocol" setting.
int RequestEngine::rdapRequest(const QString &input, QString &errorText, int &errorCode, bool &handled)
{
    handled = false;
    const int mode = forcedProtocol >= 0 ? forcedProtocol : Settings::value(Settings::Keys::protocol);
    // WHOIS-only: nothing is fetched and handled stays false.
    if (mode == Settings::ProtocolWhoisOnly)
        return 0;
    const bool rdapOnly = mode == Settings::ProtocolRdapOnly;
    const RdapQuery query = RdapQuery::classify(input);
    // A query with no RDAP form is an error only in RDAP-only mode; otherwise it goes to WHOIS
    // without a word here.
    if (query.kind == RdapQuery::None) {
        if (rdapOnly) {
            handled = true;
            log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">RDAP has no query form for %3</span>"),
                {input.trimmed()});
            // Nothing could be asked: a failed query, as any RDAP-only failure.
            errorCode = 0;
            errorText = QStringLiteral("RDAP has no query form for %1").arg(input.trimmed());
            return -5;
        }
        return 0;
    }
    // A name the WHOIS path would refuse is refused here too, before
    // anything (the bootstrap included) is fetched.
    const bool named = query.kind == RdapQuery::Domain || query.kind == RdapQuery::Nameserver;
    // The refusal goes through acceptDomainName, and handled ends the query with status 0.
    if (named && !query.name.ok()) {
        acceptDomainName(query.name);
        handled = true;
        return 0;
    }

    const int timeout = Settings::value(Settings::Keys::timeout);
    // One client serves the bootstrap refresh, every base and every referral, bounded by the
    // time-out and MaxAnswerBytes.
    RdapHttp http(stopFlag, timeout, MaxAnswerBytes);

    // The bootstrap file this query needs, fetched again first when stale.
    const RdapBootstrapStore::Result boot =
        RdapBootstrapStore::table(query.registry, [&](const QUrl &url) {
            // The store calls this only when it refreshes this registry's file; a stop seen by the
            // fetch is recorded in stopped.
            log(Plain, QStringLiteral("> Refreshing the RDAP bootstrap from %1"), {url.toString()});
            bool wasStopped = false;
            const RdapBootstrapStore::Fetched f = fetchBootstrapFile(http, url, &wasStopped);
            if (wasStopped)
                stopped = true;
            return f;
        });
    // A stop during the refresh ends the RDAP path with nothing more logged.
    if (stopSeen())
        return 0;
    for (const QString &note : boot.notes)
        log(Warning, QStringLiteral("> <span style=\"%1 color: %2;\">%3</span>"), {note});
    // A failed refresh names the table in use: none, the shipped snapshot, or the stored copy with
    // its publication.
    if (boot.refreshAttempted && !boot.refreshed)
        log(Warning,
            QStringLiteral("> <span style=\"%1 color: %2;\">RDAP bootstrap not refreshed (%3); %4 is used</span>"),
            {boot.problem, !boot.table        ? QStringLiteral("no copy")
                           : boot.fromSnapshot ? QStringLiteral("the shipped snapshot")
                                               : QStringLiteral("the copy of %1").arg(boot.publication)});

    // Base addresses from the bootstrap for this registry and query; none when no table was
    // obtained.
    QStringList bases = boot.table ? query.basesIn(*boot.table) : QStringList();
    // Only when the bootstrap gives no base and a servers list is present is the matching record's
    // rdap field used. IPv4 registries are looked up here for names and addresses. An IPv6 query
    // has no case here and relies on the bootstrap alone.
    if (bases.isEmpty() && model) {
        // Registries that serve RDAP but are missing from the bootstrap.
        const whoisServer *server = nullptr;
        switch (query.kind) {
        case RdapQuery::Domain:
        case RdapQuery::Nameserver:
            if (query.registry == RdapBootstrap::Dns)
                server = model->serverForDomain(query.value, false, true);
            else if (query.registry == RdapBootstrap::Ipv4)
                server = model->serverForIPv4(query.address.toString(), false, true);
            break;
        case RdapQuery::Ip:
            if (query.registry == RdapBootstrap::Ipv4)
                server = model->serverForIPv4(query.address.toString(), false, true);
            break;
        case RdapQuery::Autnum:
        case RdapQuery::Entity:
            server = model->serverForHandle(query.value, false);
            break;
        case RdapQuery::None:
            break;
        }
        // A record's rdap address becomes the only candidate, ordered through preferredBases like
        // bootstrap bases.
        if (server && !server->rdap.isEmpty())
            bases = RdapBootstrap::preferredBases({server->rdap});
    }
    // No base from either source: an error in RDAP-only mode, else the query goes to WHOIS.
    if (bases.isEmpty()) {
        if (rdapOnly) {
            handled = true;
            if (named)
                acceptDomainName(query.name);
            log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">No RDAP service is known for %3</span>"),
                {query.describe()});
            errorCode = 0;
            errorText = QStringLiteral("No RDAP service is known for %1").arg(query.describe());
            return -5;
        }
        return 0;
    }

    log(Plain, QStringLiteral("> <b>Starting smart RDAP request: query=%1</b>"), {query.describe()});
    // Its forms, as the WHOIS path shows them: a look-alike is plain to see.
    if (named)
        acceptDomainName(query.name);
    // Shared by every base and referral, so relatedLink never leads back to an address asked in
    // this request.
    QSet<QString> seen;
    RdapHop hop;
    // Bases are tried in order until one gives anything but Failed, and each failure is logged;
    // the last hop decides. E.g. a first base answering 503 and a second answering 200 end as
    // Answer from the second.
    for (const QString &base : std::as_const(bases)) {
        hop = rdapFetch(http, RdapQuery::join(base, query.path()), seen);
        if (hop.kind != RdapHop::Failed)
            break;
        log(Warning, QStringLiteral("> <span style=\"%1 color: %2;\">RDAP request failed: %3</span>"), {hop.why});
    }
    // Stopped returns without handled. Bound sets handled, so the query is not left to WHOIS once
    // the budget is spent.
    switch (hop.kind) {
    case RdapHop::Stopped:
        return 0;
    case RdapHop::Bound:
        handled = true;
        return 0;
    // Every base failed: RDAP-only returns -5 with the last reason; otherwise the fallback is
    // logged and handled stays false.
    case RdapHop::Failed:
        if (rdapOnly) {
            handled = true;
            errorCode = 0;
            errorText = hop.why;
            return -5;
        }
        log(Warning, QStringLiteral("> <span style=\"%1 color: %2;\">Falling back to WHOIS for %3</span>"),
            {input.trimmed()});
        return 0;
    case RdapHop::NotFound:
    case RdapHop::Refused:
    case RdapHop::Answer:
        break;
    }

    // NotFound and Refused count as answers: they are shown, and WHOIS is not asked.
    handled = true;
    // Registry, then registrar: each answer its own chunk.
    for (int depth = 0;; ++depth) {
        // Each hop goes out three ways: the body as text, the bytes with a final newline ensured,
        // and the rendered chunk named after the server and the name.
        sink.rawChunk(QString::fromUtf8(hop.body));
        // One document per line, so two answers never run together.
        sink.rawBytes(hop.body.endsWith('\n') ? hop.body : hop.body + '\n');
        QStringList notes = hop.notes;
        sink.rdapChunk(chunkName(serverLabel(hop.url), query.name), RdapText::render(hop.object, hop.status, &notes),
                       hop.body);
        for (const QString &note : std::as_const(notes))
            log(Warning, QStringLiteral("> <span style=\"%1 color: %2;\">RDAP answer from %3: %4</span>"),
                {serverLabel(hop.url), note});
        // A 404 or a refusal is shown and logged, then the request ends without looking for a
        // referral.
        if (hop.kind == RdapHop::NotFound) {
            log(Warning, QStringLiteral("> <span style=\"%1 color: %2\">No records found.</span>"));
            return 0;
        }
        if (hop.kind == RdapHop::Refused) {
            log(Error, QStringLiteral("> <span style=\"%1 color: %2;\">RDAP server %3 refused the query (%4)</span>"),
                {serverLabel(hop.url), QString::number(hop.status)});
            return 0;
        }
        log(Plain, QStringLiteral("> <i>Request completed succesfully</i>"));

        // Registry to registrar is a domain's road; networks' related links
        // lead elsewhere.
        if (query.kind != RdapQuery::Domain && query.kind != RdapQuery::Nameserver)
            return 0;
        // Only links not asked before, redirects included, qualify; an empty result ends the
        // chain.
        const QUrl next = relatedLink(hop.object, hop.url, seen);
        if (next.isEmpty())
            return 0;
        // Encoded as it will be asked: decoding would put characters of the
        // server's choosing (bidirectional controls among them) into the log.
        const QString shown = next.toString(QUrl::FullyEncoded);
        // Checked before the fetch: depths 0 and 1 follow a link, and depth 2 logs and stops.
        if (depth >= MaxReferralDepth) {
            log(Warning,
                QStringLiteral("> <span style=\"%1 color: %2;\">Referral to %3 not followed: "
                               "referrals go %4 deep at most</span>"),
                {shown, QString::number(MaxReferralDepth)});
            return 0;
        }
        log(Information, QStringLiteral("> <span style=\"%1 color: %2;\">Referral found: %3</span>"), {shown});
        // The registrar's hop is shown on the next pass, one depth deeper; a stop or a spent
        // budget ends the loop without it.
        hop = rdapFetch(http, next, seen);
        if (hop.kind == RdapHop::Stopped || hop.kind == RdapHop::Bound)
            return 0;
        if (hop.kind == RdapHop::Failed) {
            // The registry's answer stands.
            log(Warning, QStringLiteral("> <span style=\"%1 color: %2;\">RDAP request failed: %3</span>"), {hop.why});
            return 0;
        }
    }
}
