// Synopsis of a host with one address, DNS (dnsmasq) and the routing
// fixture on loopback: time from requestSynopsis to the ready event, and how
// long a second request takes to return while the first waits on a routing
// service that never answers. Runs inside the DNS namespace
// (bench/run-all.sh). Every wait is checked: a wait that runs out fails the
// benchmark before any figure is printed.

#include <algorithm>
#include <cstdio>

#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTest>

#include "benchutil.h"
#include "support/routingfixtureserver.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"
#include "synopsis/hostresolver.h"
#include "synopsis/tlwsynopsisthread.h"
#include "gui/synopsis/tlwsynopsiswidget.h"

namespace {

// Ready events of the generation the widget is showing.
class ReadyCounter : public QObject
{
public:
    explicit ReadyCounter(const TlwSynopsisWidget *widget)
        : widget(widget)
    {
    }
    int ready = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == SynopsisReadyEvent::EventType
            && static_cast<SynopsisReadyEvent *>(e)->result.generation == widget->currentGeneration())
            ++ready;
        return false;
    }

private:
    const TlwSynopsisWidget *widget;
};

double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

// One routing exchange and one look-up on their own: the fixtures' share of
// a synopsis.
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

int fail(const char *what)
{
    std::fprintf(stderr, "bench_synopsis: %s\n", what);
    return 1;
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
    WhoisFixtureServer stalled(WhoisFixtureServer::Stall);
    if (!routing.start() || !stalled.start())
        return fail("cannot listen on loopback");
    routing.setDefaultReply(RoutingFixtureServer::reply("192.0.2.0/24", "64500", "Example Networks", "Springfield",
                                                        "Nowhere", "ZZ", "12.500000", "-45.250000"));
    const QByteArray answering = routing.hostPort().toUtf8();
    qputenv("TALLOWMERE_ROUTING_SERVER", answering);

    TlwSynopsisWidget widget;
    ReadyCounter counter(&widget);
    widget.installEventFilter(&counter);

    const int runs = 30;
    QList<double> total, fixtures;
    for (int i = 0; i < runs + 3; ++i) {
        const int before = counter.ready;
        QElapsedTimer t;
        t.start();
        widget.requestSynopsis(QStringLiteral("one.example.test"));
        if (!QTest::qWaitFor([&] { return counter.ready > before; }, 10000))
            return fail("no synopsis within 10 s");
        const double ms = t.nsecsElapsed() / 1e6;
        if (i >= 3) { // the first runs warm caches and the thread
            total << ms;
            fixtures << fixtureTime(routing);
        }
    }
    const double overhead = std::max(0.0, median(total) - median(fixtures));

    // A second request while the first waits on a routing service that
    // accepted and never answers; the second one is answered.
    const int rounds = 15;
    QList<double> returns;
    for (int i = 0; i < rounds; ++i) {
        qputenv("TALLOWMERE_ROUTING_SERVER", stalled.hostPort().toUtf8());
        const int queries = stalled.queries().size();
        widget.requestSynopsis(QStringLiteral("one.example.test"));
        if (!QTest::qWaitFor([&] { return stalled.queries().size() > queries; }, 5000))
            return fail("the first request did not reach the stalled routing service within 5 s");
        qputenv("TALLOWMERE_ROUTING_SERVER", answering);
        const int before = counter.ready;
        QElapsedTimer t;
        t.start();
        widget.requestSynopsis(QStringLiteral("one.example.test"));
        returns << t.nsecsElapsed() / 1e6;
        if (!QTest::qWaitFor([&] { return counter.ready > before; }, 10000))
            return fail("the second request gave no synopsis within 10 s");
    }
    const double worstReturn = *std::max_element(returns.cbegin(), returns.cend());

    std::printf("%-60s %10.3f ms\n", "synopsis, one address: requestSynopsis to ready (median)", median(total));
    std::printf("%-60s %10.3f ms\n", "  one routing exchange and one look-up alone (median)", median(fixtures));
    report("synopsis, one address: time beyond the fixtures", overhead, "ms", 50);
    reportAtMost("second request while the first waits on a stalled routing server: time until the call returns "
                 "(worst of 15)",
                 worstReturn, "ms", 100);

    return overhead < 50.0 && worstReturn <= 100.0 ? 0 : 1;
}
