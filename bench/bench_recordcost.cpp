// What the record of facts adds to a request: a direct loopback request with
// a registrar-sized answer, timed whole, against building the record from the
// answers that request gave.
#include <cstdio>

#include <QCoreApplication>
#include <QFileInfo>
#include <QHostAddress>
#include <QTemporaryDir>

#include "benchutil.h"
#include "engine/requestengine.h"
#include "engine/requestrecord.h"
#include "support/testsettings.h"
#include "support/whoisfixtureserver.h"

namespace {

// A registrar's answer of the usual shape and size (about 5 KiB with its notice).
QByteArray registrarAnswer()
{
    // About 1.2 KiB of CRLF record lines; the 40 notice lines below bring it to about 5 KiB.
    QByteArray a = "Domain Name: example.org\r\n"
                   "Registry Domain ID: 8d6a1f0c2e9b4b1f8b0a0c7e3a1d5f20-LROR\r\n"
                   "Registrar WHOIS Server: whois.registrar.example\r\n"
                   "Registrar URL: https://www.registrar.example\r\n"
                   "Updated Date: 2026-01-10T18:22:31.0Z\r\n"
                   "Creation Date: 2001-03-21T10:00:00.0Z\r\n"
                   "Registrar Registration Expiration Date: 2027-03-21T10:00:00.0Z\r\n"
                   "Registrar: Example Registrar, LLC\r\n"
                   "Registrar IANA ID: 9998\r\n"
                   "Registrar Abuse Contact Email: abuse@registrar.example\r\n"
                   "Registrar Abuse Contact Phone: +1.5555550101\r\n"
                   "Domain Status: clientTransferProhibited https://icann.org/epp#clientTransferProhibited\r\n"
                   "Registrant Name: REDACTED FOR PRIVACY\r\n"
                   "Registrant Organization: Example Charity Foundation\r\n"
                   "Registrant State/Province: Nordrhein-Westfalen\r\n"
                   "Registrant Country: DE\r\n"
                   "Registrant Email: Please query the RDDS service of the Registrar of Record identified in this "
                   "output for information on how to contact the Registrant.\r\n"
                   "Name Server: NS1.EXAMPLE.NET\r\n"
                   "Name Server: NS2.EXAMPLE.NET\r\n"
                   "DNSSEC: unsigned\r\n"
                   "URL of the ICANN Whois Inaccuracy Complaint Form: https://www.icann.org/wicf/\r\n"
                   ">>> Last update of WHOIS database: 2026-12-17T03:00:00Z <<<\r\n\r\n";
    for (int i = 0; i < 40; ++i)
        a += "The data in this record is provided for information purposes only; the registrar does not "
             "guarantee its accuracy.\r\n";
    return a;
}

// Keeps every answer event so the record can be rebuilt from them outside the request; log events
// are dropped.
struct Collecting final : RequestSink {
    QList<AnswerEvent> answers;
    void log(const LogEvent &) override {}
    void answer(const AnswerEvent &e) override { answers << e; }
};

} // namespace

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QCoreApplication app(argc, argv);
    useTestSettings();

    WhoisFixtureServer server;
    if (!server.start(QHostAddress::LocalHost)) {
        std::printf("cannot listen on loopback\n");
        return 1;
    }
    server.setDefaultAnswer(registrarAnswer());

    Collecting sink;
    RequestEngine engine(sink);
    QString errorText;
    int errorCode = 0;
    const QString query = QStringLiteral("example.org");
    const int runs = 41;
    // A direct request to the fixture's loopback port. The second lambda empties the answer list,
    // so only one request's answers are counted.
    const double request = medianMs(runs, [&] {
        engine.run(QStringLiteral("127.0.0.1"), server.port(), query, errorText, errorCode);
    }, [&] { sink.answers.clear(); });
    // Exactly one answer is expected from a direct request to one server; any other count makes
    // the record timing below meaningless.
    if (sink.answers.size() != 1) {
        std::printf("the request gave %d answers instead of 1\n", int(sink.answers.size()));
        return 1;
    }
    // A copy taken after the request runs, so the record timing works on a fixed list.
    const QList<AnswerEvent> answers = sink.answers;
    int facts = 0;
    // 205 runs, five times the request's count.
    const double record = medianMs(runs * 5, [&] {
        facts::RequestRecord r(query);
        for (const AnswerEvent &e : answers)
            r.add(e);
        facts = r.result().keys().size();
    });
    // The answer carries at least domain, registrar, dates, status, name servers and DNSSEC, so
    // fewer than 8 keys means the record missed them.
    if (facts < 8) {
        std::printf("the record holds %d facts; the answer has more\n", facts);
        return 1;
    }
    std::printf("%-60s %10.3f ms\n", "the engine's direct loopback request (median)", request);
    std::printf("%-60s %10.3f ms\n", "  the record built from its answer (median)", record);
    // Printed only; for example, a 0.05 ms record over a 2.5 ms request prints 2.0 %.
    std::printf("%-60s %10.1f %%   (no target: the exchange alone, in process)\n",
                "  the record's share of the engine's exchange", 100.0 * record / request);

    // The request as a user makes it: the front end asking a loopback server,
    // which builds the record every time (--json prints it).
    const QString cli = frontEndProgram();
    if (cli.isEmpty()) {
        std::printf("tallowmere-whois not found beside the benchmarks\n");
        return 1;
    }
    // The front end runs with a fresh, empty home folder, so no earlier state can affect the
    // timing.
    QTemporaryDir home;
    const QProcessEnvironment env = environmentWithHome(home.path());
    const QStringList args{QStringLiteral("--json"), QStringLiteral("--server"),
                           QStringLiteral("127.0.0.1:") + QString::number(server.port()), query};
    // The first run creates the home's folders so that this cost stays out of the 15 timed runs.
    runProcess(cli, args, env); // makes the new home's folders; not timed
    const ProcessRun whole = medianProcess(cli, args, env, 15);
    std::printf("%-60s %10.3f ms\n", "the front end's loopback request, --json (median)", whole.ms);
    // For example, a 0.05 ms record over a 4 ms front-end request gives 1.25 %, within the 2 %
    // target.
    const double share = 100.0 * record / whole.ms;
    reportAtMost("the record's share of the front end's loopback request", share, "%", 2);
    return share <= 2 ? 0 : 1;
}
