#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Runs a program as a person at a terminal would, or with its output in a
// pipe: standard output and standard error each go to a pseudo-terminal of
// their own (openpty, in raw mode, so the test reads the bytes the program
// wrote, without the line discipline's CR before every LF) or to a pipe;
// standard input is /dev/null. Used where the program must tell a terminal
// from a pipe (isatty).
struct ProgramRun
{
    int exitCode = -1; // -1: killed after the time limit, or crashed
    QByteArray out;
    QByteArray err;
};

ProgramRun runProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                      bool outOnTerminal, bool errOnTerminal, int timeoutMs = 30000);

// The environment the front end runs in for a test: home, data, configuration
// and cache all inside home, so a run never reads the user's own.
QProcessEnvironment frontEndEnvironment(const QString &home);

// A front-end run with its output as text (QProcess, pipes).
struct FrontEndRun
{
    int exitCode = -1; // -1: killed after the time limit, or crashed
    QString out, err;
};
FrontEndRun runFrontEnd(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                        int timeoutMs = 30000);
