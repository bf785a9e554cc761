// RDAP before WHOIS: the service, the answers, redirects, the rate-limit
// retry and the registrar referral.

#include "rdapdriver.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include "config/rdapbootstrapstore.h"
#include "engine/requestcontext.h"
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

// Sent as the Accept header of every RDAP GET in fetch(). The plain JSON type is listed second, so
// a server that labels its answers only application/json still matches.
const QByteArray RdapAccept = "application/rdap+json, application/json";
// Redirects allowed within one fetch(). redirect() refuses a hop when f.redirects has already
// reached this count: the fifth redirect is followed, the sixth fails the hop.
constexpr int MaxRedirects = 5;
// answers() counts the registry as depth 0, the registrar as 1 and one further referral as 2. A
// related link found at depth 2 is only logged as too deep and is never fetched.
constexpr int MaxReferralDepth = 2;

QString serverLabel(const QUrl &url)
{
    // url.port() is -1 when the URL names no port, so such a server is labelled by its host alone,
    // without ":443".
    return url.port() > 0 ? HostPort::format(url.host(), quint16(url.port())) : url.host();
}

// The registrar's answer: the "related" link to RDAP JSON that is neither the
// answer's own address nor one already asked.
QUrl relatedLink(const QJsonObject &answer, const QUrl &answeredAt, const QSet<QString> &seen)
{
    // First pass: find the answer's self link so the second pass can skip a related link that
    // points back at this same answer. When several self links appear, the last one wins.
    const QJsonArray links = answer.value(QLatin1String("links")).toArray();
    QString self;
    for (const QJsonValue &v : links) {
        const QJsonObject l = v.toObject();
        if (l.value(QLatin1String("rel")).toString() == QLatin1String("self"))
            self = l.value(QLatin1String("href")).toString();
    }
    for (const QJsonValue &v : links) {
        const QJsonObject l = v.toObject();
        // Only links with rel "related" (any case) and a type naming application/rdap+json are
        // taken, so a related link to an HTML page is skipped.
        if (l.value(QLatin1String("rel")).toString().compare(QLatin1String("related"), Qt::CaseInsensitive) != 0)
            continue;
        if (!l.value(QLatin1String("type")).toString().contains(QLatin1String("application/rdap+json"),
                                                                 Qt::CaseInsensitive))
            continue;
        const QString href = l.value(QLatin1String("href")).toString().trimmed();
        if (href.isEmpty() || href == self)
            continue;
        // Resolved against the address that answered, so a relative href becomes absolute before
        // the scheme check and before the lookup in seen.
        const QUrl url = answeredAt.resolved(QUrl(href));
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            continue;
        // seen holds FullyEncoded strings, the same form that fetch() inserts. Comparing in any
        // other form would let an address already asked through.
        if (seen.contains(url.toString(QUrl::FullyEncoded)))
            continue;
        return url;
    }
    return QUrl();
}

} // namespace

// The loop state of one fetch() call, carried across its redirects and its single rate-limit
// retry. chain covers this fetch only, while the driver's seen spans the whole request.
struct RdapDriver::Fetch {
    Hop hop;
    QUrl url;
    QSet<QString> chain; // addresses of this fetch's redirects
    int redirects = 0;
    bool retried = false;
};

RdapDriver::RdapDriver(RequestContext &ctx, const QueryValue &value)
    : ctx(ctx)
    , value(value)
{
}

int RdapDriver::run(bool &handled)
{
    // Overall flow: classify the query, find the service bases, ask each base until one does not
    // fail, then walk registry and registrar answers. handled stays false whenever the WHOIS path
    // should still run.
    handled = false;
    if (ctx.protocol == Settings::ProtocolWhoisOnly)
        return 0;
    rdapOnly = ctx.protocol == Settings::ProtocolRdapOnly;
    // value.text is classified rather than the typed text, so a URL or e-mail address is asked by
    // its host.
    query = RdapQuery::classify(value.text);
    const QString input = value.trimmed();
    if (query.kind == RdapQuery::None) {
        if (!rdapOnly)
            return 0;
        ctx.log(LogEvent(LogEvent::RdapNoForm).withQuery(input));
        // Nothing could be asked: a failed query, as any RDAP-only failure.
        return failRdapOnly(handled, QStringLiteral("RDAP has no query form for %1").arg(input));
    }
    // A name the WHOIS path would refuse is refused here too, before
    // anything (the bootstrap included) is fetched.
    named = query.kind == RdapQuery::Domain || query.kind == RdapQuery::Nameserver;
    if (named && !query.name.ok()) {
        ctx.acceptDomainName(query.name);
        // Setting handled keeps the WHOIS path from running for a name that is refused here. The
        // return value 0 is not an RDAP-only failure.
        handled = true;
        return 0;
    }
    typedName = query.name;

    // One client serves both the bootstrap refresh and every answer of this request. Each exchange
    // is bounded by the request's time-out and by MaxAnswerBytes.
    RdapHttp http(ctx.stopFlag, ctx.timeoutMs, RequestContext::MaxAnswerBytes);
    const QStringList found = bases(http);
    // A stop seen while the bootstrap was being fetched ends the request quietly: no WHOIS
    // fallback and no failure text.
    if (ctx.stopped)
        return 0;
    if (found.isEmpty()) {
        // In the default protocol mode, a query with no known RDAP service simply goes to WHOIS.
        // Only RDAP-only mode reports it as a failure.
        if (!rdapOnly)
            return 0;
        if (named)
            ctx.acceptDomainName(query.name);
        ctx.log(LogEvent(LogEvent::RdapNoService).withQuery(query.describe()));
        return failRdapOnly(handled, QStringLiteral("No RDAP service is known for %1").arg(query.describe()));
    }

    ctx.log(LogEvent(LogEvent::RdapSmartStart).withQuery(query.describe()));
    // Its forms, as the WHOIS path shows them: a look-alike is plain to see.
    if (named)
        ctx.acceptDomainName(typedName);
    // The start is logged with the query as classified. askRegisteredName() may then shorten it,
    // while typedName keeps the name as typed for headings.
    askRegisteredName();
    Hop hop;
    // Bases are tried in order, and the first hop that did not fail ends the loop. found is not
    // empty here, so hop is always set by at least one fetch.
    for (const QString &base : found) {
        hop = fetch(http, RdapQuery::join(base, query.path()));
        if (hop.kind != Hop::Failed)
            break;
        logFailed(hop);
    }
    switch (hop.kind) {
    case Hop::Stopped:
        return 0;
    case Hop::Bound:
        handled = true;
        return 0;
    // hop holds the failure of the last base tried. RDAP-only mode reports that reason; otherwise
    // rdapFailed is set and WHOIS takes over.
    case Hop::Failed:
        if (rdapOnly)
            return failRdapOnly(handled, hop.why);
        ctx.log(LogEvent(LogEvent::RdapFallback).withQuery(input));
        ctx.rdapFailed = true;
        return 0;
    case Hop::NotFound:
    case Hop::Refused:
    case Hop::Answer:
        break;
    }
    // A 404 or a refusal counts as RDAP's answer: it is shown and WHOIS is not asked.
    handled = true;
    return answers(http, hop);
}

// A registry holds registered names: "www.example.com" or a URL's host
// asked as typed gets a 404 from it. Its service is the same (the TLD is),
// so only the name changes; reverse names are the address registries'.
void RdapDriver::askRegisteredName()
{
    // Only a domain query aimed at a DNS registry is shortened. Reverse names go to the address
    // registries and keep their full form.
    if (query.kind != RdapQuery::Domain || query.registry != RdapBootstrap::Dns)
        return;
    const QString registered = value.registeredName();
    // Nothing changes when registeredName() is empty (a public suffix alone or a refused name) or
    // already equals the name asked.
    if (registered.isEmpty() || registered == query.value)
        return;
    // Classified again so that the path and the registry follow the shorter name. If it fails to
    // classify as a valid domain, the original query stands.
    const RdapQuery shorter = RdapQuery::classify(registered);
    if (shorter.kind != RdapQuery::Domain || !shorter.name.ok())
        return;
    ctx.log(LogEvent(LogEvent::RdapRegisteredName).withQuery(shorter.value).withDetail(query.value));
    query = shorter;
}

// The HTTP status and URL go with the words, so that a record of the
// request sees a 429 that never became an answer.
void RdapDriver::logFailed(const Hop &hop)
{
    // The failure reason always goes into the event. Server and URL are added only once a URL was
    // reached, and the status only when an HTTP status came back.
    LogEvent e(LogEvent::RdapFailed);
    e.withDetail(hop.why);
    if (!hop.url.isEmpty())
        e.withServer(serverLabel(hop.url)).withQuery(hop.url.toString(QUrl::FullyEncoded));
    if (hop.status > 0)
        e.withExtra(QString::number(hop.status));
    ctx.log(e);
}

int RdapDriver::failRdapOnly(bool &handled, const QString &why)
{
    // The request fails with -5: errorCode is cleared, the reason goes into errorText, and handled
    // keeps the WHOIS path from running.
    handled = true;
    ctx.errorCode = 0;
    ctx.errorText = why;
    return -5;
}

QStringList RdapDriver::bases(RdapHttp &http)
{
    // The servers list is consulted only when the bootstrap gives nothing and no stop was seen
    // while it was being fetched.
    const QStringList fromBootstrap = bootstrapBases(http);
    if (!fromBootstrap.isEmpty() || ctx.stopped)
        return fromBootstrap;
    return listBases();
}

// The bootstrap file this query needs, fetched again first when stale.
QStringList RdapDriver::bootstrapBases(RdapHttp &http)
{
    // The store calls this callback with the bootstrap file's address when the file must be
    // fetched. The callback waits for that host's turn in the batch before fetching.
    const RdapBootstrapStore::Result boot = RdapBootstrapStore::table(query.registry, [&](const QUrl &url) {
        ctx.log(LogEvent(LogEvent::BootstrapRefresh).withDetail(url.toString()));
        bool wasStopped = false;
        // The bootstrap's host is asked like any other in a batch.
        HostLimiter::Turn turn = ctx.hostTurn(url);
        // When the host limiter grants no turn, the refresh is reported to the store as stopped
        // and no request is made.
        if (!turn.granted()) {
            RdapBootstrapStore::Fetched stopped;
            stopped.error = QStringLiteral("stopped");
            stopped.stopped = true;
            return stopped;
        }
        const RdapBootstrapStore::Fetched f = fetchBootstrapFile(http, url, &wasStopped);
        // The turn is released right after the download, so the host is not held while the table
        // is read.
        turn.release();
        // A stop during the download is copied onto the context, so that the stopSeen() check
        // below returns an empty list.
        if (wasStopped)
            ctx.stopped = true;
        return f;
    });
    if (ctx.stopSeen())
        return {};
    for (const QString &note : boot.notes)
        ctx.log(LogEvent(LogEvent::Note).withDetail(note));
    // The refresh was tried and failed. The log names the copy now in use: none, the shipped
    // snapshot, or an earlier publication.
    if (boot.refreshAttempted && !boot.refreshed)
        ctx.log(LogEvent(LogEvent::BootstrapNotRefreshed)
                    .withDetail(boot.problem)
                    .withExtra(!boot.table        ? QStringLiteral("no copy")
                               : boot.fromSnapshot ? QStringLiteral("the shipped snapshot")
                                                   : QStringLiteral("the copy of %1").arg(boot.publication)));
    // With no table at all the list is empty, and bases() falls back to the servers list.
    return boot.table ? query.basesIn(*boot.table) : QStringList();
}

// Registries that serve RDAP but are missing from the bootstrap.
QStringList RdapDriver::listBases() const
{
    // Looks up the query in the configured servers list. A domain or nameserver whose registry is
    // IPv4 (a reverse name) is looked up by its address. IPv6 queries and all other combinations
    // find no server.
    const ServersModel &model = *ctx.model;
    const whoisServer *server = nullptr;
    switch (query.kind) {
    case RdapQuery::Domain:
    case RdapQuery::Nameserver:
        if (query.registry == RdapBootstrap::Dns)
            server = model.serverForDomain(query.value, false, true);
        else if (query.registry == RdapBootstrap::Ipv4)
            server = model.serverForIPv4(query.address.toString(), false, true);
        break;
    case RdapQuery::Ip:
        if (query.registry == RdapBootstrap::Ipv4)
            server = model.serverForIPv4(query.address.toString(), false, true);
        break;
    case RdapQuery::Autnum:
    case RdapQuery::Entity:
        server = model.serverForHandle(query.value, false);
        break;
    case RdapQuery::None:
        break;
    }
    // Only a listed server that has an RDAP address counts, and preferredBases() decides the order
    // of its entries.
    if (server && !server->rdap.isEmpty())
        return RdapBootstrap::preferredBases({server->rdap});
    return {};
}

// Registry, then registrar: each answer its own chunk.
int RdapDriver::answers(RdapHttp &http, Hop hop)
{
    // Each pass shows one answer, including a 404 or a refusal, before deciding whether to follow
    // a referral. depth selects the role shown with the answer.
    for (int depth = 0;; ++depth) {
        showAnswer(hop, depth);
        const QString label = serverLabel(hop.url);
        if (hop.kind == Hop::NotFound) {
            // A 404 at any depth ends the walk with no records. A 404 from the registrar still
            // leaves the registry's answer shown.
            ctx.noRecordsSeen = true;
            ctx.log(LogEvent(LogEvent::NoRecords).withServer(label).withQuery(query.describe()));
            return 0;
        }
        if (hop.kind == Hop::Refused) {
            ctx.log(LogEvent(LogEvent::RdapRefused).withServer(label).withExtra(QString::number(hop.status)));
            return 0;
        }
        // recordsShown is set only for a real answer, never for a NotFound or Refused hop.
        ctx.recordsShown = true;
        ctx.log(LogEvent(LogEvent::ServerDone).withServer(label).withQuery(query.describe()));

        // Registry to registrar is a domain's road; networks' related links
        // lead elsewhere.
        if (!named)
            return 0;
        // relatedLink() skips every address in seen, redirect targets included, so a registrar
        // that links back to the registry ends the walk.
        const QUrl next = relatedLink(hop.object, hop.url, seen);
        if (next.isEmpty())
            return 0;
        // Encoded as it will be asked: decoding would put characters of the
        // server's choosing (bidirectional controls among them) into the log.
        const QString shown = next.toString(QUrl::FullyEncoded);
        // The depth check comes after the link is found, so that the link which was left
        // unfollowed still appears in the log.
        if (depth >= MaxReferralDepth) {
            ctx.log(LogEvent(LogEvent::RdapReferralTooDeep).withDetail(shown).withExtra(QString::number(MaxReferralDepth)));
            return 0;
        }
        ctx.log(LogEvent(LogEvent::ReferralFound).withDetail(shown).withServer(serverLabel(next)));
        hop = fetch(http, next);
        // Bound means the request's server budget is spent (takeServer() refused). The answers
        // already shown stand.
        if (hop.kind == Hop::Stopped || hop.kind == Hop::Bound)
            return 0;
        if (hop.kind == Hop::Failed) {
            // The registry's answer stands.
            logFailed(hop);
            return 0;
        }
    }
}

void RdapDriver::showAnswer(const Hop &hop, int depth)
{
    // Copied so that RdapText::render() can add its own notes to the ones left by parsing. All of
    // them are logged after the answer.
    QStringList notes = hop.notes;
    AnswerEvent e;
    e.protocol = AnswerEvent::Rdap;
    e.server = serverLabel(hop.url);
    // Without an explicit port, the port is taken from the scheme: 80 for http, 443 otherwise.
    e.port = hop.url.port() > 0 ? quint16(hop.url.port()) : quint16(hop.url.scheme() == QLatin1String("http") ? 80 : 443);
    e.heading = RequestContext::heading(e.server, typedName);
    // Depth 0 is shown as the registry, depth 1 as the registrar, and anything deeper as a
    // referral.
    e.role = depth == 0 ? AnswerEvent::Registry : depth == 1 ? AnswerEvent::Registrar : AnswerEvent::Referral;
    e.hop = depth;
    e.typedQuery = ctx.typedQuery;
    e.sentQuery = hop.url.toString(QUrl::FullyEncoded);
    e.noRecords = hop.kind == Hop::NotFound;
    e.lines = RdapText::render(hop.object, hop.status, &notes);
    e.rawText = QString::fromUtf8(hop.body);
    e.raw = hop.body;
    e.json = hop.body;
    // An answer counts as cached only when every exchange of the hop was. A cached redirect
    // followed by a fresh answer gives exchanges 2 and cached 1, so it is shown as fetched.
    e.fromCache = hop.exchanges > 0 && hop.cached == hop.exchanges;
    if (e.fromCache)
        e.storedAt = QDateTime::fromMSecsSinceEpoch(hop.storedAtMs, Qt::UTC);
    ctx.sink.answer(e);
    for (const QString &note : std::as_const(notes))
        ctx.log(LogEvent(LogEvent::RdapAnswerNote).withServer(e.server).withDetail(note));
}

RdapDriver::Hop RdapDriver::fetch(RdapHttp &http, const QUrl &start)
{
    Fetch f;
    f.url = start;
    // Each pass is one HTTP exchange. Stop and server budget are checked before every exchange,
    // redirects and the rate-limit retry included.
    for (;;) {
        if (ctx.stopSeen()) {
            f.hop.kind = Hop::Stopped;
            return f.hop;
        }
        if (!ctx.takeServer()) {
            f.hop.kind = Hop::Bound;
            return f.hop;
        }
        // The address goes into chain (loop detection for this fetch) and into seen (referral
        // filtering for the whole request) before it is asked.
        const QString key = f.url.toString(QUrl::FullyEncoded);
        f.chain.insert(key);
        seen.insert(key);
        ctx.log(LogEvent(LogEvent::RdapServerStart)
                    .withProtocol(QStringLiteral("RDAP"))
                    .withServer(serverLabel(f.url))
                    .withDetail(key));
        const RdapHttp::Response r = ctx.rdapGet(http, f.url, RdapAccept);
        ++f.hop.exchanges;
        if (ctx.lastFromCache) {
            ++f.hop.cached;
            // storedAtMs keeps the oldest storage time among the cached exchanges; 0 means none
            // has been recorded yet.
            f.hop.storedAtMs = f.hop.storedAtMs ? qMin(f.hop.storedAtMs, ctx.lastStoredAtMs) : ctx.lastStoredAtMs;
        }
        // The URL and status are rewritten on each pass, so the returned hop describes the last
        // address asked.
        f.hop.url = f.url;
        f.hop.status = r.status;
        if (r.outcome == RdapHttp::Response::Stopped) {
            ctx.stopped = true;
            f.hop.kind = Hop::Stopped;
            return f.hop;
        }
        if (r.outcome == RdapHttp::Response::Failed) {
            f.hop.kind = Hop::Failed;
            f.hop.why = r.errorText;
            return f.hop;
        }
        const int s = r.status;
        // Only these five statuses are treated as redirects. Any other 3xx falls through to
        // readBody(), which refuses it.
        if (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) {
            if (redirect(f, s, r.header("Location").trimmed()))
                continue;
            return f.hop;
        }
        if (s == 429) {
            const net::RetryAfter after = net::RetryAfter::parse(r.header("Retry-After"));
            // The limiter is told the wait in milliseconds, or -1 when Retry-After gives no usable
            // wait, before this fetch decides whether to retry.
            ctx.hostRateLimited(f.url, after.kind == net::RetryAfter::Wait ? after.ms : -1);
            if (rateLimited(f, after))
                continue;
            return f.hop;
        }
        // A 5xx fails the hop, so run() moves on to the next base. A 4xx goes to readBody(), which
        // separates 404 from refusals.
        if (s >= 500) {
            f.hop.kind = Hop::Failed;
            f.hop.why = QStringLiteral("server error %1").arg(s);
            return f.hop;
        }
        readBody(f, r.body, r.truncated, r.compressed);
        return f.hop;
    }
}

// True when the redirect is to be followed (f.url is its target); else the
// hop has failed, and why.
bool RdapDriver::redirect(Fetch &f, int status, const QByteArray &location)
{
    // A relative Location is resolved against the address that sent it. TolerantMode accepts
    // unencoded characters in the header.
    const QUrl next = f.url.resolved(QUrl::fromEncoded(location, QUrl::TolerantMode));
    // The hop is marked failed up front, so each refusal below only has to set why. It is set back
    // implicitly when the loop runs again.
    f.hop.kind = Hop::Failed;
    if (location.isEmpty() || !next.isValid()) {
        f.hop.why = QStringLiteral("redirect (%1) without a usable Location").arg(status);
        return false;
    }
    const QString nextKey = next.toString(QUrl::FullyEncoded);
    const QString scheme = next.scheme().toLower();
    // A step from https down to http is refused. The reverse step, from http up to https, is
    // allowed.
    if (f.url.scheme().toLower() == QLatin1String("https") && scheme == QLatin1String("http")) {
        f.hop.why = QStringLiteral("redirect from https to http refused: %1").arg(nextKey);
        return false;
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http")) {
        f.hop.why = QStringLiteral("redirect to an address that is not http or https: %1").arg(nextKey);
        return false;
    }
    // Loops are caught within this fetch's chain only. Addresses asked by earlier fetches are
    // filtered by seen, which relatedLink() applies to referrals.
    if (f.chain.contains(nextKey)) {
        f.hop.why = QStringLiteral("redirect loop at %1").arg(nextKey);
        return false;
    }
    if (f.redirects >= MaxRedirects) {
        f.hop.why = QStringLiteral("more than %1 redirects").arg(MaxRedirects);
        return false;
    }
    ++f.redirects;
    ctx.log(LogEvent(LogEvent::RdapRedirect).withExtra(QString::number(status)).withDetail(nextKey));
    f.url = next;
    return true;
}

// True when the server is to be asked again after the wait it asked for;
// else the hop has failed (or was stopped while waiting).
bool RdapDriver::rateLimited(Fetch &f, const net::RetryAfter &after)
{
    // retried belongs to the Fetch, so a fetch waits at most once, even when a redirect leads to a
    // second rate-limited server.
    f.hop.kind = Hop::Failed;
    if (f.retried) {
        f.hop.why = QStringLiteral("still rate limited (429) after waiting");
        return false;
    }
    if (after.kind == net::RetryAfter::Absent) {
        f.hop.why = QStringLiteral("rate limited (429) without Retry-After");
        return false;
    }
    if (after.kind == net::RetryAfter::Unreadable) {
        f.hop.why = QStringLiteral("rate limited (429) with a Retry-After that is neither seconds nor a date");
        return false;
    }
    // One wait, never longer than one server may take to answer.
    const qint64 waitMs = after.ms;
    // The wait is rounded up to whole seconds for messages: 1500 ms is shown as "2".
    const QString secs = QString::number((waitMs + 999) / 1000);
    // The wait is refused when it is longer than the per-server time-out. capped marks a
    // Retry-After that parsing had already cut down, hence "more than".
    if (waitMs > ctx.timeoutMs) {
        f.hop.why = after.capped
                        ? QStringLiteral("rate limited (429); Retry-After of more than %1 s is longer than the time-out").arg(secs)
                        : QStringLiteral("rate limited (429); Retry-After %1 s is longer than the time-out").arg(secs);
        return false;
    }
    ctx.log(LogEvent(LogEvent::RateLimited).withServer(serverLabel(f.url)).withExtra(secs));
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < waitMs) {
        if (ctx.stopSeen()) {
            f.hop.kind = Hop::Stopped;
            return false;
        }
        // The wait sleeps in slices of at most StopFlag::SliceMs so a stop is noticed promptly.
        // The extra 1 ms makes the last slice carry elapsed() to waitMs, so the loop ends.
        QThread::msleep(quint32(qMin<qint64>(StopFlag::SliceMs, waitMs - waited.elapsed() + 1)));
    }
    f.retried = true;
    return true;
}

void RdapDriver::readBody(Fetch &f, const QByteArray &body, bool truncated, bool compressed)
{
    Hop &hop = f.hop;
    if (truncated) {
        // The cut-off part of a JSON document cannot be read.
        hop.kind = Hop::Failed;
        // The limit is shown in whole MiB (integer division of MaxAnswerBytes). The note about
        // decompression is added only when the body arrived compressed.
        hop.why = QStringLiteral("answer larger than %1 MiB%2")
                      .arg(RequestContext::MaxAnswerBytes / (1024 * 1024))
                      .arg(compressed ? QStringLiteral(" after decompression") : QString());
        return;
    }
    // The body is kept and parsed even for error statuses, so that showAnswer() can render an RDAP
    // error object from a 404 or 403.
    hop.body = body;
    QJsonParseError pe;
    const QJsonDocument doc = RdapJson::parse(body, &pe, &hop.notes);
    if (pe.error == QJsonParseError::NoError && doc.isObject())
        hop.object = doc.object();
    // A 404 is NotFound whatever its body, even one that is not JSON.
    if (hop.status == 404) {
        hop.kind = Hop::NotFound;
        return;
    }
    // Every other status outside 2xx is a refusal, 304 and other non-redirect 3xx codes included.
    if (hop.status < 200 || hop.status >= 300) {
        hop.kind = Hop::Refused;
        return;
    }
    // A 2xx answer whose body is unparsable, not an object, or the empty object {} fails the hop,
    // so the next base is tried.
    if (hop.object.isEmpty()) {
        hop.kind = Hop::Failed;
        hop.why = pe.error != QJsonParseError::NoError
                      ? QStringLiteral("the answer is not JSON (%1 at byte %2)").arg(pe.errorString()).arg(pe.offset)
                      : QStringLiteral("the answer is not a JSON object");
        return;
    }
    hop.kind = Hop::Answer;
}
