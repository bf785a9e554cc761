// The smart request driver's own time on a three-server referral chain, and
// the command-line front end's whole process for one direct query against a
// bare Qt client built beside the benchmarks (bare_whois_client.cpp), with
// the Debian whois client asking the same server for comparison.
#include <cstdio>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "benchutil.h"
#include "config/corvishconfig.h"
#include "cli/serverslistsource.h"
#include "engine/requestengine.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

const QString chainList = R"XML(<?xml version="1.0" encoding="UTF-8"?>
<corvishconfig datetime="2025-01-01 00:00">
  <exactservers>
    <server exactname="127.0.0.31" port="%1" type="whois">
      <domains>
        "\.test"
      </domains>
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="127.0.0.32" port="%2" type="whois">
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
    <server exactname="127.0.0.33" port="%3" type="whois" superserver="true">
      <referralmasks>
        "^refer:\s*(\S+)"
      </referralmasks>
    </server>
  </exactservers>
  <notfoundmasks>
    "No match for"
  </notfoundmasks>
</corvishconfig>
)XML";

// One whois exchange with the least client code there is: what the fixture
// server and the loopback cost, without the engine.
void bareExchange(quint16 port, const QString &host)
{
    // Failures are ignored here. Reading goes on until waitForReadyRead returns false on close,
    // error or 5 s without data. What was read is discarded, since only the time matters.
    QTcpSocket socket;
    socket.connectToHost(host, port);
    socket.waitForConnected(5000);
    socket.write("chain.test\r\n");
    socket.waitForBytesWritten(5000);
    while (socket.waitForReadyRead(5000))
        socket.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QCoreApplication app(argc, argv);
    useTestSettings();
    bool met = true;

    // --- the engine on a referral chain ---------------------------------
    WhoisFixtureServer a, b, c;
    // Each fixture must listen on the address the list names for it, or the referral hosts in the
    // answers would not match a configured server.
    if (!a.start(QHostAddress("127.0.0.31")) || !b.start(QHostAddress("127.0.0.32"))
        || !c.start(QHostAddress("127.0.0.33"))) {
        std::printf("cannot listen on 127.0.0.31-33\n");
        return 1;
    }
    // The first answer refers to .32 and the second (20 registrar lines) to .33. The third has no
    // "refer:" line, so the chain stops after three servers, which the chunk check below relies
    // on.
    a.setDefaultAnswer("domain: chain.test\nstatus: active\nrefer: 127.0.0.32\n");
    b.setDefaultAnswer(QByteArray("registrar: Example Registrar\n").repeated(20) + "refer: 127.0.0.33\n");
    c.setDefaultAnswer(QByteArray("registrant: someone\naddress: somewhere\n").repeated(30));
    const QString path = corvishConfig::computeServersListPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile list(path);
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    // Each chained arg replaces the lowest remaining %n, so the ports land in order a, b, c.
    list.write(chainList.arg(a.port()).arg(b.port()).arg(c.port()).toUtf8());
    list.close();

    // Counts answer events and keeps the log lines. The second lambda given to medianMs clears
    // both.
    struct CountingSink final : RequestSink {
        int chunks = 0;
        QList<LogEvent> lines;
        void log(const LogEvent &e) override { lines << e; }
        void answer(const AnswerEvent &) override { ++chunks; }
    } sink;
    ServersListSource serversList(sink);
    RequestEngine engine(sink);
    engine.setModelSource(serversList.source());
    int &chunks = sink.chunks;
    QList<LogEvent> &log = sink.lines;
    QString errorText;
    int errorCode = 0;
    const int runs = 41;
    const double total = medianMs(runs, [&] {
        // An empty host and NoPort leave the choice of server to the engine and the list written
        // above.
        engine.run(QString(), RequestEngine::NoPort, QStringLiteral("chain.test"), errorText, errorCode);
    }, [&] { log.clear(); chunks = 0; });
    // A whole chain gives one answer event per server, three in all; any other count means the
    // referrals were not followed as set up.
    if (chunks != 3) {
        std::printf("the chain gave %d chunks instead of 3\n", chunks);
        return 1;
    }
    const double servers = medianMs(runs, [&] {
        bareExchange(a.port(), a.host());
        bareExchange(b.port(), b.host());
        bareExchange(c.port(), c.host());
    });
    std::printf("%-60s %10.3f ms\n", "three-server referral chain, whole request", total);
    std::printf("%-60s %10.3f ms\n", "  the same three exchanges with a bare socket", servers);
    // The fixture servers' and loopback's own cost is subtracted from the whole request. For
    // example, 4.0 − 1.5 = 2.5 ms, under the 5 ms target.
    const double engineMs = total - servers;
    report("smart request engine time, three-server referral chain", engineMs, "ms", 5);
    met = met && engineMs < 5;

    // --- the command-line front end as a process --------------------------
    const QString cli = frontEndProgram();
    if (cli.isEmpty()) {
        std::printf("tallowmere-whois not found beside the benchmarks\n");
        return 1;
    }
    QTemporaryDir home;
    const QProcessEnvironment env = environmentWithHome(home.path());

    WhoisFixtureServer direct;
    if (!direct.start())
        return 1;
    direct.setDefaultAnswer("Domain Name: EXAMPLE.COM\nRegistrar: Example\n");
    const QString port = QString::number(direct.port());
    const QStringList args{QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + port, QStringLiteral("example.com")};
    // The first run makes the settings and data folders in the new home; not timed.
    if (runProcess(cli, args, env).exitStatus != 0) {
        std::printf("tallowmere-whois failed on the loopback query\n");
        return 1;
    }
    // The same exchange by the least Qt program there is, built beside the
    // benchmarks; run in turn with ours, so both meet the same load.
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bare_whois_client");
    const QStringList bareArgs{QStringLiteral("127.0.0.1"), port, QStringLiteral("example.com")};
    if (!QFileInfo(bare).isExecutable() || runProcess(bare, bareArgs, env).exitStatus != 0) {
        std::printf("bare_whois_client missing or failed beside the benchmarks\n");
        return 1;
    }
    std::vector<ProcessRun> oursRuns, bareRuns;
    // The two programs alternate for 21 runs each, so a change in machine load falls on both
    // alike.
    for (int i = 0; i < 21; ++i) {
        oursRuns.push_back(runProcess(cli, args, env));
        bareRuns.push_back(runProcess(bare, bareArgs, env));
    }
    const ProcessRun ours = medianOf(oursRuns);
    const ProcessRun plain = medianOf(bareRuns);
    std::printf("%-60s %10.3f ms   %.1f MiB\n", "bare QCoreApplication + QTcpSocket client (median)", plain.ms,
                plain.maxRssMiB);
    // The front end may take at most twice the bare client's median: a bare 20 ms allows 40 ms.
    const double wallLimit = 2 * plain.ms;
    std::printf("%-60s %10.3f ms   (target <= 2 x bare = %.3f ms)  %s\n",
                "tallowmere-whois, one direct loopback query (median wall)", ours.ms, wallLimit,
                ours.ms <= wallLimit ? "ok" : "MISSED");
    std::printf("%-60s %10.2f x\n", "  ratio of wall times, ours to the bare client", ours.ms / plain.ms);
    reportAtMost("tallowmere-whois, same query (median peak memory)", ours.maxRssMiB, "MiB", 14);
    // Both the wall-time limit and the 14 MiB peak memory limit must hold for a zero exit.
    met = met && ours.ms <= wallLimit && ours.maxRssMiB <= 14;

    // findExecutable searches PATH. A missing whois program only prints "n/a" and does not affect
    // the exit code.
    const QString whois = QStandardPaths::findExecutable(QStringLiteral("whois"));
    if (whois.isEmpty()) {
        std::printf("%-60s %10s      (package whois not installed)\n", "Debian whois, same query (median)", "n/a");
    } else {
        const ProcessRun theirs = medianProcess(
            whois, {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), port, QStringLiteral("example.com")},
            env, 21);
        std::printf("%-60s %10.3f ms   %.1f MiB   (for comparison)\n", "Debian whois, same query (median)", theirs.ms,
                    theirs.maxRssMiB);
        std::printf("%-60s %10.2f x\n", "  ratio of wall times, ours to Debian whois", ours.ms / theirs.ms);
    }
    std::fflush(stdout);
    return met ? 0 : 1;
}
