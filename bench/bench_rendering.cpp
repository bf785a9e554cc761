// Answer rendering and start-up figures.
#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "core/appidentity.h"
#include "benchutil.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/answerevents.h"

#include <sys/resource.h>

namespace {
// A realistic whois answer: key/value lines, comments, links and addresses.
QString whoisAnswer(int bytes)
{
    const QStringList lines{
        "% This is the RIPE Database query service.",
        "% See https://apps.db.ripe.net/docs/HTML-Terms-And-Conditions",
        "",
        "inetnum:        193.0.0.0 - 193.0.7.255",
        "netname:        RIPE-NCC",
        "descr:          RIPE Network Coordination Centre",
        "org:            ORG-RIEN1-RIPE",
        "country:        NL",
        "admin-c:        BRD-RIPE",
        "tech-c:         OPS4-RIPE",
        "status:         ASSIGNED PA",
        "remarks:        see http://www.ripe.net/db/support for help",
        "abuse-mailbox:  abuse@ripe.net",
        "\tmnt-by:\tRIPE-NCC-MNT",
        "created:        2003-03-17T12:15:57Z",
        "",
        "",
        "source:         RIPE # Filtered",
    };
    QString out;
    int i = 0;
    while (out.size() < bytes)
        out += lines.at(i++ % lines.size()) + QLatin1Char('\n');
    out.truncate(bytes);
    return out;
}

double childCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Wall time from the start of the program to its first window shown;
// *whole gets the whole run's and *cpu the run's CPU time (user and system),
// *cpuShown the CPU time the process had spent when the window was shown.
double startupMs(const QString &program, double *whole, double *cpu, double *cpuShown)
{
    const double cpuBefore = childCpuMs();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TALLOWMERE_STARTUP_PROBE", "1");
    // The servers list download at start must fail at once, not hold the
    // exit for its grace while a name lookup hangs.
    env.insert("TALLOWMERE_SITE_URL", "http://127.0.0.1:9");
    env.insert("HOME", QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/tallowmere-bench-home");
    p.setProcessEnvironment(env);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return -1;
    *whole = t.nsecsElapsed() / 1e6;
    *cpu = childCpuMs() - cpuBefore;
    // The program says when its window was shown: start-up without the
    // process's end (the download it begins, the teardown).
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("shown ");
    if (at < 0)
        return -1;
    const double shown = out.mid(at + 6).split('\n').value(0).toDouble();
    const qsizetype cpuAt = out.indexOf("shown-cpu ");
    *cpuShown = cpuAt < 0 ? -1 : out.mid(cpuAt + 10).split('\n').value(0).toDouble();
    return shown - (start.tv_sec * 1e3 + start.tv_nsec / 1e6);
}
}

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    setApplicationIdentity();

    const QString style = QStringLiteral("font-family: 'Sans'; font-size: 9pt;");
    const QString big = whoisAnswer(1024 * 1024);
    volatile int sink = 0;
    bool met = true;
    const double toHtml = medianMs(15, [&] { sink = sink + QWhoisRequestForm::plainToHtml(big, style).size(); });
    reportAtMost("plainToHtml of a 1 MiB answer (median of 15)", toHtml, "ms", 5);
    met = met && toHtml <= 5;

    const QString typicalText = whoisAnswer(10 * 1024);
    const AnswerEvent typical = makeAnswer(QStringLiteral("whois.ripe.net"), typicalText.split('\n'), typicalText);
    QWhoisRequestForm form;
    form.resize(800, 600);
    form.show();
    QCoreApplication::processEvents();
    bool delivered = true;
    // The answer as the request thread delivers it (both tabs), and the turn
    // of the event loop after it: layout Qt leaves for later is counted too.
    auto appendOne = [&] {
        delivered = QMetaObject::invokeMethod(&form, "whoisAnswer", Q_ARG(AnswerEvent, typical)) && delivered;
        QCoreApplication::processEvents();
    };
    auto clear = [&] {
        QMetaObject::invokeMethod(&form, "clearAnswer");
        QCoreApplication::processEvents();
    };
    const double append = medianMs(25, appendOne, clear);
    const double appendCpu = medianThreadCpuMs(25, appendOne, clear);
    if (!delivered || form.answerPending()) {
        std::printf("the answer could not be appended at once\n");
        return 1;
    }
    reportAtMost("append one 10 KiB answer to the tabs, wall (median of 25)", append, "ms", 5);
    std::printf("%-60s %10.3f ms\n", "  the same, CPU time of the GUI thread (median of 25)", appendCpu);
    met = met && append <= 5;

    const QString program = QCoreApplication::applicationDirPath() + "/../src/tallowmere-pro";
    double best = 0;
    // Qt's own floor here, in turn with the program's runs so that both see
    // the same load: the least window a text client can have (no target).
    const QString bare = QCoreApplication::applicationDirPath() + "/bare_gui_window";
    std::vector<double> runs, wholes, cpus, cpusShown, bareRuns, bareCpus;
    for (int i = 0; i < 7; ++i) {
        double whole = 0, cpu = 0, cpuShown = 0;
        runs.push_back(startupMs(program, &whole, &cpu, &cpuShown));
        wholes.push_back(whole);
        cpus.push_back(cpu);
        cpusShown.push_back(cpuShown);
        bareRuns.push_back(startupMs(bare, &whole, &cpu, &cpuShown));
        bareCpus.push_back(cpuShown);
    }
    std::sort(runs.begin(), runs.end());
    std::sort(wholes.begin(), wholes.end());
    std::sort(cpus.begin(), cpus.end());
    std::sort(cpusShown.begin(), cpusShown.end());
    best = runs.front() < 0 ? -1 : runs[runs.size() / 2];
    if (best < 0) {
        std::printf("start-up: could not run %s\n", qPrintable(program));
        return 1;
    }
    reportAtMost("start-up to the first window shown, offscreen (median of 7)", best, "ms", 40);
    std::printf("%-60s %10.3f ms\n", "  the whole run to its exit, wall (median of 7)", wholes[wholes.size() / 2]);
    std::printf("%-60s %10.3f ms\n", "  the whole run, CPU time of the process (median of 7)", cpus[cpus.size() / 2]);
    std::printf("%-60s %10.3f ms\n", "  CPU time of the process to the window shown (median of 7)",
                cpusShown[cpusShown.size() / 2]);
    met = met && best <= 40;

    std::sort(bareRuns.begin(), bareRuns.end());
    std::sort(bareCpus.begin(), bareCpus.end());
    if (bareRuns.front() < 0) {
        std::printf("start-up: could not run %s\n", qPrintable(bare));
        return 1;
    }
    std::printf("%-60s %10.3f ms\n", "  the bare QMainWindow+QTextBrowser shown (median of 7)",
                bareRuns[bareRuns.size() / 2]);
    std::printf("%-60s %10.3f ms\n", "  the same, CPU time of the process to it shown (median of 7)",
                bareCpus[bareCpus.size() / 2]);
    return met ? 0 : 1;
}
