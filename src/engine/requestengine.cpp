/*
 * Runs one request per run() call. run() checks the stop flag, reads the timeout, protocol and
 * proxy, then builds a RequestContext that lives only for that call and hands it to ask(). ask()
 * refuses unusable queries and sends a query with an explicit host and port straight to that
 * server through direct(). Other queries try RDAP first at the top level and then WHOIS, whose
 * driver calls back into ask() for nested requests. endOf() turns the context into a RequestEnd,
 * which is kept in lastEnd and sent to the sink once per run. The
 * tcpRequest/httpGetRequest/httpPostRequest helpers each run one exchange in a throwaway context.
 */
#include "requestengine.h"


#include "core/settings.h"
#include "core/stopflag.h"
#include "engine/gatewaydriver.h"
#include "engine/rdapdriver.h"
#include "engine/whoisdriver.h"
#include "net/lineexchange.h"
#include "net/proxy.h"

RequestEngine::RequestEngine(RequestSink &sink, const StopFlag *stop)
    : sink(sink)
    , stopFlag(stop)
{
}

// A model given outright wins. Otherwise modelSource is asked with the direct host, which is empty
// for a normal request. With neither, null is returned, and the context turns it into an empty
// list.
std::shared_ptr<const ServersModel> RequestEngine::modelForRun(const QString &directHost)
{
    if (givenModel)
        return givenModel;
    return modelSource ? modelSource(directHost) : nullptr;
}

int RequestEngine::run(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode)
{
    // Reset first, so an early return never leaves the previous run's end or bytes.
    lastEnd = RequestEnd();
    lastRaw.clear();
    // A stop before the start still sends a Stopped end to the sink, and returns 0 without
    // building a context.
    if (stopFlag && stopFlag->isSet()) {
        lastEnd.outcome = RequestEnd::Stopped;
        sink.end(lastEnd);
        return 0;
    }
    bool outOfRange = false;
    // An out-of-range timeout is logged, and whatever value Settings returned is still used.
    const int timeout = Settings::value(Settings::Keys::timeout, &outOfRange);
    if (outOfRange)
        sink.log(LogEvent(LogEvent::TimeoutOutOfRange).withExtra(QString::number(timeout)));
    const QString proxy = net::proxySummary();
    if (!proxy.isEmpty())
        sink.log(LogEvent(LogEvent::ProxyInUse).withDetail(proxy));
    // A forcedProtocol of 0 or more overrides the setting.
    const int protocol = forcedProtocol >= 0 ? forcedProtocol : Settings::value(Settings::Keys::protocol);
    // A direct request reads the list too: a server's record there says how
    // it takes names and which charset it answers in; that record is all it
    // needs, so the rest of the list is not compiled for it.
    const bool direct = !host.isEmpty() && port != NoPort;
    RequestContext ctx(sink, stopFlag, modelForRun(direct ? host : QString()), protocol, timeout);
    ctx.typedQuery = query;
    ctx.limiter = limiter;
    ctx.useCache(cacheUse);
    const int status = ask(ctx, host, port, query);
    errorText = ctx.errorText;
    errorCode = ctx.errorCode;
    lastRaw = ctx.lastRaw;
    // endOf() reads the context after ask(), so every flag the drivers set counts.
    lastEnd = endOf(ctx, status);
    sink.end(lastEnd);
    return status;
}

RequestEnd RequestEngine::endOf(const RequestContext &ctx, int status)
{
    RequestEnd end;
    end.status = status;
    // Precedence runs stop, then refusal, then negative status, then not-registered. A stop that
    // follows a failure still ends as Stopped. NotRegistered needs no records from any server and
    // at least one server saying it has none.
    if (ctx.stopped)
        end.outcome = RequestEnd::Stopped;
    else if (ctx.refused)
        end.outcome = RequestEnd::Refused;
    else if (status < 0)
        end.outcome = RequestEnd::Failed;
    else if (!ctx.recordsShown && ctx.noRecordsSeen)
        end.outcome = RequestEnd::NotRegistered;
    // The transport's code and text are copied only for a Failed end.
    if (end.outcome == RequestEnd::Failed) {
        end.errorCode = ctx.errorCode;
        end.errorText = ctx.errorText;
    }
    return end;
}

int RequestEngine::ask(RequestContext &ctx, const QString &host, quint16 port, const QString &typed)
{
    // A query is one line: a line break (typed, or decoded from %0d%0a on the
    // way) would send a second line to the server.
    if (QueryValue::hasControlCharacters(typed)) {
        // A refusal returns 0; the Refused outcome comes from ctx.refused. The check is made again
        // after reading, because reading can decode control characters into the text.
        ctx.refuse(LogEvent(LogEvent::ControlCharacters).withQuery(typed));
        return 0;
    }
    const QueryValue value = QueryValue::read(typed);
    if (value.text != typed)
        ctx.log(LogEvent(LogEvent::QueryChanged).withDetail(typed).withQuery(value.text));
    if (value.controlCharacters) {
        ctx.refuse(LogEvent(LogEvent::ControlCharacters).withQuery(value.text));
        return 0;
    }
    if (value.kind == QueryValue::Nothing) {
        ctx.refuse(LogEvent(LogEvent::NothingToAsk).withQuery(value.text));
        return 0;
    }
    // An explicit host and port go straight to that server, skipping RDAP.
    if (!host.isEmpty() && port != NoPort)
        return direct(ctx, host, port, value);
    // RDAP first where it applies; a nested disambiguation request is WHOIS's own.
    if (ctx.nestingDepth == 0) {
        // rdapTried is false in WHOIS-only mode. When RDAP handles the request or a stop happens,
        // its status is final; otherwise WHOIS runs.
        ctx.rdapTried = ctx.protocol != Settings::ProtocolWhoisOnly;
        bool handled = false;
        const int status = RdapDriver(ctx, value).run(handled);
        if (handled || ctx.stopped)
            return status;
    }
    // The callback starts a nested request in the same context, with no host, so it shares the
    // budget and flags; at nesting depth above 0, RDAP is skipped.
    WhoisDriver whois(ctx, value, [&ctx](const QString &more) { return ask(ctx, QString(), NoPort, more); });
    return whois.run();
}

int RequestEngine::direct(RequestContext &ctx, const QString &host, quint16 port, const QueryValue &value)
{
    // The server's record, when the list has one, says how it takes names
    // and which charset it answers in.
    const whoisServer *record = ctx.model->findServer(host);
    QString query = value.text;
    Idn::Name name;
    // Only a dotted value is checked as a domain name. It is sent in the form
    // WhoisDriver::sentName picks for the record, and a refused name returns 0.
    if (value.dotted) {
        name = value.name;
        if (!ctx.acceptDomainName(name))
            return 0;
        query = WhoisDriver::sentName(name.ace, name, record);
    }
    ctx.log(LogEvent(LogEvent::DirectStart).withServer(host).withPort(QString::number(port)).withQuery(query));
    QStringList lines;
    if (ctx.tcpExchange(host, port, query, lines, record ? record->charset : QString()) != 0) {
        // After a failed exchange a stop returns 0. Otherwise RDAP may take over, and if it does
        // not, the failure is logged and -1 is returned whatever the exchange's status was.
        if (ctx.stopped)
            return 0;
        int status = 0;
        if (askRdapInstead(ctx, host, port, value, status))
            return status;
        ctx.log(LogEvent(LogEvent::SocketError).withServer(host).withDetail(ctx.errorText));
        return -1;
    }
    AnswerEvent e;
    e.protocol = AnswerEvent::Whois; // a named server is always asked over WHOIS
    e.server = host;
    e.port = port;
    e.heading = RequestContext::heading(host, name);
    e.typedQuery = ctx.typedQuery;
    e.sentQuery = query;
    e.lines = lines;
    // tcpExchange assigned lines and lastLines from the same list, so textOf returns the decoded
    // answer without joining the lines again.
    e.rawText = ctx.textOf(lines);
    e.raw = ctx.lastRaw;
    e.fromCache = ctx.lastFromCache;
    // storedAt is set only for a replayed answer, from UTC milliseconds.
    if (e.fromCache)
        e.storedAt = QDateTime::fromMSecsSinceEpoch(ctx.lastStoredAtMs, Qt::UTC);
    ctx.sink.answer(e);
    ctx.recordsShown = true;
    ctx.log(LogEvent(LogEvent::DirectDone).withServer(host).withQuery(query));
    return 0;
}

// Port 43 refused, reset or silent while the network lets HTTP out: in
// automatic mode the same query goes to RDAP, and the log says why. Not when
// a proxy failed (RDAP would meet the same proxy) or RDAP was tried already.
bool RequestEngine::askRdapInstead(RequestContext &ctx, const QString &host, quint16 port, const QueryValue &value,
                                   int &status)
{
    // All five must hold: a refused, reset, timed-out or no-route cause; port 43; automatic mode;
    // RDAP not yet tried; and the top level. A refusal on port 4343, for example, returns false.
    const auto cause = LineExchange::Cause(ctx.lastCause);
    const bool blocked = cause == LineExchange::Refused || cause == LineExchange::Reset
                         || cause == LineExchange::TimedOut || cause == LineExchange::NoRoute;
    if (!blocked || port != 43 || ctx.protocol != Settings::ProtocolAutomatic || ctx.rdapTried || ctx.nestingDepth > 0)
        return false;
    ctx.rdapTried = true;
    // Saved because the RDAP run can overwrite errorCode and errorText; they are restored below
    // when RDAP does not handle the request.
    const int failedCode = ctx.errorCode;
    const QString failedText = ctx.errorText;
    ctx.log(LogEvent(LogEvent::PortBlockedRdap).withServer(host).withPort(QString::number(port)));
    bool handled = false;
    status = RdapDriver(ctx, value).run(handled);
    // Handled or stopped: status holds RDAP's result.
    if (handled || ctx.stopped)
        return true;
    // RDAP had nothing for it: the WHOIS failure is the request's.
    ctx.errorCode = failedCode;
    ctx.errorText = failedText;
    return false;
}

QString RequestEngine::truncateDomain(const QString &text, int n)
{
    return WhoisDriver::truncateDomain(text, n);
}

int RequestEngine::exchangeOutside(const std::function<int(RequestContext &)> &exchange, QString &errorText,
                                   int &errorCode)
{
    // The throwaway context has no servers list, WHOIS-only protocol, the timeout read now and no
    // limiter. useCache() is never called, so the cache stays off. The stop flag is shared.
    RequestContext ctx(sink, stopFlag, nullptr, Settings::ProtocolWhoisOnly, Settings::value(Settings::Keys::timeout));
    const int status = exchange(ctx);
    lastRaw = ctx.lastRaw;
    // lastRaw is always copied; the error fields only on a non-zero status, so a success leaves
    // the caller's variables unchanged.
    if (status != 0) {
        errorText = ctx.errorText;
        errorCode = ctx.errorCode;
    }
    return status;
}

int RequestEngine::tcpRequest(const QString &host, quint16 port, const QString &query, QString &errorText,
                              int &errorCode, QStringList &lines, const QString &charset)
{
    return exchangeOutside([&](RequestContext &ctx) { return ctx.tcpExchange(host, port, query, lines, charset); },
                           errorText, errorCode);
}

int RequestEngine::httpGetRequest(const QString &host, quint16 port, const QString &path, QString &errorText,
                                  int &errorCode, QStringList &lines)
{
    return exchangeOutside([&](RequestContext &ctx) { return Gateway::get(ctx, host, port, path, lines); },
                           errorText, errorCode);
}

int RequestEngine::httpPostRequest(const QString &host, quint16 port, const QString &path, const QString &body,
                                   QString &errorText, int &errorCode, QStringList &lines)
{
    return exchangeOutside([&](RequestContext &ctx) { return Gateway::post(ctx, host, port, path, body, lines); },
                           errorText, errorCode);
}

// This and the two wrappers below pass straight to Gateway, with no context or cache involved.
void RequestEngine::applyPrestrip(QStringList &lines, const QRegularExpression &pattern)
{
    Gateway::applyPrestrip(lines, pattern);
}

void RequestEngine::htmlToText(QStringList &lines, bool aggressive, bool *cut)
{
    Gateway::htmlToText(lines, aggressive, cut);
}

QStringList RequestEngine::gatewayText(const QStringList &lines, bool *cut)
{
    return Gateway::pageText(lines, cut);
}
