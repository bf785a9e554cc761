/*
 * Keeps each host, keyed by lower-cased host and port, within its query rate, its connection cap
 * and any pause. A Host holds its limit, its uses (open turns, and ended ones still inside the
 * interval), a pause end, a strike count and a waiter count, all under one mutex. acquire() blocks
 * until waitLocked() reports no wait, then records an open use and returns a Turn; release() ends
 * that use and wakes the waiters. rateLimited() pauses a host with a doubling back-off, and
 * answered() resets it.
 */
#include "hostlimits.h"

#include <algorithm>

#include <QUrl>

#include "config/whoisserver.h"
#include "core/hostport.h"
#include "core/stopflag.h"

namespace {

qint64 toMs(HostLimiter::Clock::duration d)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

} // namespace

bool HostLimit::readRate(const QString &text, int &queries, qint64 &intervalMs)
{
    return whoisServer::readRate(text, queries, intervalMs);
}

QString HostLimit::rateText() const
{
    static const struct { qint64 ms; const char *name; } units[] = {
        {24 * 3600 * 1000, "d"}, {3600 * 1000, "h"}, {60 * 1000, "min"}, {1000, "s"}, {1, "ms"}};
    // The largest unit that divides the interval evenly is used, and a count of 1 is left out: 10
    // queries per 3600000 ms gives "10/h", and per 90000 ms gives "10/90s".
    for (const auto &u : units) {
        if (intervalMs % u.ms == 0) {
            const qint64 count = intervalMs / u.ms;
            return QStringLiteral("%1/%2%3")
                .arg(queries)
                .arg(count == 1 ? QString() : QString::number(count), QLatin1String(u.name));
        }
    }
    return QStringLiteral("%1/%2ms").arg(queries).arg(intervalMs);
}

HostLimiter::Turn &HostLimiter::Turn::operator=(Turn &&o) noexcept
{
    if (this != &o) {
        // A turn already held is released before it is overwritten, and the source is emptied, so
        // each use is ended exactly once.
        release();
        owner = o.owner;
        key = std::move(o.key);
        id = o.id;
        ok = o.ok;
        o.owner = nullptr;
    }
    return *this;
}

void HostLimiter::Turn::release()
{
    if (owner)
        owner->releaseTurn(key, id);
    // Clearing the owner makes a second release() do nothing.
    owner = nullptr;
}

HostLimiter::HostLimiter(HostLimit defaults)
    : fallback(defaults)
{
}

QString HostLimiter::key(const QString &host, quint16 port)
{
    return HostPort::format(host.toLower(), port);
}

QString HostLimiter::keyOf(const QUrl &url)
{
    // Without an explicit port, "http" maps to 80 and any other scheme to 443.
    const int fallbackPort = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0 ? 80 : 443;
    return key(url.host(), quint16(url.port(fallbackPort)));
}

HostLimit HostLimiter::defaults() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return fallback;
}

void HostLimiter::setLimit(const QString &key, const HostLimit &limit)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The limit is stored for hosts created later and also applied to a live host, so waiters use
    // it on their next check.
    limits[key] = limit;
    auto h = hosts.find(key);
    if (h != hosts.end())
        h->second.limit = limit;
}

HostLimit HostLimiter::limitFor(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto l = limits.find(key);
    return l == limits.end() ? fallback : l->second;
}

HostLimiter::Host &HostLimiter::hostLocked(const QString &key)
{
    auto h = hosts.find(key);
    if (h != hosts.end())
        return h->second;
    Host &made = hosts[key];
    const auto l = limits.find(key);
    // A host is created on first use with its own limit, or the fallback when none was set.
    made.limit = l == limits.end() ? fallback : l->second;
    return made;
}

HostLimiter::Clock::duration HostLimiter::waitLocked(const Host &h, Clock::time_point now) const
{
    Clock::duration wait = Clock::duration::zero();
    if (h.pausedUntil > now)
        wait = h.pausedUntil - now;
    const auto interval = std::chrono::milliseconds(h.limit.intervalMs);
    int holding = 0;
    // The end of the soonest ended use plus the interval is when a query token comes back; open
    // uses have no end.
    auto back = Clock::time_point::max(); // the first token to come back
    for (const Use &u : h.uses) {
        if (u.open) {
            ++holding;
        } else if (u.end + interval > now) {
            ++holding;
            back = std::min(back, u.end + interval);
        }
    }
    const auto slice = std::chrono::milliseconds(StopFlag::SliceMs);
    // Example at 2 queries per 1000 ms: uses that ended 300 ms and 800 ms ago hold both tokens, so
    // the wait is 200 ms. When only open uses hold tokens, the wait is one slice, rechecked after
    // a release.
    if (holding >= h.limit.queries)
        wait = std::max<Clock::duration>(wait, back == Clock::time_point::max() ? slice : back - now);
    if (h.open >= h.limit.connections)
        wait = std::max<Clock::duration>(wait, slice);
    return wait;
}

void HostLimiter::dropSpent(Host &h, Clock::time_point now)
{
    const auto interval = std::chrono::milliseconds(h.limit.intervalMs);
    // Uses that ended an interval or more ago no longer count; open uses are always kept.
    h.uses.erase(std::remove_if(h.uses.begin(), h.uses.end(),
                                [&](const Use &u) { return !u.open && u.end + interval <= now; }),
                 h.uses.end());
}

HostLimiter::Turn HostLimiter::acquire(const QString &key, const StopFlag *stop)
{
    std::unique_lock<std::mutex> lock(mutex);
    Host &h = hostLocked(key);
    // Counted so hostsWaiting() reports a host that someone is blocked on.
    ++h.waiters;
    for (;;) {
        if (stop && stop->isSet()) {
            // A stop returns an empty Turn that is not granted, after undoing the waiter count.
            --h.waiters;
            return Turn();
        }
        const auto now = Clock::now();
        dropSpent(h, now);
        const auto wait = waitLocked(h, now);
        if (wait == Clock::duration::zero())
            break;
        // Slices: the stop flag is looked at within one whatever the wait.
        freed.wait_for(lock, std::min<Clock::duration>(wait, std::chrono::milliseconds(StopFlag::SliceMs)));
    }
    --h.waiters;
    // The use is recorded under the same lock as the check that found no wait, so two threads
    // cannot both take the last token.
    ++h.open;
    const quint64 id = h.nextId++;
    h.uses.push_back(Use{id, true, Clock::time_point()});
    return Turn(this, key, id);
}

void HostLimiter::releaseTurn(const QString &key, quint64 id)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        Host &h = hostLocked(key);
        if (h.open > 0)
            --h.open;
        for (auto u = h.uses.rbegin(); u != h.uses.rend(); ++u) {
            if (u->id == id) {
                u->open = false;
                // An ended use keeps holding a query token for one more interval from now.
                u->end = Clock::now();
                break;
            }
        }
    }
    // Notified after the lock is released; each woken waiter checks its own host again.
    freed.notify_all();
}

qint64 HostLimiter::waitMs(const QString &key) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto h = hosts.find(key);
    if (h == hosts.end())
        return 0;
    const auto wait = waitLocked(h->second, Clock::now());
    if (wait == Clock::duration::zero())
        return 0;
    // A wait below one millisecond reports 1 rather than 0, so it never reads as free.
    return std::max<qint64>(1, toMs(wait));
}

void HostLimiter::rateLimited(const QString &key, qint64 retryAfterMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    Host &h = hostLocked(key);
    const auto now = Clock::now();
    qint64 pause = retryAfterMs;
    // A negative value means no retry time was given: an existing pause is left as it is, and the
    // strike count does not grow. Otherwise the pause is the first pause doubled once per strike,
    // capped at the maximum, so a first pause of 1000 ms with 3 strikes gives 8000 ms.
    if (pause < 0) {
        if (h.pausedUntil > now)
            return;
        pause = firstPauseMs;
        for (int i = 0; i < h.strikes && pause < maxPauseMs; ++i)
            pause *= 2;
        pause = std::min(pause, maxPauseMs);
    }
    ++h.strikes;
    // A pause only lengthens an existing pause end, never shortens it.
    h.pausedUntil = std::max(h.pausedUntil, now + std::chrono::milliseconds(pause));
}

void HostLimiter::answered(const QString &key)
{
    std::lock_guard<std::mutex> lock(mutex);
    // After an answer the next refusal starts again from the first pause.
    hostLocked(key).strikes = 0;
}

void HostLimiter::setBackoff(qint64 firstMs, qint64 maxMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The first pause is at least 1 ms, so doubling can grow it, and the maximum is never below
    // the first.
    firstPauseMs = std::max<qint64>(1, firstMs);
    maxPauseMs = std::max(firstPauseMs, maxMs);
}

int HostLimiter::hostsWaiting() const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = Clock::now();
    int n = 0;
    for (const auto &entry : hosts) {
        if (entry.second.waiters > 0 || entry.second.pausedUntil > now)
            ++n;
    }
    return n;
}
