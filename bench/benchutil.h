#pragma once

#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <functional>
#include <vector>

// Median wall time of fn over runs, in milliseconds; setup runs untimed
// before each run.
inline double medianMs(int runs, const std::function<void()> &fn, const std::function<void()> &setup = {})
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        QElapsedTimer t;
        t.start();
        fn();
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Median CPU time of this thread for fn over runs, in milliseconds.
inline double medianThreadCpuMs(int runs, const std::function<void()> &fn, const std::function<void()> &setup = {})
{
    std::vector<double> times;
    times.reserve(runs);
    for (int i = 0; i < runs; ++i) {
        if (setup)
            setup();
        timespec a{}, b{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
        fn();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
        times.push_back((b.tv_sec - a.tv_sec) * 1e3 + (b.tv_nsec - a.tv_nsec) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One line per figure: what, value, target, and whether it is met.
inline void report(const char *what, double value, const char *unit, double target)
{
    std::printf("%-60s %10.3f %s   (target < %g %s)  %s\n", what, value, unit, target, unit,
                value < target ? "ok" : "MISSED");
    std::fflush(stdout);
}

// The same for a target that may be reached exactly ("at most").
inline void reportAtMost(const char *what, double value, const char *unit, double target)
{
    std::printf("%-60s %10.3f %s   (target <= %g %s)  %s\n", what, value, unit, target, unit,
                value <= target ? "ok" : "MISSED");
    std::fflush(stdout);
}

// ---- one child process: wall time and peak memory -------------------------
#include <QProcessEnvironment>
#include <QStringList>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// NUL-terminated C strings for exec, kept alive with their storage.
struct CStrings {
    explicit CStrings(const QStringList &list)
    {
        for (const QString &item : list)
            store.push_back(item.toLocal8Bit());
        for (QByteArray &item : store)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    char **data() { return pointers.data(); }
    std::vector<QByteArray> store;
    std::vector<char *> pointers;
};

struct ProcessRun {
    double ms = 0;
    double maxRssMiB = 0;
    int exitStatus = -1;
};

// Runs program with args and env, output discarded: wall time from spawn to
// exit. The peak memory wait4() gives for a child includes the image it was
// cloned from (this whole benchmark), so the memory figure comes from GNU
// time, whose children start from its own small image.
inline ProcessRun runProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env)
{
    CStrings argv(QStringList{program} + args);
    CStrings envp(env.toStringList());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    ProcessRun run;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.data()[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) == pid) {
            run.ms = t.nsecsElapsed() / 1e6;
            run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);

    // Peak memory: /usr/bin/time -f %M (KiB) into a file.
    static const char timeTool[] = "/usr/bin/time";
    if (access(timeTool, X_OK) == 0) {
        char outName[] = "/tmp/bench-rss-XXXXXX";
        const int fd = mkstemp(outName);
        if (fd >= 0) {
            ::close(fd);
            CStrings targv(QStringList{QString::fromLatin1(timeTool), QStringLiteral("-f"), QStringLiteral("%M"),
                                       QStringLiteral("-o"), QString::fromLocal8Bit(outName), program}
                           + args);
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            pid_t tpid = 0;
            if (posix_spawn(&tpid, timeTool, &quiet, nullptr, targv.data(), envp.data()) == 0) {
                int status = 0;
                waitpid(tpid, &status, 0);
                if (FILE *f = std::fopen(outName, "r")) {
                    long kib = 0;
                    if (std::fscanf(f, "%ld", &kib) == 1)
                        run.maxRssMiB = kib / 1024.0;
                    std::fclose(f);
                }
            }
            posix_spawn_file_actions_destroy(&quiet);
            ::unlink(outName);
        }
    }
    return run;
}

// Medians of the wall times and of the peak memories of runs.
inline ProcessRun medianOf(const std::vector<ProcessRun> &runs)
{
    std::vector<double> ms, rss;
    for (const ProcessRun &r : runs) {
        ms.push_back(r.ms);
        rss.push_back(r.maxRssMiB);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(rss.begin(), rss.end());
    ProcessRun m = runs.back();
    m.ms = ms[ms.size() / 2];
    m.maxRssMiB = rss[rss.size() / 2];
    return m;
}

// Medians of runs of the same command.
inline ProcessRun medianProcess(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                int runs)
{
    std::vector<double> ms, rss;
    ProcessRun last;
    for (int i = 0; i < runs; ++i) {
        last = runProcess(program, args, env);
        ms.push_back(last.ms);
        rss.push_back(last.maxRssMiB);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(rss.begin(), rss.end());
    last.ms = ms[ms.size() / 2];
    last.maxRssMiB = rss[rss.size() / 2];
    return last;
}

// ---- the front end as a process ----------------------------------------
#include <QCoreApplication>
#include <QFileInfo>

// The built tallowmere-whois beside the benchmarks; empty when not found.
inline QString frontEndProgram()
{
    QString cli = qEnvironmentVariable("TALLOWMERE_BINARY_DIR") + QStringLiteral("/src/tallowmere-whois");
    if (!QFileInfo(cli).isExecutable())
        cli = QCoreApplication::applicationDirPath() + QStringLiteral("/../src/tallowmere-whois");
    return QFileInfo(cli).isExecutable() ? cli : QString();
}

// This process's environment with home, data and configuration in home.
inline QProcessEnvironment environmentWithHome(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    return env;
}
