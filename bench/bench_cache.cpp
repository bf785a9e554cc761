// A repeated lookup answered from the cache of answers: the engine's own
// time, and the command-line front end's whole process against the bare Qt
// client built beside the benchmarks (bare_whois_client.cpp), run in turn so
// both meet the same load. No connection may be opened by the cached runs.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "benchutil.h"
#include "engine/requestengine.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qunsetenv("TALLOWMERE_ANSWER_CACHE");
    useTestSettings();
    bool met = true;

    WhoisFixtureServer server;
    if (!server.start())
        return 1;
    server.setDefaultAnswer(QByteArray("Domain Name: EXAMPLE.COM\nRegistrar: Example\n").repeated(40));
    const QString port = QString::number(server.port());

    // --- the engine: a direct request replayed from the cache --------------
    struct NullSink final : RequestSink {
        int answers = 0;
        void log(const LogEvent &) override {}
        void answer(const AnswerEvent &e) override { answers += e.fromCache ? 1 : 0; }
    } sink;
    RequestEngine engine(sink);
    QString errorText;
    int errorCode = 0;
    engine.run(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("example.com"), errorText, errorCode);
    const int before = server.connections();
    const double engineMs = medianMs(201, [&] {
        engine.run(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("example.com"), errorText, errorCode);
    });
    if (server.connections() != before || sink.answers != 201) {
        std::printf("the cached engine runs asked the server (%d connections, %d cached answers)\n",
                    server.connections() - before, sink.answers);
        return 1;
    }
    std::printf("%-60s %10.3f ms   (no target: the engine alone, in process)\n",
                "engine, direct request replayed from the cache (median)", engineMs);
    met = met && engineMs < 1;

    // --- the front end as a process ----------------------------------------
    const QString cli = frontEndProgram();
    const QString bare = QCoreApplication::applicationDirPath() + QStringLiteral("/bare_whois_client");
    if (cli.isEmpty() || !QFileInfo(bare).isExecutable()) {
        std::printf("tallowmere-whois or bare_whois_client not found beside the benchmarks\n");
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment env = environmentWithHome(home.path());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/cache"));
    env.remove(QStringLiteral("TALLOWMERE_ANSWER_CACHE"));
    const QStringList args{QStringLiteral("--server"), QStringLiteral("127.0.0.1:") + port, QStringLiteral("example.com")};
    // The first run asks and fills the cache; not timed.
    if (runProcess(cli, args, env).exitStatus != 0) {
        std::printf("tallowmere-whois failed on the loopback query\n");
        return 1;
    }
    const QStringList bareArgs{QStringLiteral("127.0.0.1"), port, QStringLiteral("example.com")};
    if (runProcess(bare, bareArgs, env).exitStatus != 0) {
        std::printf("bare_whois_client failed\n");
        return 1;
    }
    const QStringList uncachedArgs = QStringList{QStringLiteral("--no-cache")} + args;
    // A repeat is answered by the launcher from the replay the first repeat
    // left (cli/replaymemo.h); with the replays taken away before each run,
    // by the front end from the cache.
    const QDir answers(home.path() + QStringLiteral("/cache/Kestrawn/Tallowmere Pro/answers"));
    auto removeReplays = [&answers] {
        for (const QString &name : answers.entryList({QStringLiteral("*.replay")}, QDir::Files))
            QFile::remove(answers.filePath(name));
    };
    std::vector<ProcessRun> oursRuns, bareRuns, uncachedRuns, frontEndRuns;
    const int runs = 31;
    int opened = 0;
    for (int i = 0; i < runs; ++i) {
        const int connections = server.connections();
        oursRuns.push_back(runProcess(cli, args, env));
        opened += server.connections() - connections;
        bareRuns.push_back(runProcess(bare, bareArgs, env));
        uncachedRuns.push_back(runProcess(cli, uncachedArgs, env));
        removeReplays();
        const int before = server.connections();
        frontEndRuns.push_back(runProcess(cli, args, env));
        opened += server.connections() - before;
    }
    const ProcessRun ours = medianOf(oursRuns);
    const ProcessRun plain = medianOf(bareRuns);
    const ProcessRun uncached = medianOf(uncachedRuns);
    const ProcessRun frontEnd = medianOf(frontEndRuns);
    std::printf("%-60s %10.3f ms\n", "bare QCoreApplication + QTcpSocket client (median)", plain.ms);
    std::printf("%-60s %10.3f ms\n", "tallowmere-whois --no-cache, same query (median)", uncached.ms);
    std::printf("%-60s %10.3f ms   (no target: the first repeat)\n",
                "tallowmere-whois, from the cache, replay removed (median)", frontEnd.ms);
    std::printf("%-60s %10.3f ms\n", "tallowmere-whois, repeated query from the cache (median)", ours.ms);
    std::printf("%-60s %10d\n", "  connections opened by the cached runs", opened);
    reportAtMost("tallowmere-whois, repeated lookup from the cache", ours.ms, "ms", 5);
    met = met && opened == 0 && ours.ms <= 5;
    std::fflush(stdout);
    return met ? 0 : 1;
}
