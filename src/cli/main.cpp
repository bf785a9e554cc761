// tallowmere-whois: the program's whois engine, settings and servers list
// from a terminal. Answers go to standard output, the log to standard error.

#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include "core/appidentity.h"
#include "config/corvishconfig.h"
#include "engine/plainlogtext.h"
#include "engine/requestengine.h"

namespace {

enum ExitStatus { NormalEnd = 0, UsageError = 1, QueryFailed = 2 };

void write(FILE *stream, const QString &text)
{
    // What servers send reaches a terminal only without control sequences;
    // a pipe or file gets it as it came.
    const QByteArray bytes = (isatty(fileno(stream)) ? terminalSafeText(text) : text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int usageError(const QString &message)
{
    write(stderr, QStringLiteral("tallowmere-whois: %1\nTry 'tallowmere-whois --help'.\n").arg(message));
    return UsageError;
}

const char HelpText[] =
    "Usage: tallowmere-whois [--server HOST[:PORT]] [--raw] QUERY\n"
    "\n"
    "Asks whois about QUERY (a domain name, also an internationalised one, URL,\n"
    "e-mail address, IPv4 or IPv6 address or network, AS number or registry\n"
    "handle) with the same settings and servers list as Tallowmere Pro.\n"
    "\n"
    "Without --server the request is smart: the server is chosen from the\n"
    "servers list, shorter names are retried, referrals are followed and the\n"
    "fallback server is asked when nothing else answers.\n"
    "\n"
    "Options:\n"
    "  --server HOST[:PORT]  ask this server directly (port 43 when omitted);\n"
    "                        an IPv6 address with a port goes in brackets: [::1]:43\n"
    "  --raw                 print the raw answers instead of the formatted ones\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Answers go to standard output, each as a line \"--- SERVER ---\" followed\n"
    "by its lines (with --raw: the bytes as received). The log of the request\n"
    "goes to standard error.\n"
    "\n"
    "Exit status: 0 the request ended normally (with or without records, also\n"
    "when a referral failed after records were shown), 1 usage error or a\n"
    "query that cannot be asked (an invalid domain name or IPv6 address),\n"
    "2 no server could be queried.\n";

// Answer lines for a terminal: without the carriage return a CRLF answer
// leaves at each line end, and without the empty line after the last line end.
QString chunkText(const QString &server, QStringList lines)
{
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    QString out = QStringLiteral("--- %1 ---\n").arg(server);
    for (QString line : std::as_const(lines)) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        out += line;
        out += QLatin1Char('\n');
    }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    setApplicationIdentity();

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption rawOption(QStringLiteral("raw"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(serverOption);
    parser.addOption(rawOption);
    parser.addOption(helpOption);
    parser.addPositionalArgument(QStringLiteral("query"), QString());

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        write(stdout, QString::fromLatin1(HelpText));
        return NormalEnd;
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no query given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("one query at a time (put a query with spaces in quotes)"));
    const QString query = positional.first();
    if (query.trimmed().isEmpty())
        return usageError(QStringLiteral("the query is empty"));
    if (RequestEngine::hasControlCharacters(query))
        return usageError(QStringLiteral("the query holds control characters (such as a line break)"));

    QString host;
    quint16 port = RequestEngine::NoPort;
    if (parser.isSet(serverOption)) {
        const QString text = parser.value(serverOption).trimmed();
        QString portText;
        if (text.startsWith(QLatin1Char('['))) {
            // "[v6]" or "[v6]:port": the brackets keep the address's colons apart.
            const qsizetype close = text.indexOf(QLatin1Char(']'));
            const QString rest = close < 0 ? QString() : text.mid(close + 1);
            if (close < 0 || (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':'))))
                return usageError(QStringLiteral("bad --server %1 (an IPv6 address goes in brackets: [::1]:43)").arg(text));
            host = text.mid(1, close - 1).trimmed();
            portText = rest.isEmpty() ? QString() : rest.mid(1);
            if (rest == QLatin1String(":"))
                portText = QStringLiteral("x");
        } else if (text.count(QLatin1Char(':')) > 1) {
            host = text; // a bare IPv6 address: no port
        } else {
            const qsizetype colon = text.indexOf(QLatin1Char(':'));
            host = colon < 0 ? text : text.left(colon).trimmed();
            portText = colon < 0 ? QString() : text.mid(colon + 1);
            if (colon >= 0 && portText.isEmpty())
                portText = QStringLiteral("x");
        }
        port = 43;
        if (!portText.isEmpty()) {
            bool ok = false;
            const int value = portText.toInt(&ok, 10);
            if (!ok || value < 1 || value > 65535)
                return usageError(QStringLiteral("bad port in --server %1").arg(text));
            port = quint16(value);
        }
        if (host.isEmpty())
            return usageError(QStringLiteral("--server needs a host"));
    }
    const bool raw = parser.isSet(rawOption);

    // The request runs in this thread; what it reports is written at once.
    class StreamSink final : public RequestSink
    {
    public:
        explicit StreamSink(bool raw)
            : raw(raw)
        {
        }
        void message(const QString &line) override { write(stderr, plainLogText(line) + QLatin1Char('\n')); }
        void answerChunk(const QString &server, const QStringList &lines) override
        {
            if (!raw)
                write(stdout, chunkText(server, lines));
        }
        // A pipe or file gets the bytes as they came; a terminal the text,
        // without control sequences.
        void rawChunk(const QString &chunk) override
        {
            if (raw && toTerminal)
                write(stdout, chunk.endsWith(QLatin1Char('\n')) || chunk.isEmpty() ? chunk : chunk + QLatin1Char('\n'));
        }
        void rawBytes(const QByteArray &bytes) override
        {
            if (raw && !toTerminal) {
                std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
                std::fflush(stdout);
            }
        }

    private:
        const bool raw;
        const bool toTerminal = isatty(fileno(stdout));
    } sink(raw);
    RequestEngine engine(sink);

    QString errorText;
    int errorCode = 0;
    const int status = engine.run(host, port, query, errorText, errorCode);
    if (engine.wasRefused())
        return UsageError;
    return status < 0 ? QueryFailed : NormalEnd;
}
