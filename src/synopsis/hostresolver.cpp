/*
 * Looks up host names and addresses through the system's reentrant resolver calls and copies each
 * answer into an Entry of Qt strings. One template drives each resolver call and grows the scratch
 * buffer when the resolver asks for more. One helper copies names and addresses out of the hostent
 * before that buffer is freed. Each look-up has a plain blocking form and a bounded form. The
 * bounded forms hand the blocking form to a detached thread and wait on shared state with a
 * time-out and a stop flag.
 */
#include "hostresolver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <QByteArray>
#include <QHostAddress>

#include "core/idnames.h"
#include "core/stopflag.h"

namespace {

// Upper bound for the scratch buffer; entries with hundreds of aliases fit
// well below it.
constexpr size_t MaxBuffer = 1 << 20;

// The hostent's strings point into the caller's scratch buffer, so everything is copied out here
// while that buffer still lives. An entry of another family or length keeps its names but gets no
// addresses.
void fillEntry(const hostent *h, HostResolver::Entry *entry)
{
    entry->officialName = QString::fromUtf8(h->h_name ? h->h_name : "");
    entry->aliases.clear();
    for (char **a = h->h_aliases; a && *a; ++a)
        entry->aliases << QString::fromUtf8(*a);
    entry->addresses.clear();
    entry->addresses6.clear();
    const bool v4 = h->h_addrtype == AF_INET && h->h_length == 4;
    const bool v6 = h->h_addrtype == AF_INET6 && h->h_length == 16;
    if (!v4 && !v6)
        return;
    for (char **p = h->h_addr_list; p && *p; ++p) {
        // INET6_ADDRSTRLEN is large enough for the text of either family.
        char text[INET6_ADDRSTRLEN];
        if (inet_ntop(h->h_addrtype, *p, text, sizeof text))
            (v4 ? entry->addresses : entry->addresses6) << QString::fromLatin1(text);
    }
}

template <typename Call>
bool resolve(Call call, HostResolver::Entry *entry)
{
    std::vector<char> buffer(2048);
    hostent result{};
    hostent *found = nullptr;
    int herr = 0;
    for (;;) {
        const int rc = call(&result, buffer.data(), buffer.size(), &found, &herr);
        // Buffer sizes run 2048, 4096 and so on up to 1 MiB; an ERANGE at that size ends as a
        // failure.
        if (rc == ERANGE && buffer.size() < MaxBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // Success needs both a zero return and a result; a name with no entry returns 0 with a
        // null result.
        if (rc != 0 || !found)
            return false;
        break;
    }
    fillEntry(found, entry);
    return true;
}

}

bool HostResolver::parseAddress(const QString &text, quint32 *address)
{
    in_addr a{};
    if (text.isEmpty() || inet_aton(text.toUtf8().constData(), &a) == 0)
        return false;
    if (address)
        *address = a.s_addr;
    return true;
}

bool HostResolver::parseAddress6(const QString &text, QByteArray *address)
{
    const QHostAddress a(text);
    if (a.protocol() != QAbstractSocket::IPv6Protocol)
        return false;
    if (address) {
        const Q_IPV6ADDR bytes = a.toIPv6Address();
        *address = QByteArray(reinterpret_cast<const char *>(bytes.c), 16);
    }
    return true;
}

bool HostResolver::lookupName(const QString &name, Entry *entry)
{
    // The resolver knows names by their ACE form only.
    const Idn::Name idn = Idn::fromTyped(name);
    // A name that is no valid IDN is passed on as typed.
    const QByteArray ascii = (idn.ok() ? idn.ace : name).toUtf8();
    if (ascii.isEmpty())
        return false;
    // Both families are asked, each into its own Entry. The names and IPv4 addresses come from the
    // A answer when there is one, else from the AAAA answer. The IPv6 list comes only from the
    // AAAA answer.
    Entry v4, v6;
    const bool found4 = resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyname2_r(ascii.constData(), AF_INET, r, buf, len, found, herr);
    }, &v4);
    const bool found6 = resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyname2_r(ascii.constData(), AF_INET6, r, buf, len, found, herr);
    }, &v6);
    if (!found4 && !found6)
        return false;
    *entry = found4 ? v4 : v6;
    entry->addresses6 = found6 ? v6.addresses6 : QStringList();
    return true;
}

bool HostResolver::lookupAddress(quint32 address, Entry *entry)
{
    in_addr a{};
    a.s_addr = address;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyaddr_r(&a, sizeof a, AF_INET, r, buf, len, found, herr);
    }, entry);
}

bool HostResolver::lookupAddress6(const QByteArray &address, Entry *entry)
{
    if (address.size() != 16)
        return false;
    return resolve([&](hostent *r, char *buf, size_t len, hostent **found, int *herr) {
        return gethostbyaddr_r(address.constData(), 16, AF_INET6, r, buf, len, found, herr);
    }, entry);
}

QString HostResolver::firstAddress(const QString &name)
{
    Entry entry;
    if (!lookupName(name, &entry))
        return QString();
    // An IPv4 address is preferred; value(0) gives an empty string when neither list has one.
    return !entry.addresses.isEmpty() ? entry.addresses.first() : entry.addresses6.value(0);
}

namespace {

// A blocking look-up handed to a thread of its own; the caller waits on it
// in slices. The state is shared so that a look-up given up on can still
// finish safely.
HostResolver::Lookup bounded(const std::function<bool(HostResolver::Entry *)> &call, HostResolver::Entry *entry,
                             int timeoutMs, const StopFlag *stop)
{
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        bool found = false;
        HostResolver::Entry entry;
    };
    // A stop that is already set returns before any thread is made.
    if (stop && stop->isSet())
        return HostResolver::Lookup::Stopped;
    // The thread holds its own reference to the state and writes only there, never to the caller's
    // entry. An early return on time-out or stop therefore leaves it a live place to finish into.
    // call is copied into the thread.
    auto state = std::make_shared<State>();
    try {
        std::thread([state, call] {
            HostResolver::Entry e;
            const bool found = call(&e);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->entry = std::move(e);
            state->found = found;
            state->finished = true;
            state->done.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: ask in this one, unbounded as before.
        return call(entry) ? HostResolver::Lookup::Found : HostResolver::Lookup::NotFound;
    }
    // A timeoutMs of zero or less puts the deadline in the past, giving TimedOut unless the answer
    // is already in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(state->mutex);
    // finished is re-checked after each wake, so a spurious wake-up only costs one slice; each
    // wait is at most StopFlag::SliceMs or the time left.
    while (!state->finished) {
        if (stop && stop->isSet())
            return HostResolver::Lookup::Stopped;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return HostResolver::Lookup::TimedOut;
        state->done.wait_for(lock, std::min<std::chrono::steady_clock::duration>(
                                       std::chrono::milliseconds(StopFlag::SliceMs), deadline - now));
    }
    if (!state->found)
        return HostResolver::Lookup::NotFound;
    *entry = state->entry;
    return HostResolver::Lookup::Found;
}

} // namespace

HostResolver::Lookup HostResolver::lookupName(const QString &name, Entry *entry, int timeoutMs, const StopFlag *stop)
{
    // The lambda captures the name by value, since the thread may outlive this call.
    return bounded([name](Entry *e) { return lookupName(name, e); }, entry, timeoutMs, stop);
}

HostResolver::Lookup HostResolver::lookupAddress(quint32 address, Entry *entry, int timeoutMs, const StopFlag *stop)
{
    return bounded([address](Entry *e) { return lookupAddress(address, e); }, entry, timeoutMs, stop);
}

HostResolver::Lookup HostResolver::lookupAddress6(const QByteArray &address, Entry *entry, int timeoutMs,
                                                  const StopFlag *stop)
{
    return bounded([address](Entry *e) { return lookupAddress6(address, e); }, entry, timeoutMs, stop);
}

HostResolver::Lookup HostResolver::firstAddress(const QString &name, QString *address, int timeoutMs,
                                                const StopFlag *stop)
{
    Entry entry;
    const Lookup l = lookupName(name, &entry, timeoutMs, stop);
    // address must not be null; it is cleared on every outcome and set only on Found.
    address->clear();
    if (l == Lookup::Found)
        *address = !entry.addresses.isEmpty() ? entry.addresses.first() : entry.addresses6.value(0);
    return l;
}
