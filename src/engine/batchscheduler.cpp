/*
 * Runs a list of queries on a pool of worker threads, keeping each server's rate and connection
 * limits. add() puts each query in a queue for its first host. Workers pick from these queues in
 * turn, run the query outside the lock and hand it to finish(). finish() either puts a
 * rate-limited query back in line or produces a result for takeResult(). An optional routing
 * thread looks up origin AS numbers for address queries in bulk; the results for those queries are
 * held back until it ends. One mutex guards all the shared state: changed wakes the pickers, and
 * resultIn wakes takers.
 */
#include "batchscheduler.h"

#include <algorithm>

#include <QUrl>

#include "config/serversmodel.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "engine/queryvalue.h"
#include "engine/requestengine.h"
#include "engine/requestrecord.h"
#include "engine/routinglookup.h"
#include "net/proxy.h"

namespace {

// Feeds the request's record, as the front end's sink does, and keeps the
// last error line for a failure the engine gives no text for.
class RecordSink final : public RequestSink
{
public:
    // lastError takes the line with its first two characters dropped; runRequest() falls back to
    // it when the engine returns no error text.
    explicit RecordSink(const QString &query) : record(query) {}
    void log(const LogEvent &event) override
    {
        record.addLog(event);
        if (event.kind() == LogEvent::Error)
            lastError = event.text().mid(2).trimmed();
    }
    void answer(const AnswerEvent &event) override
    {
        record.add(event);
        ++answers;
        if (event.fromCache)
            ++cached;
    }

    facts::RequestRecord record;
    int answers = 0;
    int cached = 0;
    QString lastError;
};

const whoisServer *whoisServerFor(const QueryValue &v, const ServersModel &model)
{
    switch (v.kind) {
    case QueryValue::IPv4: return model.serverForIPv4(v.ip.text, true, false);
    case QueryValue::IPv6: return model.serverForIPv6(v.ip.text, true, false);
    // A query of no usable kind gives no server, so its host key is empty and its queue is not
    // limited.
    case QueryValue::Domain: return v.name.ok() ? model.serverForDomain(v.name.ace, true, false) : nullptr;
    case QueryValue::AsNumber: return model.serverForHandle(v.asNumber, true);
    case QueryValue::Handle: return model.serverForHandle(v.trimmed(), true);
    case QueryValue::Nothing:
    case QueryValue::BadIPv6: break;
    }
    return nullptr;
}

} // namespace

const char *BatchResult::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Ok: return "ok";
    case NotRegistered: return "not registered";
    case RateLimited: return "rate limited";
    case Error: break;
    }
    return "error";
}

BatchScheduler::BatchScheduler(std::shared_ptr<const ServersModel> m, std::shared_ptr<HostLimiter> l, Options o)
    : model(m ? std::move(m) : std::make_shared<const ServersModel>())
    , limiter(l ? std::move(l) : std::make_shared<HostLimiter>())
    , options(o)
{
    // Example: 0 workers become 1, and 1000 become 256; maxTries is at least 1.
    options.workers = std::clamp(options.workers, 1, 256);
    options.maxTries = std::max(1, options.maxTries);
    // The lambda reads model and options each time it is called, so a runner set later through
    // setRunner() replaces it entirely.
    runner = [this](const QString &query, HostLimiter &lim, const StopFlag &stop) {
        return runRequest(query, model, options.protocol, lim, stop, options.cacheUse);
    };
}

BatchScheduler::~BatchScheduler()
{
    // Workers see the stop flag within one wait slice, so the joins do not wait on a server for
    // long.
    stop();
    for (std::thread &t : threads)
        t.join();
    if (routingThread.joinable())
        routingThread.join();
}

void BatchScheduler::setRunner(Runner r)
{
    runner = std::move(r);
}

void BatchScheduler::setNotify(std::function<void()> n)
{
    notify = std::move(n);
}

void BatchScheduler::setLog(std::function<void(const QString &)> l)
{
    log = std::move(l);
}

void BatchScheduler::add(const QStringList &queries)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (const QString &q : queries) {
        const QString address = RoutingLookup::canonicalAddress(q);
        // Keyed by the query's index, so that applyRouting() and finish() can tell address queries
        // apart.
        if (!address.isEmpty())
            addressOf.emplace(total, address);
        Item item{total++, q, firstHostKey(q, *model, options.protocol)};
        auto it = queues.find(item.host);
        if (it == queues.end()) {
            // hostOrder keeps hosts in the order they were first seen, which is the order pick()
            // cycles through.
            hostOrder.push_back(item.host);
            it = queues.emplace(item.host, std::deque<Item>()).first;
        }
        it->second.push_back(std::move(item));
        ++queued;
    }
}

void BatchScheduler::start()
{
    std::lock_guard<std::mutex> lock(mutex);
    // A second call does nothing. routingRunning is set under the lock before any worker starts,
    // so finish() already parks the results of address queries.
    if (started)
        return;
    started = true;
    if (options.routing && !addressOf.empty() && routingAllowed()) {
        QStringList addresses;
        for (const auto &a : addressOf)
            addresses << a.second;
        routingRunning = true;
        routingThread = std::thread([this, addresses] { routeAddresses(addresses); });
    }
    for (int i = 0; i < options.workers; ++i)
        threads.emplace_back([this] { work(); });
}

bool BatchScheduler::routingAllowed()
{
    // Routing is only used when no proxy is in use, or when the setting allows it behind a proxy.
    return !net::proxyInUse() || Settings::value(Settings::Keys::synopsisDnsBehindProxy);
}

void BatchScheduler::routeAddresses(QStringList addresses)
{
    // Runs without the lock, and the stop flag can cut it short; whatever entries come back are
    // still applied.
    RoutingLookup::Bulk bulk = RoutingLookup::lookupMany(addresses, &stopFlag, limiter.get(), log);
    int released = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = bulk.entries.cbegin(); it != bulk.entries.cend(); ++it) {
            if (!it.value().originAs.isEmpty())
                routedAs.insert(it.key(), it.value().originAs);
        }
        routedBy = bulk.server;
        routingRunning = false;
        // Finished queries give their results, with or without routing
        // facts (a stop or a failure leaves them without).
        while (!parked.empty()) {
            BatchResult r = std::move(parked.front());
            parked.pop_front();
            applyRouting(r);
            results.push_back(std::move(r));
            ++released;
        }
    }
    changed.notify_all();
    resultIn.notify_all();
    // notify() is called after the lock is released, once for each released result, so a callback
    // that calls takeResult() does not lock the mutex a second time.
    if (notify) {
        for (int i = 0; i < released; ++i)
            notify();
    }
}

void BatchScheduler::applyRouting(BatchResult &r) const
{
    const auto at = addressOf.find(r.index);
    if (at == addressOf.end())
        return;
    const QStringList as = routedAs.value(at->second);
    if (as.isEmpty())
        return;
    facts::Source source;
    source.server = routedBy;
    source.protocol = QStringLiteral("routing");
    // The routing service's origin AS before the registry's, as a request's
    // own record has it.
    r.record.remove(facts::Key::OriginAs);
    for (const QString &a : as)
        r.record.add(facts::Key::OriginAs, facts::Fact{a, false, source});
}

void BatchScheduler::stop()
{
    stopFlag.request();
    changed.notify_all();
    resultIn.notify_all();
}

void BatchScheduler::work()
{
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (!pick(item, lock))
                return;
        }
        // The query runs without the lock, so other workers can pick and finish in the meantime.
        const Run run = runner(item.query, *limiter, stopFlag);
        finish(std::move(item), run);
    }
}

// Hosts in turn from where the last pick stopped: the first whose queue
// has a query, whose connections are not all in use by this batch and
// whose limiter would let a query go now.
bool BatchScheduler::pick(Item &out, std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        if (stopFlag.isSet())
            return false;
        // With nothing queued but queries still running, the picker waits one slice, because a
        // rate-limited query may come back. With nothing running either, the batch is over and
        // every waiter is woken.
        if (queued == 0) {
            if (runningCount == 0) {
                changed.notify_all();
                resultIn.notify_all();
                return false;
            }
            // A running query may come back for another try.
            changed.wait_for(lock, std::chrono::milliseconds(StopFlag::SliceMs));
            continue;
        }
        qint64 soonest = StopFlag::SliceMs;
        const size_t n = hostOrder.size();
        for (size_t i = 0; i < n; ++i) {
            // Example: with hosts A, B and C and nextHost 1, the order tried is B, C, A; taking A
            // sets nextHost to 1 again.
            const size_t at = (nextHost + i) % n;
            const QString &host = hostOrder[at];
            std::deque<Item> &q = queues[host];
            if (q.empty())
                continue;
            // The empty host key has no limiter, so its queries always go when a worker is free.
            if (!host.isEmpty()) {
                // running[host] creates a zero count the first time a host is seen.
                if (running[host] >= limiter->limitFor(host).connections)
                    continue;
                const qint64 wait = limiter->waitMs(host);
                if (wait > 0) {
                    soonest = std::min(soonest, wait);
                    continue;
                }
            }
            out = std::move(q.front());
            q.pop_front();
            --queued;
            ++running[host];
            ++runningCount;
            nextHost = at + 1;
            return true;
        }
        // Sleeps until the host that will be free soonest, never longer than one slice and never
        // less than 1 ms. finish() wakes it earlier.
        changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, soonest)));
    }
}

void BatchScheduler::finish(Item item, const Run &run)
{
    const BatchResult::Outcome outcome = outcomeOf(run);
    QString refusing;
    if (!run.stopped && outcome == BatchResult::RateLimited) {
        // Limiter calls are made before the lock is taken; the refusing host comes from the
        // record's evidence, or else from the queue the query came from.
        refusing = refusingHost(run.record);
        if (refusing.isEmpty())
            refusing = item.host;
        // Without a Retry-After of its own (the request already paused the
        // host for that), the back-off.
        limiter->rateLimited(refusing);
    } else if (!run.stopped && outcome != BatchResult::Error && !item.host.isEmpty()) {
        limiter->answered(item.host);
    }

    bool given = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running[item.host];
        --runningCount;
        ++item.tries;
        // A stopped query gives no result, so given never reaches total; finished() and
        // takeResult() count the stop flag instead.
        if (run.stopped) {
            // No result: the query was not finished.
        } else if (outcome == BatchResult::RateLimited && item.tries < options.maxTries) {
            // Back in line behind the host that refused, so it waits there.
            item.host = refusing;
            auto it = queues.find(item.host);
            if (it == queues.end()) {
                hostOrder.push_back(item.host);
                it = queues.emplace(item.host, std::deque<Item>()).first;
            }
            it->second.push_back(std::move(item));
            ++queued;
        } else {
            BatchResult r;
            r.index = item.index;
            r.query = item.query;
            r.outcome = outcome;
            r.record = run.record;
            r.tries = item.tries;
            r.fromCache = run.fromCache;
            if (outcome == BatchResult::Error)
                r.error = run.errorText.isEmpty() ? QStringLiteral("the query could not be asked") : run.errorText;
            if (routingRunning && addressOf.count(r.index)) {
                // Given out once the routing exchange has ended.
                parked.push_back(std::move(r));
            } else {
                applyRouting(r);
                results.push_back(std::move(r));
                given = true;
            }
        }
    }
    changed.notify_all();
    if (given) {
        resultIn.notify_all();
        if (notify)
            notify();
    }
}

bool BatchScheduler::takeResult(BatchResult &out, int waitMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, waitMs));
    while (results.empty()) {
        // Idle means nothing more can come: the batch has started, nothing is running, routing is
        // over, and the queue is empty or stopped. A negative waitMs waits no time at all.
        const bool idle = started && runningCount == 0 && !routingRunning && (queued == 0 || stopFlag.isSet());
        if (idle || resultIn.wait_until(lock, until) == std::cv_status::timeout)
            break;
    }
    if (results.empty())
        return false;
    out = std::move(results.front());
    results.pop_front();
    ++given;
    return true;
}

bool BatchScheduler::finished() const
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!results.empty())
        return false;
    // A finished batch has handed out every result, or it has gone idle with nothing left to hand
    // out.
    if (given == total)
        return true;
    return started && runningCount == 0 && !routingRunning && (queued == 0 || stopFlag.isSet());
}

BatchScheduler::Progress BatchScheduler::progress() const
{
    Progress p;
    {
        std::lock_guard<std::mutex> lock(mutex);
        p.total = total;
        p.done = given;
        p.running = runningCount;
    }
    // The limiter is asked after the lock is released; it has its own state.
    p.hostsWaiting = limiter->hostsWaiting();
    return p;
}

BatchResult::Outcome BatchScheduler::outcomeOf(const Run &run)
{
    // A refused request is an Error whatever its record says. A record with no known registration
    // is an Error only when the status is negative.
    if (run.refused)
        return BatchResult::Error;
    switch (run.record.registration) {
    case facts::Registration::RateLimited: return BatchResult::RateLimited;
    case facts::Registration::NotRegistered: return BatchResult::NotRegistered;
    case facts::Registration::Registered: return BatchResult::Ok;
    case facts::Registration::Unknown: break;
    }
    return run.status < 0 ? BatchResult::Error : BatchResult::Ok;
}

QString BatchScheduler::refusingHost(const facts::Record &record)
{
    const facts::Source &s = record.evidenceSource;
    if (s.protocol == QLatin1String("rdap") && !s.url.isEmpty())
        return HostLimiter::keyOf(QUrl(s.url));
    if (s.server.isEmpty())
        return QString();
    // A server given without a port is read as port 80 for "http" and 43 for anything else; text
    // that cannot be read gives no host.
    const HostPort hp = HostPort::read(s.server, s.protocol == QLatin1String("http") ? 80 : 43);
    return hp.isValid() ? HostLimiter::key(hp.host, hp.port) : QString();
}

QString BatchScheduler::firstHostKey(const QString &query, const ServersModel &model, int protocol)
{
    const QueryValue v = QueryValue::read(query);
    const whoisServer *server = whoisServerFor(v, model);
    if (!server)
        return QString();
    if (protocol < 0)
        protocol = Settings::value(Settings::Keys::protocol);
    // The RDAP host comes first unless the protocol is WHOIS only; the WHOIS host is used only for
    // an exact server. A protocol below zero means the one set in the preferences.
    if (protocol != Settings::ProtocolWhoisOnly && !server->rdap.isEmpty()) {
        const QUrl url(server->rdap);
        if (url.isValid() && !url.host().isEmpty())
            return HostLimiter::keyOf(url);
    }
    // A template record's name is a pattern, no host.
    if (!server->isExact)
        return QString();
    return HostLimiter::key(server->name, quint16(server->port));
}

std::shared_ptr<HostLimiter> BatchScheduler::limiterFor(const ServersModel &model)
{
    HostLimit defaults;
    int queries = 0;
    qint64 interval = 0;
    if (HostLimit::readRate(Settings::value(Settings::Keys::hostRate), queries, interval)) {
        defaults.queries = queries;
        defaults.intervalMs = interval;
    }
    defaults.connections = Settings::value(Settings::Keys::hostConnections);
    auto limiter = std::make_shared<HostLimiter>(defaults);
    // The pause setting is in seconds and is turned into milliseconds; the second figure is 15
    // minutes.
    limiter->setBackoff(qint64(Settings::value(Settings::Keys::rateLimitPause)) * 1000, qint64(15) * 60 * 1000);
    // Only servers that set a rate or a connection count get their own limit. A rate they set
    // replaces both the default query count and the default interval.
    for (const whoisServer *s : model.exactServers()) {
        if (s->rateQueries <= 0 && s->connections <= 0)
            continue;
        HostLimit l = defaults;
        if (s->rateQueries > 0) {
            l.queries = s->rateQueries;
            l.intervalMs = s->rateIntervalMs;
        }
        if (s->connections > 0)
            l.connections = s->connections;
        limiter->setLimit(HostLimiter::key(s->name, quint16(s->port)), l);
        // The registry's RDAP service counts against the same client.
        const QUrl rdap(s->rdap);
        if (!s->rdap.isEmpty() && rdap.isValid() && !rdap.host().isEmpty())
            limiter->setLimit(HostLimiter::keyOf(rdap), l);
    }
    return limiter;
}

BatchScheduler::Run BatchScheduler::runRequest(const QString &query, const std::shared_ptr<const ServersModel> &model,
                                               int protocol, HostLimiter &limiter, const StopFlag &stop,
                                               RequestContext::CacheUse cacheUse)
{
    RecordSink sink(query);
    RequestEngine engine(sink, &stop);
    engine.useModel(model);
    engine.setHostLimiter(&limiter);
    engine.setCacheUse(cacheUse);
    if (protocol >= 0)
        engine.setProtocol(protocol);
    Run run;
    int code = 0;
    // No server and NoPort are passed, so the engine chooses the server for the query itself.
    run.status = engine.run(QString(), RequestEngine::NoPort, query, run.errorText, code);
    run.stopped = engine.wasStopped();
    run.refused = engine.wasRefused();
    if (run.errorText.isEmpty() && (run.status < 0 || run.refused))
        run.errorText = sink.lastError;
    run.record = sink.record.result();
    // Example: two answers with one of them from the cache give false; a run with no answers is
    // never from the cache.
    run.fromCache = sink.answers > 0 && sink.cached == sink.answers;
    return run;
}
