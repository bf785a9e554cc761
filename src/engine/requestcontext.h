#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "config/serversmodel.h"
#include "core/idnames.h"
#include "engine/hostlimits.h"
#include "engine/answercache.h"
#include "engine/requestevents.h"
#include "net/rdaphttp.h"

class QUrl;
class StopFlag;

// What the parts of one request share: where its events go, the stop flag,
// the bounds, and the servers list it was handed (which no reload elsewhere
// changes while it runs). Lives for one run of the engine.
class RequestContext
{
public:
    // Longest answer kept from one server.
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    // Bounds of one request, so that servers referring to each other or an
    // address pointer that leads back to itself cannot run forever. Nested
    // disambiguation requests and the RDAP queries share the budget.
    static constexpr int MaxServersPerRequest = 16;
    static constexpr int MaxNestingDepth = 3;

    // model null: an empty list. protocol: a Settings::Protocol value.
    RequestContext(RequestSink &sink, const StopFlag *stop, std::shared_ptr<const ServersModel> model, int protocol,
                   int timeoutMs);
    RequestContext(const RequestContext &) = delete;
    RequestContext &operator=(const RequestContext &) = delete;

    RequestSink &sink;
    const StopFlag *const stopFlag;
    const std::shared_ptr<const ServersModel> model;
    const int protocol;
    // Each exchange's time-out (between two signs of life), read once.
    const int timeoutMs;

    // A batch's limits (null outside one): every connection takes a turn.
    HostLimiter *limiter = nullptr;

    int serversAsked = 0;
    int nestingDepth = 0;

    bool stopped = false;
    bool refused = false;
    bool recordsShown = false;  // some server (nested ones too) gave records
    bool noRecordsSeen = false; // some server said it has none
    bool rdapFailed = false;    // RDAP was tried and failed: WHOIS is the fallback
    QString formsLogged;        // the name's forms this run has logged
    QByteArray lastRaw;         // the bytes of the last exchange
    // The last WHOIS exchange's answer as decoded, and the lines it gave.
    QString lastText;
    QStringList lastLines;
    // The lines joined by line feeds: the decoded answer itself when they
    // are still its lines, so a long answer's text is not built twice.
    QString textOf(const QStringList &lines) const
    {
        if (!lines.isEmpty() && lines.size() == lastLines.size() && lines.constData() == lastLines.constData())
            return lastText;
        return lines.join(QLatin1Char('\n'));
    }
    QString typedQuery;         // the request's query as typed
    // The failure that ends the request: its transport's code and text.
    int errorCode = 0;
    QString errorText;
    // Why the last WHOIS exchange found no way to its server
    // (LineExchange::Cause), and whether RDAP was tried in this request.
    int lastCause = 0;
    bool rdapTried = false;

    // The stop flag is set (remembered from then on).
    bool stopSeen();
    void log(const LogEvent &event) { sink.log(event); }
    // An error line, and the request sends nothing.
    void refuse(const LogEvent &event);
    // Counts one server query; false, with an error line, once the budget
    // is spent.
    bool takeServer();
    // An invalid name is refused (false); an internationalised one's forms
    // are logged once a run.
    bool acceptDomainName(const Idn::Name &name);
    // A transport failure: an error that ends the request (status), or,
    // once some server has given records, a warning after which they stand (0).
    int failure(int status, const QString &server);
    void logAnswerCut(const QString &server);
    // An answer's heading: the server, and an internationalised name's forms.
    static QString heading(const QString &server, const Idn::Name &name);

    // Waits for the host's turn under the batch's limits; a turn that is
    // not granted (and the request stopped) when the stop flag ended the wait.
    HostLimiter::Turn hostTurn(const QString &host, quint16 port);
    HostLimiter::Turn hostTurn(const QUrl &url);
    // The host answered for its rate (an RDAP 429): pause it for the batch.
    void hostRateLimited(const QUrl &url, qint64 retryAfterMs);
    // The answer cache: off (the default, and --no-cache), used, or not
    // read but written (a refresh). useCache() reads the settings.
    enum class CacheUse { Off, Use, Refresh };
    void useCache(CacheUse use);
    CacheUse cacheUse = CacheUse::Off;
    bool lastFromCache = false;  // the last exchange was replayed from the cache
    qint64 lastStoredAtMs = 0;   // and was stored then
    // What the next TCP exchange counts as in the cache's keys.
    AnswerCache::Protocol tcpProtocol = AnswerCache::Protocol::Whois;

    // A cached answer for key, with a log line saying so (or that a damaged
    // entry was removed); false when the network must be asked.
    bool replay(const AnswerCache::Key &key, const QString &label, AnswerCache::Entry *entry);
    // Keeps an answer for ttlSecs (nothing when 0 or the cache is off).
    void keep(const AnswerCache::Key &key, const QString &label, AnswerCache::Entry entry, qint64 ttlSecs);
    // How long a text answer is kept: records for the time to live, a
    // not-found answer 10 minutes at most, a rate-limit answer not at all.
    qint64 textTtl(const QString &host, const QString &query, const QStringList &lines) const;
    // An RDAP GET through the cache: answers, not-found answers and redirects
    // are kept (Cache-Control's max-age when shorter); rate limits and errors are not.
    RdapHttp::Response rdapGet(RdapHttp &http, const QUrl &url, const QByteArray &accept);

    // One WHOIS/RWHOIS exchange. 0 on success; -1 connect, -2 write and
    // -3 first-read failures, with the socket's error code and text in
    // errorCode/errorText. The query goes out and the answer is read in
    // charset (AnswerCharset: empty means UTF-8 out, and in, valid UTF-8
    // else ISO-8859-1). When the way to the server or the proxy is blocked,
    // the error text ends with what a user can do about it.
    int tcpExchange(const QString &host, quint16 port, const QString &query, QStringList &lines,
                    const QString &charset = QString());

    static constexpr qint64 NotFoundTtlSecs = 10 * 60;

private:
    std::unique_ptr<AnswerCache> cache;
    qint64 ttlSecs = 0;
};
