// Answer rendering and start-up figures.
#include <QApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "core/appidentity.h"
#include "benchutil.h"
#include "gui/form/qwhoisrequestform.h"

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

double startupMs(const QString &program)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TALLOWMERE_STARTUP_PROBE", "1");
    // The servers list download at start must fail at once, not hold the
    // exit for its grace while a name lookup hangs.
    env.insert("TALLOWMERE_SITE_URL", "http://127.0.0.1:9");
    env.insert("HOME", QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/tallowmere-bench-home");
    p.setProcessEnvironment(env);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return -1;
    return t.nsecsElapsed() / 1e6;
}
}

int main(int argc, char **argv)
{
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

    const QStringList typical = whoisAnswer(10 * 1024).split('\n');
    QWhoisRequestForm form;
    form.resize(800, 600);
    form.show();
    const double append = medianMs(
        25,
        [&] {
            QMetaObject::invokeMethod(&form, "whoisAnswerChunk", Q_ARG(QString, QStringLiteral("whois.ripe.net")),
                                      Q_ARG(QStringList, typical));
        },
        [&] {
            QMetaObject::invokeMethod(&form, "clearAnswer");
            QCoreApplication::processEvents();
        });
    reportAtMost("append one 10 KiB answer chunk to the answer tab (median of 25)", append, "ms", 5);
    met = met && append <= 5;

    const QString program = QCoreApplication::applicationDirPath() + "/../src/tallowmere-pro";
    double best = 0;
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i)
        runs.push_back(startupMs(program));
    std::sort(runs.begin(), runs.end());
    best = runs[runs.size() / 2];
    if (best < 0) {
        std::printf("start-up: could not run %s\n", qPrintable(program));
        return 1;
    }
    reportAtMost("start-up to the first window shown, offscreen (median of 7)", best, "ms", 40);
    met = met && best <= 40;
    return met ? 0 : 1;
}
