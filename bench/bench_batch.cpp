// A batch against registries that keep limits: 10 000 queries over 20
// loopback servers each allowing 50 queries a second take the politeness
// bound (10 s) and little more, no server sees a query over its limit, and
// the process stays small. Then the scheduler's own cost per query, with
// a runner that asks no network.
#include <cstdio>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "benchutil.h"
#include "config/serverslistparser.h"
#include "core/settings.h"
#include "engine/batchscheduler.h"
#include "support/limitedwhoisserver.h"
#include "support/testsettings.h"

namespace {

constexpr int Servers = 20;
// When BENCH_BATCH_PER_SERVER is unset, not a number or not above zero,
// qEnvironmentVariableIntValue yields 0 or less and the count falls back to 500. With 20 servers
// that makes 20 × 500 = 10 000 queries.
const int PerServer = qEnvironmentVariableIntValue("BENCH_BATCH_PER_SERVER") > 0 ? qEnvironmentVariableIntValue("BENCH_BATCH_PER_SERVER") : 500;
constexpr int RatePerSecond = 50;

// Builds a servers list with one entry per fake server: address 127.0.1.N, that server's port, a
// rate of RatePerSecond per second and a domain pattern anchored at the end, "\.tN$". Each query
// therefore routes to exactly one server, and ".t1" never catches "name0.t11". The parser's result
// can be null, which main checks.
std::shared_ptr<const ServersModel> listFor(const std::vector<std::unique_ptr<LimitedWhoisServer>> &servers)
{
    QString xml = QStringLiteral("<corvishconfig><exactservers>");
    // The index is 0-based, but the address and suffix use i + 1. This matches main, which started
    // servers[0] on 127.0.1.1.
    for (int i = 0; i < int(servers.size()); ++i)
        xml += QStringLiteral("<server exactname=\"127.0.1.%1\" port=\"%2\" type=\"whois\" rate=\"%3/s\" "
                              "connections=\"4\"><domains>\"\\.t%1$\"</domains></server>")
                   .arg(i + 1)
                   .arg(servers[size_t(i)]->port())
                   .arg(RatePerSecond);
    xml += QStringLiteral("</exactservers></corvishconfig>");
    return ServersListParser::parse(xml.toUtf8());
}

// For perServer 2 the list is name0.t1 … name0.t20, name1.t1 … name1.t20: perServer × Servers
// names in all.
QStringList queries(int perServer)
{
    // Interleaved as a real list would be: not sorted by registry.
    QStringList out;
    for (int n = 0; n < perServer; ++n)
        for (int i = 1; i <= Servers; ++i)
            out << QStringLiteral("name%1.t%2").arg(n).arg(i);
    return out;
}

double peakMiB()
{
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MiB. It is a peak, so a later
    // call never reports less than an earlier one.
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024.0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    useTestSettings();
    Settings::setValue(Settings::Keys::protocol, int(Settings::ProtocolWhoisOnly));

    std::vector<std::unique_ptr<LimitedWhoisServer>> servers;
    for (int i = 1; i <= Servers; ++i) {
        servers.push_back(std::make_unique<LimitedWhoisServer>(LimitedWhoisServer::Limits{4, RatePerSecond, 1000}));
        servers.back()->setAnswer("Domain Name: NAME.TEST\r\nRegistrar: Example Registrar\r\n"
                                  "Creation Date: 2001-02-03T04:05:06Z\r\nName Server: NS1.NAME.TEST\r\n");
        // Each server needs its own loopback address so that the list's exactname entries can tell
        // them apart. If an address cannot be bound, the benchmark stops with exit code 1.
        if (!servers.back()->start(qPrintable(QStringLiteral("127.0.1.%1").arg(i)))) {
            std::printf("cannot start server %d\n", i);
            return 1;
        }
    }
    const auto model = listFor(servers);
    if (!model) {
        std::printf("no servers list\n");
        return 1;
    }

    // The whole batch over the network.
    BatchScheduler::Options o;
    o.workers = 16;
    o.protocol = Settings::ProtocolWhoisOnly;
    int results = 0, ok = 0;
    QElapsedTimer t;
    t.start();
    {
        // The scheduler lives in its own block. Its destruction is therefore inside the timed span
        // and done before the servers' counters are read.
        BatchScheduler scheduler(model, BatchScheduler::limiterFor(*model), o);
        scheduler.add(queries(PerServer));
        scheduler.start();
        BatchResult r;
        while (!scheduler.finished()) {
            // takeResult waits up to 100 ms and returns false when nothing came. The loop only
            // polls until finished() reports the end.
            if (scheduler.takeResult(r, 100)) {
                ++results;
                ok += r.outcome == BatchResult::Ok;
            }
        }
    }
    const double seconds = t.elapsed() / 1000.0;
    int over = 0, asked = 0;
    for (const auto &s : servers) {
        over += s->overLimit();
        asked += s->queries();
    }
    std::printf("%d results, %d ok, %d queries asked\n", results, ok, asked);
    // Each server must answer PerServer queries at RatePerSecond, so 500 / 50 = 10 s. The pass
    // mark allows 10 % more, 11 s.
    const double bound = double(PerServer) / RatePerSecond;
    std::printf("politeness bound %.1f s\n", bound);
    reportAtMost("10 000 queries, 20 servers at 50/s: total time (s)", seconds, "s", bound * 1.1);
    reportAtMost("queries a server saw over its limit", over, "", 0);
    reportAtMost("peak memory (MiB)", peakMiB(), "MiB", 150);

    // The scheduler alone: a runner that takes its host's turn and answers.
    constexpr int Count = 100000;
    auto limiter = std::make_shared<HostLimiter>(HostLimit{64, 100000, 1});
    BatchScheduler::Options bare;
    bare.workers = 8;
    bare.protocol = Settings::ProtocolWhoisOnly;
    BatchScheduler scheduler(model, limiter, bare);
    // The runner takes a turn from the limiter for one fixed host key and fills a registered
    // record without any I/O. The timing thus covers scheduling, limiter and result handoff only.
    // The turn is held until the lambda returns.
    scheduler.setRunner([](const QString &query, HostLimiter &l, const StopFlag &stop) {
        BatchScheduler::Run run;
        const HostLimiter::Turn turn = l.acquire(QStringLiteral("127.0.1.1:43"), &stop);
        run.record.query = query;
        run.record.registration = facts::Registration::Registered;
        return run;
    });
    QElapsedTimer s;
    s.start();
    // Count / Servers = 5000 per server, times 20 servers gives back Count (100 000), which taken
    // must reach.
    scheduler.add(queries(Count / Servers));
    scheduler.start();
    int taken = 0;
    BatchResult r;
    while (!scheduler.finished())
        taken += scheduler.takeResult(r, 100);
    // Nanoseconds / 1e3 gives microseconds, spread over Count. For example, 2 s in all is 2e9 /
    // 1e3 / 1e5 = 20 µs per query.
    const double perQueryUs = s.nsecsElapsed() / 1e3 / Count;
    std::printf("%d results without network\n", taken);
    report("scheduler overhead per query (us)", perQueryUs, "us", 50);
    // Exits 0 only when every check holds. peakMiB is read again here, so memory used by the
    // second run counts as well.
    return results == Servers * PerServer && ok == results && over == 0 && seconds <= bound * 1.1
                   && peakMiB() <= 150 && perQueryUs < 50 && taken == Count
               ? 0
               : 1;
}
