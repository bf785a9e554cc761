/*
 * Starts a program with fork and execve, with stdin on /dev/null and each output on a raw
 * pseudo-terminal or a pipe. It reads both outputs until they close or the time limit kills the
 * program, then reports them with the exit code. The front-end helpers instead run through
 * QProcess, in an environment whose home and XDG folders all lie under one directory.
 */
#include "programrun.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

#include <QElapsedTimer>
#include <QProcess>

namespace {

// readEnd stays with the test, writeEnd goes to the program. Both close on
// exec; the child's dup2 copies are kept.
bool openChannel(bool terminal, int &readEnd, int &writeEnd)
{
    if (terminal) {
        termios raw{};
        cfmakeraw(&raw);
        // readEnd gets the master and writeEnd the slave, which becomes the program's output, so
        // isatty is true there.
        if (openpty(&readEnd, &writeEnd, nullptr, &raw, nullptr) != 0)
            return false;
        fcntl(readEnd, F_SETFD, FD_CLOEXEC);
        fcntl(writeEnd, F_SETFD, FD_CLOEXEC);
        return true;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = fds[0];
    writeEnd = fds[1];
    return true;
}

} // namespace

ProgramRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                      bool outOnTerminal, bool errOnTerminal, int timeoutMs)
{
    ProgramRun run;
    // Everything the child needs is made before fork: a threaded parent's
    // child may only call async-signal-safe functions.
    std::vector<QByteArray> argBytes{program.toLocal8Bit()};
    for (const QString &a : args)
        argBytes.push_back(a.toUtf8());
    std::vector<QByteArray> envBytes;
    for (const QString &e : env.toStringList())
        envBytes.push_back(e.toUtf8());
    std::vector<char *> argv, envp;
    // argv and envp point into argBytes and envBytes, which must not change until execve.
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (QByteArray &e : envBytes)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int outRead = -1, outWrite = -1, errRead = -1, errWrite = -1;
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devNull < 0)
        return run;
    if (!openChannel(outOnTerminal, outRead, outWrite) || !openChannel(errOnTerminal, errRead, errWrite)) {
        // Descriptors not yet opened are still -1 and are skipped.
        for (int fd : {devNull, outRead, outWrite, errRead, errWrite})
            if (fd >= 0)
                close(fd);
        return run;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        if (dup2(devNull, 0) < 0 || dup2(outWrite, 1) < 0 || dup2(errWrite, 2) < 0)
            _exit(126);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent drops its copies of the write ends; otherwise reading would never see the program
    // close them.
    close(devNull);
    close(outWrite);
    close(errWrite);
    if (pid < 0) {
        close(outRead);
        close(errRead);
        return run;
    }

    // Read both until the program has closed them (a pipe reads 0, a
    // terminal's master EIO), within the time limit.
    QElapsedTimer clock;
    clock.start();
    int fds[2] = {outRead, errRead};
    QByteArray *sinks[2] = {&run.out, &run.err};
    bool killed = false;
    while (fds[0] >= 0 || fds[1] >= 0) {
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p[2];
        for (int i = 0; i < 2; ++i)
            p[i] = pollfd{fds[i], POLLIN, 0};
        // Waits at most 200 ms per round, so the time limit is checked again at least that often.
        const int n = poll(p, 2, int(qMin<qint64>(left, 200)));
        if (n < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error are read too, so the read that returns 0 or EIO closes that side.
            if (fds[i] < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[4096];
            const ssize_t got = read(fds[i], buffer, sizeof buffer);
            if (got > 0) {
                sinks[i]->append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                close(fds[i]);
                fds[i] = -1;
            }
        }
    }
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    int status = 0;
    // waitpid also reaps a killed child. exitCode stays -1 after a kill or a signal, and a program
    // that exits 3 gives 3.
    if (waitpid(pid, &status, 0) == pid && !killed && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

QProcessEnvironment frontEndEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // For home "/tmp/h", XDG_DATA_HOME becomes "/tmp/h/data"; the folders are not created here.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    return env;
}

FrontEndRun runFrontEnd(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                        int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    FrontEndRun run;
    // A start failure also makes waitForFinished return false, so it ends here with exitCode -1
    // and empty output.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}
