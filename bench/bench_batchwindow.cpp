// The Batch window receiving 10 000 results from an in-process runner (no
// network), sorted by a column meanwhile: the longest time
// the event loop is kept from input, and how long until every row is in.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <thread>

#include "benchutil.h"
#include "core/settings.h"
#include "gui/batch/batchresultsmodel.h"
#include "gui/batch/batchwindow.h"
#include "support/testsettings.h"

namespace {

constexpr int Queries = 10000;

// An answer after 1 ms, about what a server on the same machine takes:
// eight workers give the window up to 8000 results a second.
BatchScheduler::Run answer(const QString &query, HostLimiter &, const StopFlag &)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    BatchScheduler::Run run;
    facts::Record &r = run.record;
    r.query = query;
    r.kind = facts::ObjectKind::Domain;
    r.registration = facts::Registration::Registered;
    const int n = query.section(QLatin1Char('.'), 0, 0).mid(1).toInt();
    r.add(facts::Key::Registrar, {QStringLiteral("Registrar %1").arg(n % 97), false, {}});
    r.add(facts::Key::RegistrantOrganization, {QStringLiteral("Holder %1").arg(n % 1013), false, {}});
    r.add(facts::Key::Created, {QStringLiteral("20%1-01-02T03:04:05Z").arg(10 + n % 15), false, {}});
    r.add(facts::Key::Expires, {QStringLiteral("20%1-01-02T03:04:05Z").arg(30 + n % 9), false, {}});
    r.add(facts::Key::Status, {QStringLiteral("clientTransferProhibited"), false, {}});
    r.add(facts::Key::NameServers, {QStringLiteral("ns1.host%1.example").arg(n % 50), false, {}});
    r.add(facts::Key::NameServers, {QStringLiteral("ns2.host%1.example").arg(n % 50), false, {}});
    r.add(facts::Key::Country, {QStringLiteral("NL"), false, {}});
    return run;
}

QByteArray loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? f.readLine().trimmed() : QByteArray("?");
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "none");
    QApplication app(argc, argv);
    useTestSettings();

    QStringList list;
    for (int i = 0; i < Queries; ++i)
        list << QStringLiteral("d%1.example").arg(i);

    BatchWindow window;
    window.setRunner(answer);
    window.setQueries(list.join(QLatin1Char('\n')));
    window.show();
    window.table()->header()->setSortIndicator(BatchResultsModel::Holder, Qt::AscendingOrder);
    QCoreApplication::processEvents();

    // A tick every 10 ms stands for input: the longest time between two
    // ticks is the longest the window leaves an input event waiting.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longestGap = qMax(longestGap, gap);
        // BENCH_TRACE=1 tells when the long waits came.
        if (gap > 50 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::fprintf(stderr, "gap of %lld ms at %d rows\n", gap, window.results()->rowCount());
    });
    bool ended = false;
    QObject::connect(&window, &BatchWindow::runEnded, [&] { ended = true; });

    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    ticker.start();
    QElapsedTimer startCall;
    startCall.start();
    window.start();
    if (qEnvironmentVariableIsSet("BENCH_TRACE"))
        std::fprintf(stderr, "start() took %lld ms\n", startCall.elapsed());
    while (!ended && wall.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ticker.stop();
    const double allIn = double(wall.elapsed());
    if (!ended || window.results()->rowCount() != Queries) {
        std::printf("the run did not end with every row (%d rows)\n", window.results()->rowCount());
        return 1;
    }
    const double gap = double(qMax(longestGap, sinceTick.elapsed()));
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    // Beside the wait: the GUI thread's own work, and how loaded the machine is.
    std::printf("GUI thread CPU for the whole run: %.0f ms; load average now: %s\n",
                cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6, loadAverage().constData());
    report("Batch window, 10 000 results: longest wait for the event loop", gap, "ms", 50);
    std::printf("%-60s %10.3f ms   (no target)\n", "Batch window, 10 000 results: every row in", allIn);
    return gap <= 50 && allIn <= 10000 ? 0 : 1;
}
