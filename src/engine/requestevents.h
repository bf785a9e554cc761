#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What a request reports, as values in plain text: log lines, answers and its
// end. Each carries which server, query and values it is about, so a record
// of a request can be built from the events alone; how they look is the
// front end's business (the window styles log lines, the command line
// prints them). Copyable, nothing points into the worker: they cross
// threads in queued signals.

// One line of the log.
class LogEvent
{
public:
    // What the line is about; a window styles it by this.
    enum Kind {
        Start,       // a request begins (smart WHOIS, direct, smart RDAP)
        Server,      // a server is asked
        Referral,    // a referral or a disambiguation request is followed
        Information, // about the query and how it is asked
        Warning,     // something was left out or worked around; the request goes on
        Error,       // the request, or this way of asking, ends
        Done,        // a server's answer was taken
    };

    // Every line the engine writes; the words are in text().
    enum Message {
        // Start
        DirectStart,
        SmartStart,
        RdapSmartStart,
        // Server
        ServerStart,
        RdapServerStart,
        // Done
        DirectDone,
        ServerDone,
        // Referral
        ReferralFound,
        DisambiguationFollowed,
        // Information
        QueryChanged,
        NameForms,
        EmbeddedIPv4,
        CidrRemoved,
        ZoneRemoved,
        AsnPrefixRemoved,
        ShorterName,
        FallbackServer,
        ReferralNotPublic,
        ReferralUpward,
        ReferralAskedAlready,
        RdapRedirect,
        BootstrapRefresh,
        RdapRegisteredName,
        FromCache,
        PortBlockedRdap,
        ProxyInUse,
        // Warning
        TimeoutOutOfRange,
        NoRecords,
        RecordsStand,
        AnswerTooLong,
        AnswerTooSlow,
        AnswerStalled,
        PageCut,
        RateLimited,
        Note,
        BootstrapNotRefreshed,
        RdapFailed,
        RdapFallback,
        RdapAnswerNote,
        RdapReferralTooDeep,
        CacheEntryDropped,
        CacheNotStored,
        // Error
        ControlCharacters,
        NothingToAsk,
        InvalidIdn,
        InvalidName,
        InvalidIPv6,
        SocketError,
        CannotHandle,
        Ambiguous,
        TooManyServers,
        DisambiguationTooDeep,
        RdapNoForm,
        RdapNoService,
        RdapRefused,
    };
    static constexpr int MessageCount = RdapRefused + 1;

    LogEvent() = default;
    explicit LogEvent(Message m)
        : message(m)
    {
    }

    Message message = Note;
    // The values a line names; which ones depends on the message.
    QString protocol; // "WHOIS", "RWHOIS", "HTTP GET", "HTTP POST", "RDAP"
    QString server;   // host (RDAP: host[:port]); for referrals the target
    QString port;
    QString query;    // what is asked
    QString detail;   // the line's own text: an error, a URL, a note, the name's forms
    QString extra;    // a second value: a limit, a status, a number of seconds
    qint64 sinceMs = 0; // FromCache: when the answer was stored (extra is its age)

    LogEvent &withProtocol(const QString &v) { protocol = v; return *this; }
    LogEvent &withServer(const QString &v) { server = v; return *this; }
    LogEvent &withPort(const QString &v) { port = v; return *this; }
    LogEvent &withQuery(const QString &v) { query = v; return *this; }
    LogEvent &withDetail(const QString &v) { detail = v; return *this; }
    LogEvent &withExtra(const QString &v) { extra = v; return *this; }

    Kind kind() const;
    // The line as plain text, "> " first: "> Socket error: Connection refused".
    QString text() const;
    // text() without the leading "> ".
    QString words() const;
};

// One server's answer.
struct AnswerEvent
{
    enum Protocol { Whois, Rwhois, HttpGateway, Rdap };
    // Referral: a server reached by a referral that is neither the
    // registry nor its registrar (a second referral, another regional
    // registry, a more specific record). Fallback: asked because the usual
    // way failed or named no server (WHOIS after RDAP failed, the fallback
    // server).
    enum Role { UnknownRole, Registry, Registrar, Referral, Fallback };

    Protocol protocol = Whois;
    QString server;      // host asked (RDAP: host[:port] of the answering URL)
    quint16 port = 0;
    QString heading;     // what the answer is shown under: server, and an IDN's forms
    // The server's part in the request where the engine knows it (not for
    // a server the user named); hop counts the referrals followed to this
    // server (0: the server the request chose or was given).
    Role role = UnknownRole;
    int hop = 0;
    QString typedQuery;  // the query as typed
    QString sentQuery;   // as this server got it (RDAP: the URL)
    // The answer is shown as such; false: kept as raw text only (a WHOIS
    // server said it has no records).
    bool shown = true;
    // The server said it has no records (a WHOIS not-found answer, RDAP 404).
    bool noRecords = false;
    QStringList lines;   // the text shown (gateway pages already as text)
    QString rawText;     // the answer as decoded, whole
    QByteArray raw;      // the bytes as received
    QByteArray json;     // RDAP: the JSON document as received
    // Replayed from the answer cache (every exchange behind it), stored then.
    bool fromCache = false;
    QDateTime storedAt;
};

// How a request ended.
struct RequestEnd
{
    enum Outcome {
        Ok,            // it ran to its end (with or without records)
        NotRegistered, // no server had records and one said it has none
        Refused,       // the query cannot be asked; nothing was sent
        Stopped,       // stopped from outside
        Failed,        // no server could be queried
    };
    Outcome outcome = Ok;
    // The run's status: 0, or -1 direct TCP, -2 smart TCP, -3 HTTP GET,
    // -4 HTTP POST, -5 RDAP only; with the transport's error code and text.
    int status = 0;
    int errorCode = 0;
    QString errorText;
};

// Where a request's events go, in the order the request makes them. Called
// in the thread that runs the engine.
class RequestSink
{
public:
    virtual ~RequestSink() = default;
    virtual void log(const LogEvent &event) = 0;
    virtual void answer(const AnswerEvent &event) = 0;
    virtual void end(const RequestEnd &end) { Q_UNUSED(end); }
};

Q_DECLARE_METATYPE(LogEvent)
Q_DECLARE_METATYPE(AnswerEvent)
Q_DECLARE_METATYPE(RequestEnd)

// Registers the event types for queued connections (once is enough).
void registerRequestEventTypes();
