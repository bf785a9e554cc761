// Synopsis of a host with one address, DNS (dnsmasq) and the routing
// fixture on loopback: time from requestSynopsis to the ready event, and how
// long a second request blocks the window while the first waits for the
// routing service. Runs inside the DNS namespace (bench/run-all.sh).

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "synopsis/hostresolver.h"
#include "gui/synopsis/tlwsynopsisthread.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {

class ReadyCounter : public QObject
{
public:
    int ready = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == SynopsisReadyEvent::EventType)
            ++ready;
        return false;
    }
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// One routing exchange on its own: the fixture's share of a synopsis.
double fixtureTime(const RoutingFixtureServer &routing)
{
    QElapsedTimer t;
    t.start();
    QStringList lines;
    QString errorText;
    int errorCode = 0;
    TlwSynopsisThread::routingQuery(QStringLiteral("127.0.0.1"), routing.port(),
                                    QStringLiteral("app=bench\n192.0.2.20"), &errorText, &errorCode, &lines);
    HostResolver::Entry entry;
    HostResolver::lookupName(QStringLiteral("one.example.test"), &entry);
    return t.nsecsElapsed() / 1e6;
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    useTestSettings();
    QSettings().setValue(QStringLiteral("general/timeout"), 5000);

    HostResolver::Entry probe;
    if (!HostResolver::lookupName(QStringLiteral("one.example.test"), &probe)) {
        std::fprintf(stderr, "bench_synopsis: the benchmark DNS server is not reachable; run it through bench/run-all.sh\n");
        return 77;
    }

    RoutingFixtureServer routing;
    if (!routing.start())
        return 1;
    routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks", "Springfield",
                                                        "Nowhere", "ZZ", "12.500000", "-45.250000"));
    qputenv("TALLOWMERE_ROUTING_SERVER", routing.hostPort().toUtf8());

    TlwSynopsisWidget widget;
    ReadyCounter counter;
    widget.installEventFilter(&counter);

    const int runs = 30;
    QList<double> total, fixtures;
    for (int i = 0; i < runs + 3; ++i) {
        const int before = counter.ready;
        QElapsedTimer t;
        t.start();
        widget.requestSynopsis(QStringLiteral("one.example.test"));
        if (!QTest::qWaitFor([&] { return counter.ready > before; }, 10000)) {
            std::fprintf(stderr, "bench_synopsis: no synopsis within 10 s\n");
            return 1;
        }
        const double ms = t.nsecsElapsed() / 1e6;
        if (i >= 3) { // the first runs warm caches and the thread
            total << ms;
            fixtures << fixtureTime(routing);
        }
    }
    const double overhead = std::max(0.0, median(total) - median(fixtures));
    std::printf("synopsis, one address: %.2f ms median to ready (fixtures %.2f ms), %.2f ms beyond the fixtures; target < 50 ms\n",
                median(total), median(fixtures), overhead);

    // A second request while the first waits for the routing service.
    const int routingWait = 300;
    routing.setDelay(routingWait);
    const int before = routing.requestCount();
    const int readyBefore = counter.ready;
    widget.requestSynopsis(QStringLiteral("one.example.test"));
    QTest::qWaitFor([&] { return routing.requestCount() > before; }, 5000);
    QElapsedTimer blocked;
    blocked.start();
    widget.requestSynopsis(QStringLiteral("one.example.test"));
    const double freeze = blocked.nsecsElapsed() / 1e6;
    routing.setDelay(0);
    QTest::qWaitFor([&] { return counter.ready > readyBefore; }, 10000);
    std::printf("second request while routing waits: window blocked %.1f ms; target <= %d ms (one routing wait)\n",
                freeze, routingWait);

    std::fflush(stdout);
    const bool ok = overhead < 50.0 && freeze <= routingWait + 20;
    return ok ? 0 : 1;
}
