/*
 * Implements the state one request shares across its drivers: the server budget, refusals and
 * failures, waits on a batch's host limiter, and the WHOIS TCP exchange and RDAP GET, both of
 * which go through an optional answer cache. Each exchange first tries replay(); only on a miss
 * does it take a host turn and use the network, and only a whole answer is stored through keep(),
 * for a lifetime from textTtl() or from the HTTP status and Cache-Control. The cache stays off,
 * and replay() and keep() do nothing, until useCache() picks a mode. lastRaw, lastText, lastLines,
 * lastCause, errorCode and errorText carry the last exchange's result back to callers.
 */
#include "requestcontext.h"

#include <QUrl>

#include "core/factrecord.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/whoisfacts.h"
#include "net/answercharset.h"
#include "net/lineexchange.h"
#include "net/proxy.h"

namespace {

// "40 s", "12 min", "3 h": the age a log line gives a cached answer.
QString ageText(qint64 secs)
{
    // A negative age (a stored time later than now) reads as "0 s". Examples: 90 gives "90 s", 150
    // gives "2 min", 7300 gives "2 h".
    secs = qMax<qint64>(0, secs);
    if (secs < 120)
        return QStringLiteral("%1 s").arg(secs);
    if (secs < 2 * 3600)
        return QStringLiteral("%1 min").arg(secs / 60);
    return QStringLiteral("%1 h").arg(secs / 3600);
}

// Cache-Control's word on keeping an answer: -1 when it says nothing, 0 when
// it forbids it, else max-age in seconds.
qint64 cacheControlSecs(const QByteArray &value)
{
    // Directives are split on commas, then trimmed and lower-cased. Any no-store or no-cache
    // returns 0 at once, even after a max-age. The last valid max-age wins. "public,
    // max-age=\"300\"" loses its quotes and gives 300. A max-age that is not a number leaves the
    // result at -1.
    qint64 secs = -1;
    for (const QByteArray &part : value.split(',')) {
        const QByteArray d = part.trimmed().toLower();
        if (d == "no-store" || d == "no-cache")
            return 0;
        if (d.startsWith("max-age=")) {
            bool ok = false;
            const qint64 v = d.mid(8).replace('"', QByteArray()).toLongLong(&ok);
            if (ok)
                secs = qMax<qint64>(0, v);
        }
    }
    return secs;
}

} // namespace

// A null model becomes an empty ServersModel, so every later model-> call can skip a null check.
RequestContext::RequestContext(RequestSink &sink, const StopFlag *stop, std::shared_ptr<const ServersModel> m,
                               int protocol, int timeoutMs)
    : sink(sink)
    , stopFlag(stop)
    , model(m ? std::move(m) : std::make_shared<const ServersModel>())
    , protocol(protocol)
    , timeoutMs(timeoutMs)
{
}

bool RequestContext::stopSeen()
{
    // stopped is sticky and is also set by hostTurn and tcpExchange, so it reports any stop seen
    // in this request.
    if (stopFlag && stopFlag->isSet())
        stopped = true;
    return stopped;
}

void RequestContext::refuse(const LogEvent &event)
{
    refused = true;
    log(event);
}

bool RequestContext::takeServer()
{
    // The check comes before the count, so serversAsked never passes the limit: with 16 allowed,
    // the 17th call logs TooManyServers and returns false.
    if (serversAsked >= MaxServersPerRequest) {
        log(LogEvent(LogEvent::TooManyServers).withExtra(QString::number(MaxServersPerRequest)));
        return false;
    }
    ++serversAsked;
    return true;
}

bool RequestContext::acceptDomainName(const Idn::Name &name)
{
    if (!name.ok()) {
        // A name with non-ASCII text, or one Idn::hasALabel accepts, is refused as an invalid IDN;
        // any other is refused as an invalid name.
        const bool international = Idn::hasNonAscii(name.typed) || Idn::hasALabel(name.typed);
        refuse(LogEvent(international ? LogEvent::InvalidIdn : LogEvent::InvalidName)
                   .withQuery(name.typed)
                   .withDetail(name.error));
        return false;
    }
    // The forms are logged only when they differ from the last forms logged, so the same name
    // checked again adds no line.
    if (name.isInternational() && name.forms() != formsLogged) {
        formsLogged = name.forms();
        log(LogEvent(LogEvent::NameForms).withQuery(name.ace).withDetail(name.forms()));
    }
    return true;
}

int RequestContext::failure(int status, const QString &server)
{
    // Before any server has given records the failure stays an error and its status is returned.
    // After records, it becomes a RecordsStand warning and 0, so the request ends on the records
    // already shown.
    if (!recordsShown) {
        log(LogEvent(LogEvent::SocketError).withServer(server).withDetail(errorText));
        return status;
    }
    log(LogEvent(LogEvent::RecordsStand).withServer(server).withDetail(errorText));
    return 0;
}

void RequestContext::logAnswerCut(const QString &server)
{
    // The extra is the limit in MiB: 16*1024*1024 / (1024*1024) = 16.
    log(LogEvent(LogEvent::AnswerTooLong).withServer(server).withExtra(QString::number(MaxAnswerBytes / (1024 * 1024))));
}

QString RequestContext::heading(const QString &server, const Idn::Name &name)
{
    return name.isInternational() ? QStringLiteral("%1 (%2)").arg(server, name.forms()) : server;
}

HostLimiter::Turn RequestContext::hostTurn(const QString &host, quint16 port)
{
    // With no batch limiter every turn is unlimited. acquire() waits and can be ended by the stop
    // flag, which marks the request stopped.
    if (!limiter)
        return HostLimiter::Turn::unlimited();
    HostLimiter::Turn turn = limiter->acquire(HostLimiter::key(host, port), stopFlag);
    if (!turn.granted())
        stopped = true;
    return turn;
}

HostLimiter::Turn RequestContext::hostTurn(const QUrl &url)
{
    if (!limiter)
        return HostLimiter::Turn::unlimited();
    HostLimiter::Turn turn = limiter->acquire(HostLimiter::keyOf(url), stopFlag);
    if (!turn.granted())
        stopped = true;
    return turn;
}

void RequestContext::hostRateLimited(const QUrl &url, qint64 retryAfterMs)
{
    // Outside a batch this does nothing.
    if (limiter)
        limiter->rateLimited(HostLimiter::keyOf(url), retryAfterMs);
}

int RequestContext::tcpExchange(const QString &host, quint16 port, const QString &query, QStringList &lines,
                                const QString &charset)
{
    // Cleared first, so a failed or stopped exchange never leaves the previous answer in these
    // fields.
    lastRaw.clear();
    lastText.clear();
    lastLines.clear();
    // The key takes the caller's tcpProtocol before it is reset to Whois, so a setting covers
    // exactly one exchange.
    const AnswerCache::Key key{tcpProtocol, host, port, query};
    tcpProtocol = AnswerCache::Protocol::Whois;
    AnswerCache::Entry cached;
    // A hit decodes the stored bytes with this call's charset and returns 0 without a host turn or
    // any network use.
    if (replay(key, host, &cached)) {
        lastRaw = cached.body;
        lastText = AnswerCharset::decode(lastRaw, charset);
        lines = AnswerCharset::lines(lastText);
        lastLines = lines;
        return 0;
    }
    const HostLimiter::Turn turn = hostTurn(host, port);
    if (!turn.granted()) {
        // A turn not granted means the stop flag ended the wait. The error fields are cleared so
        // the stop does not read as a socket failure.
        errorCode = 0;
        errorText.clear();
        return -1;
    }
    const LineExchange::Result r = LineExchange::run(host, port, AnswerCharset::encode(query, charset) + "\r\n",
                                                     timeoutMs, MaxAnswerBytes, stopFlag);
    if (r.status == LineExchange::Stopped) {
        stopped = true;
        errorCode = 0;
        errorText.clear();
        return -1;
    }
    // Kept even on success; askRdapInstead reads it after a failure.
    lastCause = r.cause;
    if (r.status != LineExchange::Ok) {
        errorCode = r.errorCode;
        errorText = r.errorText;
        // The well-known port and any proxy are what a network blocks or
        // a setting fixes; other ports are a server's own business.
        if (LineExchange::unreachable(r.cause) && (port == 43 || !r.proxy.isEmpty()))
            errorText += QStringLiteral("; ") + net::proxyFixHint(!r.proxy.isEmpty());
        return r.status;
    }

    lastRaw = r.answer;
    const QString answer = AnswerCharset::decode(r.answer, charset);
    // A cut or slow answer is still returned; only a log line marks it. The slow line gives the
    // deadline in seconds.
    if (r.truncated)
        logAnswerCut(host);
    if (r.deadlineReached)
        log(LogEvent(LogEvent::AnswerTooSlow)
                .withServer(host)
                .withExtra(QString::number(timeoutMs * LineExchange::DeadlineFactor / 1000.0)));
    lines = AnswerCharset::lines(answer);
    lastText = answer;
    lastLines = lines;
    // Only a whole answer is kept.
    if (!r.truncated && !r.deadlineReached && cacheUse != CacheUse::Off) {
        AnswerCache::Entry entry;
        entry.body = r.answer;
        keep(key, host, std::move(entry), textTtl(host, query, lines));
    }
    return 0;
}

void RequestContext::useCache(CacheUse use)
{
    // TALLOWMERE_ANSWER_CACHE=off turns it off whatever the settings say
    // (the test rig's runs, which must each ask their servers).
    const bool offHere = qEnvironmentVariable("TALLOWMERE_ANSWER_CACHE").trimmed().compare(
                             QLatin1String("off"), Qt::CaseInsensitive)
                         == 0;
    // The environment variable or a disabled cacheEnabled setting forces Off whatever the caller
    // asked. Off also drops the cache object.
    cacheUse = !offHere && Settings::value(Settings::Keys::cacheEnabled) ? use : CacheUse::Off;
    if (cacheUse == CacheUse::Off) {
        cache.reset();
        return;
    }
    // The size setting is in MiB: 64 becomes 67108864 bytes.
    ttlSecs = Settings::value(Settings::Keys::cacheTtl);
    cache = std::make_unique<AnswerCache>(AnswerCache::defaultFolder(),
                                          qint64(Settings::value(Settings::Keys::cacheMaxMiB)) * 1024 * 1024);
}

bool RequestContext::replay(const AnswerCache::Key &key, const QString &label, AnswerCache::Entry *entry)
{
    // Reset first, so a miss, a Refresh or an Off cache reports a network answer.
    lastFromCache = false;
    lastStoredAtMs = 0;
    // Refresh never reads, so the network is asked and its answer replaces the stored one.
    if (cacheUse != CacheUse::Use || !cache)
        return false;
    AnswerCache::Lookup found = cache->find(key);
    // A corrupt entry is logged and treated as a miss.
    if (found.found == AnswerCache::Found::Corrupt)
        log(LogEvent(LogEvent::CacheEntryDropped).withServer(label).withDetail(found.problem));
    if (found.found != AnswerCache::Found::Hit)
        return false;
    lastFromCache = true;
    lastStoredAtMs = found.entry.storedAtMs;
    LogEvent line = LogEvent(LogEvent::FromCache)
                        .withServer(label)
                        .withQuery(key.query)
                        .withExtra(ageText((AnswerCache::nowMs() - found.entry.storedAtMs) / 1000));
    line.sinceMs = found.entry.storedAtMs;
    log(line);
    *entry = std::move(found.entry);
    return true;
}

void RequestContext::keep(const AnswerCache::Key &key, const QString &label, AnswerCache::Entry entry,
                          qint64 secs)
{
    // A lifetime of 0 or less stores nothing. A failed store is only logged; the request carries
    // on.
    if (cacheUse == CacheUse::Off || !cache || secs <= 0)
        return;
    QString error;
    if (!cache->store(key, std::move(entry), secs, &error))
        log(LogEvent(LogEvent::CacheNotStored).withServer(label).withDetail(error));
}

qint64 RequestContext::textTtl(const QString &host, const QString &query, const QStringList &lines) const
{
    facts::Source source;
    source.server = host;
    source.protocol = QStringLiteral("whois");
    // The TLD is whatever follows the last dot, and only for a query without spaces:
    // "example.co.uk" gives "uk", while any query with a space gives none.
    const qsizetype dot = query.lastIndexOf(QLatin1Char('.'));
    const QString tld = dot >= 0 && !query.contains(QLatin1Char(' ')) ? query.mid(dot + 1) : QString();
    const facts::Registration verdict = facts::readWhoisAnswer(lines, source, tld).registration;
    // A rate-limit answer is never cached. A not-found answer, seen by the parser or by the
    // servers list, is capped at 600 s: a TTL of 86400 gives 600, a TTL of 300 stays 300.
    if (verdict == facts::Registration::RateLimited)
        return 0;
    if (verdict == facts::Registration::NotRegistered || model->isNotFoundAnswer(lines))
        return qMin(ttlSecs, NotFoundTtlSecs);
    return ttlSecs;
}

RdapHttp::Response RequestContext::rdapGet(RdapHttp &http, const QUrl &url, const QByteArray &accept)
{
    // Without an explicit port, http uses 80 and anything else uses 443. The key uses the fully
    // encoded URL.
    const quint16 port = quint16(url.port(url.scheme() == QLatin1String("http") ? 80 : 443));
    const AnswerCache::Key key{AnswerCache::Protocol::Rdap, url.host(), port, url.toString(QUrl::FullyEncoded)};
    // The label shows the port only when the URL names one.
    const QString label = url.port() > 0 ? HostPort::format(url.host(), port) : url.host();
    AnswerCache::Entry entry;
    if (replay(key, label, &entry)) {
        RdapHttp::Response r;
        r.outcome = RdapHttp::Response::Ok;
        r.status = entry.status;
        r.body = entry.body;
        // Only Location and Cache-Control are rebuilt from the entry, and the replay always
        // reports outcome Ok.
        for (const char *name : {"Location", "Cache-Control"}) {
            const QByteArray v = entry.header(name);
            if (!v.isEmpty())
                r.headers.append({QByteArray(name), v});
        }
        return r;
    }
    HostLimiter::Turn turn = hostTurn(url);
    if (!turn.granted()) {
        RdapHttp::Response stoppedWhileWaiting;
        stoppedWhileWaiting.outcome = RdapHttp::Response::Stopped;
        return stoppedWhileWaiting;
    }
    RdapHttp::Response r = http.get(url, accept);
    // The turn is released right after the GET, before any cache work.
    turn.release();
    // Failed or truncated responses, and every response when the cache is off, are returned
    // without being stored.
    if (r.outcome != RdapHttp::Response::Ok || r.truncated || cacheUse == CacheUse::Off)
        return r;
    const int s = r.status;
    // A 2xx, or a redirect that has a Location, keeps for the TTL. A 404 keeps for at most 600 s.
    // Anything else, such as 429 or 500, gets 0, so keep() stores nothing. Cache-Control can only
    // shorten this: a 200 with max-age=3600 under a TTL of 86400 keeps for 3600 s.
    const bool redirect = (s == 301 || s == 302 || s == 303 || s == 307 || s == 308) && !r.header("Location").isEmpty();
    qint64 secs = (s >= 200 && s < 300) || redirect ? ttlSecs : s == 404 ? qMin(ttlSecs, NotFoundTtlSecs) : 0;
    const qint64 allowed = cacheControlSecs(r.header("Cache-Control"));
    if (allowed >= 0)
        secs = qMin(secs, allowed);
    entry.body = r.body;
    entry.status = s;
    // Location is the only header stored, and only for a redirect.
    if (redirect)
        entry.headers = "Location: " + r.header("Location").trimmed() + '\n';
    keep(key, label, std::move(entry), secs);
    return r;
}
