// A 16 MiB answer from a loopback server into a shown window: how long the
// event loop is kept from input while it is received and shown, and the
// peak memory of the whole process (window, request thread and the server).
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTimer>

#include "benchutil.h"
#include "core/appidentity.h"
#include "core/settings.h"
#include "gui/form/qwhoisrequestform.h"
#include "support/gobutton.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {
// Peak resident memory so far, in MiB (VmHWM), or the current (VmRSS).
double peakMiB(const char *key = "VmHWM:")
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

// A whois answer of about bytes: key/value lines, links and addresses.
QByteArray answer(qsizetype bytes)
{
    const QList<QByteArray> lines{
        "inetnum:        193.0.0.0 - 193.0.7.255",
        "netname:        RIPE-NCC",
        "descr:          RIPE Network Coordination Centre",
        "remarks:        see http://www.ripe.net/db/support for help",
        "abuse-mailbox:  abuse@ripe.net",
        "\tmnt-by:\tRIPE-NCC-MNT",
        "",
        "source:         RIPE # Filtered",
    };
    QByteArray out;
    out.reserve(bytes + 128);
    for (int i = 0; out.size() < bytes; ++i)
        out += lines.at(i % lines.size()) + '\n';
    out.truncate(bytes);
    return out;
}
} // namespace

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    // The synopsis started with the request asks the routing service: a
    // closed loopback port, so it ends at once and stays off the network.
    qputenv("TALLOWMERE_ROUTING_SERVER", "127.0.0.1:9");
    qputenv("TALLOWMERE_RDAP_BOOTSTRAP_URL", "none");
    QApplication app(argc, argv);
    useTestSettings();
    Settings::setValue(Settings::Keys::timeout, 60000);

    constexpr qsizetype Size = 16 * 1024 * 1024;
    WhoisFixtureServer server;
    if (!server.start()) {
        std::printf("could not start the loopback whois server\n");
        return 1;
    }
    server.setDefaultAnswer(answer(Size));

    QWhoisRequestForm form;
    form.resize(900, 700);
    form.show();
    QCoreApplication::processEvents();
    form.findChild<QComboBox *>("serverCombo")->setEditText(server.hostPort());
    form.findChild<QComboBox *>("queryCombo")->setEditText(QStringLiteral("192.0.2.1"));
    auto *go = form.findChild<QPushButton *>("pb_Go");
    QPushButton *goButton = go;

    // A tick every 10 ms stands for input: the longest time between two
    // ticks is the longest the window leaves an input event waiting.
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setInterval(10);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 gap = sinceTick.restart();
        longestGap = qMax(longestGap, gap);
        if (gap > 50 && qEnvironmentVariableIsSet("BENCH_TRACE"))
            std::fprintf(stderr, "gap of %lld ms, go %d, pending %d\n", gap, goButton && goButton->isEnabled(),
                         form.answerPending());
    });

    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    ticker.start();
    go->click();
    bool finished = false;
    qint64 lastPrint = 0;
    while (wall.elapsed() < 600000) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // BENCH_TRACE=1 prints the figures as they grow.
        if (qEnvironmentVariableIsSet("BENCH_TRACE") && wall.elapsed() - lastPrint > 250) {
            lastPrint = wall.elapsed();
            std::fprintf(stderr, "%6lld ms  peak %.0f MiB  now %.0f MiB  go %d pending %d gap %lld\n", wall.elapsed(), peakMiB(), peakMiB("VmRSS:"),
                         go->isEnabled(), form.answerPending(), longestGap);
        }
        if (goIsBack(go) && !form.answerPending()) {
            finished = true;
            break;
        }
    }
    ticker.stop();
    const double shownMs = wall.elapsed();
    if (!finished) {
        std::printf("the answer was not shown within 10 minutes\n");
        return 1;
    }

    bool ok = true;
    auto check = [&ok](bool met) { ok = ok && met; };
    const double gap = double(qMax(longestGap, sinceTick.elapsed()));
    reportAtMost("16 MiB answer: both tabs complete (WhoIs and Raw)", shownMs, "ms", 1000);
    check(shownMs <= 1000);
    reportAtMost("16 MiB answer: longest wait for the event loop while shown", gap, "ms", 50);
    check(gap <= 50);
    const double peak = peakMiB();
    reportAtMost("16 MiB answer: peak memory of the process (VmHWM)", peak, "MiB", 200);
    check(peak > 0 && peak <= 200);
    return ok ? 0 : 1;
}
