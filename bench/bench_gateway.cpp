// An HTTP gateway that streams a chunked page without end: the request stops
// at the 16 MiB cap as the body arrives, so time and peak memory stay bounded.
#include <QCoreApplication>
#include <QProcessEnvironment>

#include "benchutil.h"
#include "core/settings.h"
#include "engine/requestengine.h"
#include "support/collectingsink.h"
#include "support/streamingfixtureserver.h"
#include "support/testsettings.h"

int main(int argc, char **argv)
{
    // Each run must ask its servers: these figures are of the network path.
    qputenv("TALLOWMERE_ANSWER_CACHE", "off");
    QCoreApplication app(argc, argv);
    useTestSettings();
    if (argc == 3 && qstrcmp(argv[1], "--client") == 0) {
        // The measured process: one gateway request, as the request thread makes it.
        CollectingSink sink;
        RequestEngine engine(sink);
        QString errorText;
        int errorCode = 0;
        QStringList lines;
        const int status = engine.httpGetRequest(QStringLiteral("127.0.0.1"), quint16(QByteArray(argv[2]).toUShort()),
                                                  QStringLiteral("/whois?q=a"), errorText, errorCode, lines);
        return status == 0 && !lines.isEmpty() ? 0 : 1;
    }

    const QByteArray lines = QByteArray("remarks: endless chunked page\n").repeated(2048);
    StreamingFixtureServer::Script script;
    script.head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: text/plain\r\n\r\n";
    script.unit = QByteArray::number(lines.size(), 16) + "\r\n" + lines + "\r\n";
    StreamingFixtureServer server(script);
    if (!server.start())
        return 1;
    const ProcessRun run = medianProcess(QCoreApplication::applicationFilePath(),
                                         {QStringLiteral("--client"), QString::number(server.port())},
                                         QProcessEnvironment::systemEnvironment(), 3);
    if (run.exitStatus != 0) {
        std::printf("the client failed (status %d)\n", run.exitStatus);
        return 1;
    }
    report("endless chunked gateway, cut at 16 MiB (median wall time)", run.ms, "ms", 5000);
    reportAtMost("endless chunked gateway, cut at 16 MiB (median peak memory)", run.maxRssMiB, "MiB", 256);
    return run.ms < 5000 && run.maxRssMiB <= 256 ? 0 : 1;
}
