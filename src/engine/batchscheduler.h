#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <map>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "core/factrecord.h"
#include "core/stopflag.h"
#include "engine/hostlimits.h"
#include "engine/requestcontext.h"

class ServersModel;

// What one query of a batch came to.
struct BatchResult
{
    enum Outcome { Ok, NotRegistered, RateLimited, Error };

    int index = -1;   // in the order add() was given the queries
    QString query;
    Outcome outcome = Error;
    QString error;    // Error: the failure's text
    facts::Record record;
    int tries = 0;
    bool fromCache = false;

    // "ok", "not registered", "rate limited", "error".
    static const char *outcomeName(Outcome outcome);
};

// Many queries at once, politely: a pool of workers takes queued queries
// and runs each as a whole request (RequestEngine, every hop passing the
// shared HostLimiter). A worker picks a query whose first server is free
// now, taking hosts in turn, so a list for one slow or strict registry does
// not hold back the others. A query refused for its rate pauses that host
// and goes back in the queue, up to maxTries; its last refusal is its
// result. Results come out through takeResult() (any thread), each query
// once; a stop ends waits and running requests within about 100 ms, and
// queries not finished then give no result.
//
// The addresses of a batch (IPv4 and IPv6, not networks) also get their
// origin AS from the routing service, asked for all of them in bulk
// (RoutingLookup) by a thread of the scheduler's own beside the workers;
// an address's result waits for that exchange. The routing host takes its
// turns from the limiter like any other.
//
// Lifetime: add(), then start(); takeResult() until finished(); stop() or
// destruction at any time (destruction stops and joins the workers).
class BatchScheduler
{
public:
    struct Options
    {
        int workers = 8;
        int maxTries = 3;
        int protocol = -1; // a Settings::Protocol value; -1 reads the setting
        RequestContext::CacheUse cacheUse = RequestContext::CacheUse::Use;
        // Ask the routing service for the addresses' origin AS (when
        // routingAllowed() too).
        bool routing = true;
    };

    // What running one query gave; the default runner fills it from a
    // RequestEngine, tests and benchmarks may give their own.
    struct Run
    {
        facts::Record record;
        int status = 0;       // the engine's: < 0 a failure
        QString errorText;
        bool stopped = false; // ended by the stop flag: no result
        bool refused = false; // the query cannot be asked
        bool fromCache = false; // every answer came from the answer cache
    };
    using Runner = std::function<Run(const QString &query, HostLimiter &limiter, const StopFlag &stop)>;

    BatchScheduler(std::shared_ptr<const ServersModel> model, std::shared_ptr<HostLimiter> limiter, Options options);
    BatchScheduler(std::shared_ptr<const ServersModel> model, std::shared_ptr<HostLimiter> limiter)
        : BatchScheduler(std::move(model), std::move(limiter), Options{})
    {
    }
    ~BatchScheduler();
    BatchScheduler(const BatchScheduler &) = delete;
    BatchScheduler &operator=(const BatchScheduler &) = delete;

    void setRunner(Runner runner);
    // Called in a worker's thread after each result is queued (a window
    // posts itself an event from here); must not block.
    void setNotify(std::function<void()> notify);
    // Lines for a person (the routing service failed, or has no bulk
    // mode); called in the scheduler's threads, must not block. Before start().
    void setLog(std::function<void(const QString &)> log);
    // Queries in order; call before start().
    void add(const QStringList &queries);
    void start();
    // Returns at once; workers end within about 100 ms.
    void stop();
    bool stopRequested() const { return stopFlag.isSet(); }

    // Waits up to waitMs for the next result; false when none came.
    bool takeResult(BatchResult &out, int waitMs);
    // Every query has a result that was taken, or a stop left the workers idle.
    bool finished() const;

    struct Progress
    {
        int total = 0;
        int done = 0;         // results given out
        int running = 0;
        int hostsWaiting = 0; // paused or waited on
    };
    Progress progress() const;

    // The host key (HostLimiter::key) of the first server the query goes
    // to, from the query and the list alone: its WHOIS server, or its RDAP
    // service when the list names one and RDAP is asked first. Empty when
    // the list names none (the fallback server then).
    static QString firstHostKey(const QString &query, const ServersModel &model, int protocol);
    // A limiter with the defaults from the settings (Settings::Keys
    // hostRate, hostConnections, rateLimitPause) and each listed server's
    // own limits.
    static std::shared_ptr<HostLimiter> limiterFor(const ServersModel &model);
    // Whether the routing service may be asked: as for the synopsis, not
    // while a proxy is in use and the synopsis is told to stay off behind one.
    static bool routingAllowed();
    // The default runner: one RequestEngine run with the limiter.
    static Run runRequest(const QString &query, const std::shared_ptr<const ServersModel> &model, int protocol,
                          HostLimiter &limiter, const StopFlag &stop,
                          RequestContext::CacheUse cacheUse = RequestContext::CacheUse::Use);

private:
    struct Item
    {
        int index;
        QString query;
        QString host;
        int tries = 0;
    };
    void work();
    bool pick(Item &out, std::unique_lock<std::mutex> &lock);
    void finish(Item item, const Run &run);
    static BatchResult::Outcome outcomeOf(const Run &run);
    static QString refusingHost(const facts::Record &record);
    void routeAddresses(QStringList addresses);
    // Adds the routing service's origin AS to an address's record (mutex held).
    void applyRouting(BatchResult &r) const;

    std::shared_ptr<const ServersModel> model;
    std::shared_ptr<HostLimiter> limiter;
    Options options;
    Runner runner;
    std::function<void()> notify;
    std::function<void(const QString &)> log;
    StopFlag stopFlag;

    mutable std::mutex mutex;
    std::condition_variable changed;  // a queue, a host or the stop changed
    std::condition_variable resultIn;
    std::vector<QString> hostOrder;   // hosts in turn
    std::map<QString, std::deque<Item>> queues;
    std::map<QString, int> running; // per host
    size_t nextHost = 0;
    int total = 0;
    int queued = 0;
    int runningCount = 0;
    int given = 0;
    std::deque<BatchResult> results;
    std::vector<std::thread> threads;
    bool started = false;

    // The routing exchange: which queries are addresses (index -> address,
    // RoutingLookup::canonicalAddress), the results that wait for it, and
    // what it gave.
    std::map<int, QString> addressOf;
    bool routingRunning = false;
    std::deque<BatchResult> parked;
    QHash<QString, QStringList> routedAs;
    QString routedBy; // the routing service asked, host:port
    std::thread routingThread;
};
