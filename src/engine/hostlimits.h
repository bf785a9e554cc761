#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <map>

#include <QString>

class QUrl;
class StopFlag;

// How hard one server host may be asked: at most `connections` open at a
// time and `queries` in any `intervalMs`. A token spent on a connection
// comes back one interval after that connection ended: the server sees the
// query somewhere between the start and the end, so however late a busy
// machine or network delivers it, no window of that length on the
// server's clock holds more than `queries` of ours.
struct HostLimit
{
    int connections = 1;
    int queries = 1;
    qint64 intervalMs = 1000;

    bool operator==(const HostLimit &o) const
    {
        return connections == o.connections && queries == o.queries && intervalMs == o.intervalMs;
    }
    // "10/min", "1/s", "200/min", "1800/15min", "1000/24h", "50/1s" (units
    // ms, s, min, h, d, with an optional count). False for anything else;
    // queries 1 to 100 000 and intervals of 1 ms to 7 days.
    static bool readRate(const QString &text, int &queries, qint64 &intervalMs);
    // "1/s" again from the values.
    QString rateText() const;
};

// The limits of every host one batch asks, shared by all its workers. Every
// connection a request makes takes a turn here first (RequestContext), so
// the limits hold across workers, hops and protocols. Thread-safe. Hosts
// are keys of host and port (key()), so two servers on one address differ.
class HostLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    // A held connection slot; giving it up (destruction) frees the slot.
    class Turn
    {
    public:
        Turn() = default;
        // A turn outside any limiter (a request that is not part of a batch).
        static Turn unlimited()
        {
            Turn t;
            t.ok = true;
            return t;
        }
        Turn(Turn &&o) noexcept : owner(o.owner), key(std::move(o.key)), id(o.id), ok(o.ok) { o.owner = nullptr; }
        Turn &operator=(Turn &&o) noexcept;
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;
        ~Turn() { release(); }
        // False when the stop flag ended the wait: nothing may be sent.
        bool granted() const { return ok; }
        void release();

    private:
        friend class HostLimiter;
        Turn(HostLimiter *owner, QString key, quint64 id) : owner(owner), key(std::move(key)), id(id), ok(true) {}
        HostLimiter *owner = nullptr;
        QString key;
        quint64 id = 0;
        bool ok = false;
    };

    explicit HostLimiter(HostLimit defaults = HostLimit());
    HostLimiter(const HostLimiter &) = delete;
    HostLimiter &operator=(const HostLimiter &) = delete;

    // "host:port", the host in lower case (IPv6 in brackets).
    static QString key(const QString &host, quint16 port);
    // Of an http(s) URL, with the scheme's port when it names none.
    static QString keyOf(const QUrl &url);

    HostLimit defaults() const;
    void setLimit(const QString &key, const HostLimit &limit);
    HostLimit limitFor(const QString &key) const;

    // Waits, in slices that look at stop, until the host has a free
    // connection, a token and no pause; then takes both.
    Turn acquire(const QString &key, const StopFlag *stop);
    // How long until acquire() would go at once: 0 now, else a wait in ms
    // (a busy connection counts as one slice).
    qint64 waitMs(const QString &key) const;

    // The host refused for its rate: it is paused for retryAfterMs when
    // given (>= 0), else for the back-off (firstPause doubling per refusal
    // in a row up to maxPause). Without a wait of its own, a refusal while
    // the host is paused already adds nothing (one event seen twice).
    void rateLimited(const QString &key, qint64 retryAfterMs = -1);
    // An answer that was no refusal: the back-off starts over.
    void answered(const QString &key);
    void setBackoff(qint64 firstPauseMs, qint64 maxPauseMs);

    // Hosts that are paused or that someone is waiting on now.
    int hostsWaiting() const;

private:
    // A connection that holds a token: open, or ended less than an
    // interval ago.
    struct Use
    {
        quint64 id;
        bool open;
        Clock::time_point end;
    };
    struct Host
    {
        HostLimit limit;
        int open = 0;
        int waiters = 0;
        std::deque<Use> uses;
        quint64 nextId = 1;
        Clock::time_point pausedUntil{};
        int strikes = 0;
    };
    Host &hostLocked(const QString &key);
    // Zero when a turn can be taken now.
    Clock::duration waitLocked(const Host &h, Clock::time_point now) const;
    void releaseTurn(const QString &key, quint64 id);
    static void dropSpent(Host &h, Clock::time_point now);

    mutable std::mutex mutex;
    std::condition_variable freed;
    HostLimit fallback;
    std::map<QString, HostLimit> limits;
    mutable std::map<QString, Host> hosts;
    qint64 firstPauseMs = 60 * 1000;
    qint64 maxPauseMs = 15 * 60 * 1000;
};
