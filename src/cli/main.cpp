// tallowmere-whois: the program's whois engine, settings and servers list
// from a terminal. Answers go to standard output, the log to standard error.

#include <atomic>
#include <cstdio>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QStringList>

#include "core/appidentity.h"
#include "core/installpaths.h"
#include "version.h"
#include "core/hostport.h"
#include "core/settings.h"
#include "cli/batchrun.h"
#include "cli/plainlogtext.h"
#include "cli/replaymemo.h"
#include "cli/serverslistsource.h"
#include "engine/querycheck.h"
#include "engine/rdapjson.h"
#include "engine/recordtext.h"
#include "engine/requestengine.h"
#include "engine/requestrecord.h"
#include "core/runinputs.h"
#include "net/proxy.h"

namespace {

// 1 is also "not registered" and a query that cannot be asked.
enum ExitStatus { NormalEnd = 0, UsageError = 1, NotRegistered = 1, QueryFailed = 2, RateLimited = 3 };

// This run's record for the launcher, when it asked for one (replaymemo.h).
ReplayMemo *memo = nullptr;

// Stands for an age in a line the memo keeps; the launcher writes the age
// of its own time there.
const QString AgeMark = QStringLiteral("@tallowmere-age@");
constexpr qint64 AgeMarkNumber = 9007199254740991; // 2^53 - 1: JSON keeps it as it is

void emitBytes(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

void writeBytes(FILE *stream, const QByteArray &bytes)
{
    emitBytes(stream, bytes);
    if (memo)
        memo->literal(fileno(stream), bytes);
}

// What servers send reaches a terminal with its control, bidirectional and
// stray carriage-return characters shown by code (terminalSafeText); a pipe
// or file gets it as it came.
QByteArray shown(FILE *stream, const QString &text)
{
    return (isatty(fileno(stream)) ? terminalSafeText(text) : text).toUtf8();
}

void write(FILE *stream, const QString &text)
{
    writeBytes(stream, shown(stream, text));
}

// One JSON document and its line end; on a terminal those characters are
// escaped inside its strings, so it stays JSON.
QByteArray shownJson(const QByteArray &json)
{
    if (isatty(fileno(stdout)))
        return terminalSafeJson(QString::fromUtf8(json)).toUtf8() + '\n';
    return json + '\n';
}

void writeJson(const QByteArray &json)
{
    writeBytes(stdout, shownJson(json));
}

int usageError(const QString &message)
{
    write(stderr, QStringLiteral("tallowmere-whois: %1\nTry 'tallowmere-whois --help'.\n").arg(message));
    return UsageError;
}

const char HelpText[] =
    "Usage: tallowmere-whois [--server HOST[:PORT]] [--rdap | --whois] [--raw | --json | --summary]\n"
    "                        [-q | --quiet | --verbose] [--no-cache | --refresh]\n"
    "                        [--proxy URL | --no-proxy] QUERY\n"
    "\n"
    "Asks RDAP or whois about QUERY (a domain name, also an internationalised\n"
    "one, URL, e-mail address, IPv4 or IPv6 address or network, AS number or\n"
    "registry handle; \"nameserver NAME\" for a name server) with the same\n"
    "settings, servers list and RDAP bootstrap as Tallowmere Pro.\n"
    "\n"
    "Without --server the request is smart. With the protocol setting on\n"
    "automatic (the default) RDAP is asked when IANA's RDAP bootstrap or the\n"
    "servers list names an RDAP service for the query, registrar referrals\n"
    "included, and WHOIS otherwise or when RDAP fails (a transport error, a\n"
    "5xx answer, or a 429 after one retry). The WHOIS request chooses the\n"
    "server from the servers list, retries shorter names, follows referrals\n"
    "and asks the fallback server when nothing else answers.\n"
    "\n"
    "Options:\n"
    "  --server HOST[:PORT]  ask this whois server directly (port 43 when omitted);\n"
    "                        an IPv6 address with a port goes in brackets: [::1]:43\n"
    "  --rdap                RDAP only: no WHOIS, also when RDAP fails\n"
    "  --whois               WHOIS only: no RDAP\n"
    "  --raw                 print the raw answers instead of the formatted ones\n"
    "                        (RDAP answers: the JSON as received)\n"
    "  --json                print one compact JSON document per line: each RDAP\n"
    "                        answer parsed and written again, keys sorted\n"
    "                        (registry and registrar apart; --raw: the bytes),\n"
    "                        each WHOIS answer as {\"server\", \"protocol\", \"text\"},\n"
    "                        all with \"type\":\"answer\"; last the record of facts,\n"
    "                        {\"type\":\"record\", ...}\n"
    "  --summary             after the answers, the record of facts as aligned\n"
    "                        lines: verdict, registrar, dates, status, ...\n"
    "  --proxy URL           send every connection through this proxy for this run:\n"
    "                        socks5h://HOST:PORT (socks5:// is taken as socks5h://;\n"
    "                        the proxy resolves names) or http://HOST:PORT (HTTP\n"
    "                        CONNECT), with USER@ before HOST when it wants one;\n"
    "                        the password is read from the environment variable\n"
    "                        TALLOWMERE_PROXY_PASSWORD\n"
    "  --no-proxy            connect directly for this run (without either: the\n"
    "                        proxy setting of Preferences, by default ALL_PROXY,\n"
    "                        https_proxy, http_proxy and no_proxy as curl reads them)\n"
    "  -q, --quiet           no log on standard error, only the lines that end\n"
    "                        the request (errors)\n"
    "  --verbose             the log on standard error also when it is not a\n"
    "                        terminal (by default a pipe or file gets only the\n"
    "                        lines that end the request)\n"
    "  --batch FILE          ask every query of FILE (- for standard input), one\n"
    "                        a line (blank lines and # comments skipped, each asked\n"
    "                        once), within each server's limits; one JSON line per\n"
    "                        query: the record with query, outcome, from_cache\n"
    "  --csv                 with --batch: a header and one CSV row per query\n"
    "  --output FILE         with --batch: write to FILE and resume it: queries it\n"
    "                        holds with a final outcome are not asked again\n"
    "  --jobs N              with --batch: queries at once (1-64, default 8)\n"
    "  --no-cache            neither read nor write the cache of answers\n"
    "  --refresh             ask the servers anew and keep their answers in the cache\n"
    "  --version             show the version and exit\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "Answers are kept in a cache (see the cache settings) and a repeated query\n"
    "is answered from it without asking any server; --json's record line then\n"
    "says \"from_cache\":true and the age of the oldest answer in \"age_seconds\".\n"
    "\n"
    "Answers go to standard output, each as a line \"--- SERVER ---\" followed\n"
    "by its lines (with --raw: the bytes as received; with --json: JSON lines).\n"
    "The log of the request goes to standard error when that is a terminal (or\n"
    "with --verbose); errors that end a run always do. On a terminal, control and\n"
    "bidirectional characters that servers send, and carriage returns inside a\n"
    "line, are shown by code (such as <U+202E>), never obeyed.\n"
    "\n"
    "Exit status: 0 the request ended normally (also when a referral failed\n"
    "after records were shown), 1 the name is not registered (the registry\n"
    "said not found), a usage error or a query that cannot be asked (nothing\n"
    "left to ask, no valid name, address, network, AS number, e-mail address\n"
    "or handle, a label over 63 or a name over 253 octets; nothing is sent),\n"
    "2 no server could be queried,\n"
    "3 rate limited: a server refused to answer and none gave the facts.\n"
    "With --batch: 0 every query got a final outcome, 2 the list or the output\n"
    "could not be used, 3 some queries stayed rate limited, 130 interrupted.\n";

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

// What the request reports, written at once: answers to standard output,
// the log to standard error. Every answer and log line also goes into the
// request's record of facts.
class StreamSink final : public RequestSink
{
public:
    StreamSink(const QString &query, bool raw, bool json, bool logShown)
        : raw(raw)
        , json(json)
        , logShown(logShown)
        , record(query)
    {
    }
    void log(const LogEvent &event) override
    {
        record.addLog(event);
        // Without the log, what ended the request (or a way of asking) is
        // still said: a failed run without a word would leave only its status.
        if (!logShown && event.kind() != LogEvent::Error)
            return;
        // On a terminal a non-breaking space is just a space.
        const auto lineOf = [](const LogEvent &e) {
            return e.text().replace(QChar(QChar::Nbsp), QLatin1Char(' ')) + QLatin1Char('\n');
        };
        if (!memo || event.message != LogEvent::FromCache || event.sinceMs <= 0) {
            write(stderr, lineOf(event));
            return;
        }
        emitBytes(stderr, shown(stderr, lineOf(event)));
        LogEvent marked = event;
        marked.extra = AgeMark;
        memo->literalWithAge(fileno(stderr), shown(stderr, lineOf(marked)), AgeMark.toUtf8(), 't', event.sinceMs);
    }
    void answer(const AnswerEvent &event) override
    {
        record.add(event);
        ++answers;
        if (event.fromCache) {
            ++cachedAnswers;
            if (!oldest.isValid() || event.storedAt < oldest)
                oldest = event.storedAt;
        }
        if (raw) {
            rawAnswer(event);
            return;
        }
        // An answer without records is for --raw only.
        if (!event.shown)
            return;
        if (event.protocol == AnswerEvent::Rdap)
            rdapAnswer(event);
        else
            chunk(event, event.protocol == AnswerEvent::HttpGateway ? QStringLiteral("http") : QStringLiteral("whois"));
    }
    facts::Record result() const { return record.result(); }
    bool allFromCache() const { return answers > 0 && cachedAnswers == answers; }
    qint64 oldestMs() const { return oldest.isValid() ? oldest.toMSecsSinceEpoch() : 0; }
    // The record line's word on the cache: true only when every answer came from it.
    void addCacheMembers(QJsonObject &o) const
    {
        const bool cached = answers > 0 && cachedAnswers == answers;
        o.insert(QStringLiteral("from_cache"), cached);
        if (cached)
            o.insert(QStringLiteral("age_seconds"), qMax<qint64>(0, oldest.secsTo(QDateTime::currentDateTimeUtc())));
    }

private:
    // A pipe or file gets the bytes as they came (each RDAP document on
    // a line of its own, so two never run together); a terminal the
    // text, made safe before a line end is added, so that a carriage
    // return ending the answer is shown as such too.
    void rawAnswer(const AnswerEvent &event)
    {
        if (!toTerminal) {
            const bool rdap = event.protocol == AnswerEvent::Rdap;
            writeBytes(stdout, rdap && !event.raw.endsWith('\n') ? event.raw + '\n' : event.raw);
            return;
        }
        QString text = terminalSafeText(event.rawText);
        if (!text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        write(stdout, text);
    }
    void rdapAnswer(const AnswerEvent &event)
    {
        // The answer re-serialised on one line (see README) with the
        // program's members beside the server's; a body that is not a
        // JSON object (an error page) goes as text like a WHOIS answer.
        const QJsonDocument doc = json ? RdapJson::parse(event.json) : QJsonDocument();
        if (!doc.isObject()) {
            chunk(event, QStringLiteral("rdap"));
            return;
        }
        QJsonObject o = doc.object();
        // A network's own "type" (RFC 9083) makes room for the line's.
        if (o.contains(QLatin1String("type")))
            o.insert(QStringLiteral("rdap_type"), o.take(QLatin1String("type")));
        addAnswerMembers(o, event, QStringLiteral("rdap"));
        writeJson(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    void chunk(const AnswerEvent &event, const QString &protocol)
    {
        if (!json) {
            write(stdout, chunkText(event.heading, event.lines));
            return;
        }
        QJsonObject o;
        o.insert(QStringLiteral("text"), event.lines.join(QLatin1Char('\n')));
        addAnswerMembers(o, event, protocol);
        writeJson(QJsonDocument(o).toJson(QJsonDocument::Compact));
    }
    static void addAnswerMembers(QJsonObject &o, const AnswerEvent &event, const QString &protocol)
    {
        o.insert(QStringLiteral("type"), QStringLiteral("answer"));
        o.insert(QStringLiteral("server"), event.heading);
        o.insert(QStringLiteral("protocol"), protocol);
        const QString role = facts::RequestRecord::sourceOf(event).role;
        if (!role.isEmpty())
            o.insert(QStringLiteral("role"), role);
    }

    const bool raw;
    const bool json;
    const bool logShown;
    const bool toTerminal = isatty(fileno(stdout));
    facts::RequestRecord record;
    int answers = 0;
    int cachedAnswers = 0;
    QDateTime oldest;
};

// After the answers, under a heading of the same form as theirs.
void writeSummary(const facts::Record &record)
{
    QString text = QStringLiteral("--- Summary ---\n");
    for (const QString &line : facts::summaryLines(record, QDate::currentDate()))
        text += line + QLatin1Char('\n');
    write(stdout, text);
}

// A rate limit says nothing about the name, so it has a status of its own,
// also when RDAP alone was asked and gave up on it.
int exitStatus(const facts::Record &record, int engineStatus)
{
    if (record.registration == facts::Registration::RateLimited)
        return RateLimited;
    if (engineStatus < 0)
        return QueryFailed;
    if (record.registration == facts::Registration::NotRegistered)
        return NotRegistered;
    return NormalEnd;
}

// --batch: the options that go with it checked here, the run in batchrun.
int batch(const QCommandLineParser &parser, const QCommandLineOption &batchOption, const QCommandLineOption &csvOption,
          const QCommandLineOption &outputOption, const QCommandLineOption &jobsOption)
{
    if (!parser.positionalArguments().isEmpty())
        return usageError(QStringLiteral("--batch takes its queries from the list, not the command line"));
    for (const char *other : {"server", "raw", "summary"}) {
        if (parser.isSet(QLatin1String(other)))
            return usageError(QStringLiteral("--%1 does not go with --batch").arg(QLatin1String(other)));
    }
    if (parser.isSet(csvOption) && parser.isSet(QStringLiteral("json")))
        return usageError(QStringLiteral("--csv and --json do not go together"));
    if (parser.isSet(QStringLiteral("rdap")) && parser.isSet(QStringLiteral("whois")))
        return usageError(QStringLiteral("--rdap and --whois do not go together"));
    BatchOptions o;
    o.input = parser.value(batchOption);
    if (o.input.isEmpty())
        return usageError(QStringLiteral("--batch needs a file (- for standard input)"));
    o.output = parser.value(outputOption);
    if (parser.isSet(outputOption) && o.output.isEmpty())
        return usageError(QStringLiteral("--output needs a file"));
    o.csv = parser.isSet(csvOption);
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        o.jobs = parser.value(jobsOption).toInt(&ok);
        if (!ok || o.jobs < 1 || o.jobs > 64)
            return usageError(QStringLiteral("--jobs takes a number from 1 to 64"));
    }
    if (parser.isSet(QStringLiteral("rdap")))
        o.protocol = Settings::ProtocolRdapOnly;
    else if (parser.isSet(QStringLiteral("whois")))
        o.protocol = Settings::ProtocolWhoisOnly;
    o.quiet = parser.isSet(QStringLiteral("quiet"));
    if (parser.isSet(QStringLiteral("no-cache")) && parser.isSet(QStringLiteral("refresh")))
        return usageError(QStringLiteral("--no-cache and --refresh do not go together"));
    if (parser.isSet(QStringLiteral("no-cache")))
        o.cacheUse = RequestContext::CacheUse::Off;
    else if (parser.isSet(QStringLiteral("refresh")))
        o.cacheUse = RequestContext::CacheUse::Refresh;
    return runBatch(o);
}

// --proxy / --no-proxy for this run; -1 when they read, else the exit status.
int applyProxyOptions(const QCommandLineParser &parser, const QCommandLineOption &proxyOption,
                      const QCommandLineOption &noProxyOption)
{
    if (parser.isSet(proxyOption) && parser.isSet(noProxyOption))
        return usageError(QStringLiteral("--proxy and --no-proxy do not go together"));
    if (parser.isSet(proxyOption)) {
        QString why;
        net::ProxyChoice choice;
        choice.mode = net::ProxyChoice::Manual;
        choice.manual = net::parseProxyUrl(parser.value(proxyOption), &why);
        // A password in the address would show in the process list; the
        // environment keeps it out of it.
        if (choice.manual.password.isEmpty())
            choice.manual.password = qEnvironmentVariable("TALLOWMERE_PROXY_PASSWORD");
        if (!choice.manual.isSet())
            return usageError(QStringLiteral("bad --proxy (%1)").arg(why));
        if (choice.manual.kind == net::Proxy::Unsupported)
            return usageError(QStringLiteral("--proxy takes socks5h://, socks5:// or http:// addresses, not %1://")
                                  .arg(choice.manual.scheme));
        net::setProxyOverride(choice);
    } else if (parser.isSet(noProxyOption)) {
        net::setProxyOverride(net::ProxyChoice{net::ProxyChoice::NoProxy, net::Proxy()});
    }

    return -1;
}

} // namespace

namespace {
// A single lookup matches each of its patterns a few times: compiling them
// to machine code (Qt does by default) costs it more than it saves, about a
// fifth of the run. A batch matches them thousands of times and keeps it.
// Set before any pattern is compiled; a value the user set stands.
void matchPatternsWithoutJitForOneQuery(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--") // what follows is a query, never an option
            break;
        if (arg == "--batch" || arg == "-batch" || arg.startsWith("--batch=") || arg.startsWith("-batch="))
            return;
    }
    if (!qEnvironmentVariableIsSet("QT_ENABLE_REGEXP_JIT"))
        qputenv("QT_ENABLE_REGEXP_JIT", "0");
}
} // namespace

namespace {
QtMessageHandler qtHandler = nullptr;
std::atomic<bool> qtSpoke{false};

// A message of Qt's on standard error is not in the memo: a run with one is not replayed.
void messageSpoilsReplay(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    qtSpoke.store(true);
    if (qtHandler)
        qtHandler(type, context, text);
}
} // namespace

// Started by tallowmere-whois (launcher.c) when it cannot answer the
// command itself.
int main(int argc, char *argv[])
{
    matchPatternsWithoutJitForOneQuery(argc, argv);
    QCoreApplication app(argc, argv);
    setApplicationIdentity();
    // The folder of the program the user ran: the shipped files are looked
    // up beside it, not beside this one.
    const QByteArray programFolder = qgetenv("TALLOWMERE_PROGRAM_FOLDER");
    qunsetenv("TALLOWMERE_PROGRAM_FOLDER");
    if (!programFolder.isEmpty())
        setProgramFolder(QFile::decodeName(programFolder));
    ReplayMemo replayMemo = ReplayMemo::fromEnvironment();
    int replayStatus = 0;
    bool replayable = false;
    if (replayMemo.active())
        qtHandler = qInstallMessageHandler(messageSpoilsReplay);
    // Also when the run ends early: a replay left from before is taken away.
    const auto finishMemo = qScopeGuard([&] {
        memo = nullptr;
        replayMemo.finish(replayStatus, replayable && !qtSpoke.load());
    });

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(), QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption rawOption(QStringLiteral("raw"));
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption rdapOption(QStringLiteral("rdap"));
    const QCommandLineOption whoisOption(QStringLiteral("whois"));
    const QCommandLineOption summaryOption(QStringLiteral("summary"));
    const QCommandLineOption proxyOption(QStringLiteral("proxy"), QString(), QStringLiteral("URL"));
    const QCommandLineOption noProxyOption(QStringLiteral("no-proxy"));
    const QCommandLineOption quietOption(QStringList{QStringLiteral("q"), QStringLiteral("quiet")});
    const QCommandLineOption verboseOption(QStringLiteral("verbose"));
    const QCommandLineOption noCacheOption(QStringLiteral("no-cache"));
    const QCommandLineOption refreshOption(QStringLiteral("refresh"));
    const QCommandLineOption versionOption(QStringLiteral("version"));
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    parser.addOption(serverOption);
    parser.addOption(rawOption);
    parser.addOption(jsonOption);
    parser.addOption(rdapOption);
    parser.addOption(whoisOption);
    parser.addOption(summaryOption);
    parser.addOption(proxyOption);
    parser.addOption(noProxyOption);
    parser.addOption(quietOption);
    parser.addOption(verboseOption);
    const QCommandLineOption batchOption(QStringLiteral("batch"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption csvOption(QStringLiteral("csv"));
    const QCommandLineOption outputOption(QStringLiteral("output"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption jobsOption(QStringLiteral("jobs"), QString(), QStringLiteral("N"));
    parser.addOption(noCacheOption);
    parser.addOption(refreshOption);
    parser.addOption(versionOption);
    parser.addOption(helpOption);
    parser.addOptions({batchOption, csvOption, outputOption, jobsOption});
    parser.addPositionalArgument(QStringLiteral("query"), QString());

    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        write(stdout, QString::fromLatin1(HelpText));
        return NormalEnd;
    }
    if (parser.isSet(versionOption)) {
        std::printf("tallowmere-whois %u.%u build %u\n", unsigned(VERSION_MAJOR), unsigned(VERSION_MINOR),
                    unsigned(VERSION_BUILD));
        return NormalEnd;
    }
    const int proxyStatus = applyProxyOptions(parser, proxyOption, noProxyOption);
    if (proxyStatus >= 0)
        return proxyStatus;
    if (parser.isSet(batchOption))
        return batch(parser, batchOption, csvOption, outputOption, jobsOption);
    for (const QCommandLineOption *o : {&csvOption, &outputOption, &jobsOption}) {
        if (parser.isSet(*o))
            return usageError(QStringLiteral("--%1 goes with --batch only").arg(o->names().constFirst()));
    }
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no query given"));
    if (positional.size() > 1)
        return usageError(QStringLiteral("one query at a time (put a query with spaces in quotes)"));
    const QString query = positional.first();
    // The window's Go refuses the same queries with the same words.
    const QueryCheck check = QueryCheck::of(query);
    if (!check.ok()) {
        write(stderr, QStringLiteral("tallowmere-whois: %1; nothing was sent\n").arg(check.reason));
        return UsageError;
    }

    QString host;
    quint16 port = RequestEngine::NoPort;
    if (parser.isSet(serverOption)) {
        const QString text = parser.value(serverOption).trimmed();
        const HostPort server = HostPort::read(text);
        if (server.fault == HostPort::NoHost)
            return usageError(QStringLiteral("--server needs a host"));
        if (server.fault == HostPort::BadPort)
            return usageError(QStringLiteral("bad port in --server %1 (%2)").arg(text, server.error));
        if (!server.isValid())
            return usageError(QStringLiteral("bad --server %1 (%2)").arg(text, server.error));
        host = server.host;
        port = server.port;
    }
    const bool raw = parser.isSet(rawOption);
    const bool json = parser.isSet(jsonOption);
    const bool summary = parser.isSet(summaryOption);
    if (raw && json)
        return usageError(QStringLiteral("--raw and --json do not go together"));
    // The record line is --json's summary; text after raw bytes or JSON
    // lines would spoil both.
    if (summary && (raw || json))
        return usageError(QStringLiteral("--summary does not go with %1").arg(raw ? QStringLiteral("--raw") : QStringLiteral("--json")));
    if (parser.isSet(rdapOption) && parser.isSet(whoisOption))
        return usageError(QStringLiteral("--rdap and --whois do not go together"));
    if (parser.isSet(noCacheOption) && parser.isSet(refreshOption))
        return usageError(QStringLiteral("--no-cache and --refresh do not go together"));
    if (parser.isSet(rdapOption) && !host.isEmpty())
        return usageError(QStringLiteral("--server names a whois server; it does not go with --rdap"));

    if (parser.isSet(quietOption) && parser.isSet(verboseOption))
        return usageError(QStringLiteral("--quiet and --verbose do not go together"));
    // A log interleaved with the answers in a pipe or file spoils both for
    // whatever reads them; a person at a terminal wants to see progress.
    const bool logShown =
        !parser.isSet(quietOption) && (parser.isSet(verboseOption) || isatty(fileno(stderr)));
    // A single lookup is recorded from here on, when the launcher asked.
    if (replayMemo.active()) {
        replayMemo.start();
        memo = &replayMemo;
    }
    StreamSink sink(query, raw, json, logShown);
    RequestEngine engine(sink);
    // The servers list is read when the request starts.
    ServersListSource list(sink);
    engine.setModelSource(list.source());
    if (parser.isSet(rdapOption))
        engine.setProtocol(Settings::ProtocolRdapOnly);
    else if (parser.isSet(whoisOption))
        engine.setProtocol(Settings::ProtocolWhoisOnly);
    if (parser.isSet(noCacheOption))
        engine.setCacheUse(RequestContext::CacheUse::Off);
    else if (parser.isSet(refreshOption))
        engine.setCacheUse(RequestContext::CacheUse::Refresh);

    QString errorText;
    int errorCode = 0;
    const int status = engine.run(host, port, query, errorText, errorCode);
    if (engine.wasRefused())
        return UsageError;
    const facts::Record record = sink.result();
    if (json) {
        QJsonObject line = record.toJson();
        sink.addCacheMembers(line);
        const QByteArray real = QJsonDocument(line).toJson(QJsonDocument::Compact);
        if (memo && line.contains(QLatin1String("age_seconds"))) {
            emitBytes(stdout, shownJson(real));
            line.insert(QStringLiteral("age_seconds"), AgeMarkNumber);
            memo->literalWithAge(fileno(stdout), shownJson(QJsonDocument(line).toJson(QJsonDocument::Compact)),
                                 QByteArray::number(AgeMarkNumber), 's', sink.oldestMs());
        } else {
            writeJson(real);
        }
    }
    if (summary) {
        if (memo)
            memo->needsDate();
        writeSummary(record);
    }
    replayStatus = exitStatus(record, status);
    replayable = sink.allFromCache();
    return replayStatus;
}
