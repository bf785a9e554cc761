#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

#include "config/corvishconfig.h"
#include "core/idnames.h"
#include "config/serversmodel.h"

class QBuffer;
class QRegularExpression;
class QSynchronousHttp;
class StopFlag;

// Where a request's output goes: log lines (HTML, "> ..."), formatted answer
// chunks and raw text, in the order the request makes them. Called in the
// thread that runs the engine.
class RequestSink
{
public:
    virtual ~RequestSink() = default;
    virtual void message(const QString &msg) = 0;
    virtual void answerChunk(const QString &servName, const QStringList &chunk) = 0;
    virtual void rawChunk(const QString &chunk) = 0;
    // The answer of an HTTP gateway: text like any other (a page that looks
    // like HTML comes already turned into its text).
    virtual void gatewayChunk(const QString &servName, const QStringList &chunk) { answerChunk(servName, chunk); }
    // An RDAP answer: the text made of it, and the JSON as received (which
    // also goes to rawChunk()).
    virtual void rdapChunk(const QString &servName, const QStringList &text, const QByteArray &json)
    {
        Q_UNUSED(json);
        answerChunk(servName, text);
    }
    // The bytes of that answer as they came, right after its rawChunk().
    virtual void rawBytes(const QByteArray &bytes) { Q_UNUSED(bytes); }
};

// Font fragment and colour name ("#rrggbb") of one kind of log line.
struct LogStyle {
    QString font;
    QString color;
};

struct LogStyles {
    LogStyle information, warning, error;
    // From the settings; fonts default to Settings::defaultFontFragment().
    static LogStyles fromSettings();
};

// Runs one whois request from start to end in the calling thread:
// classification, server queries over WHOIS, RWHOIS and HTTP, retries,
// referrals, fallback and disambiguation, within fixed bounds. Owns its
// servers configuration. Every network wait looks at the stop flag (when one
// is given) in short slices; once it is seen the request ends at once and
// reports nothing more.
class RequestEngine
{
public:
    // Port value meaning "no port given": smart server selection.
    static constexpr quint16 NoPort = 0;
    // Longest answer kept from one server.
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    // Bounds of one smart request, so that servers referring to each other
    // or an address pointer that leads back to itself cannot run forever.
    // Nested disambiguation requests share the budget of the top-level one.
    static constexpr int MaxServersPerRequest = 16;
    static constexpr int MaxNestingDepth = 3;

    enum MessageKind { Plain, Information, Warning, Error };

    explicit RequestEngine(RequestSink &sink, const StopFlag *stop = nullptr);
    RequestEngine(const RequestEngine &) = delete;
    RequestEngine &operator=(const RequestEngine &) = delete;

    // Loaded on first use: a direct request needs no servers list.
    corvishConfig &config();
    // Runs from now on use this servers list instead of the engine's own
    // configuration (a thread hands over its owner's current list).
    void useModel(std::shared_ptr<const ServersModel> m) { givenModel = std::move(m); }
    // Styles of information, warning and error lines; none until set (the
    // command-line front end has no use for them).
    void setLogStyles(const LogStyles &styles) { logStyles = styles; }

    // The request entry: host extraction, then a direct request when host
    // and port are given, else the smart request. 0 normal end (also when
    // stopped); -1 direct TCP, -2 smart TCP, -3 HTTP GET, -4 HTTP POST
    // failures with the transport's error code and text.
    int run(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode);
    // Overrides the "general/protocol" setting for this engine's requests
    // (a Settings::Protocol value; -1 reads the setting).
    void setProtocol(int protocol) { forcedProtocol = protocol; }
    // The stop flag ended the last run.
    bool wasStopped() const { return stopped; }
    // The last run sent nothing because the query cannot be asked (control
    // characters, nothing left of it, an invalid domain name or IPv6
    // address); its log says why.
    bool wasRefused() const { return refused; }

    static QString extractHost(const QString &query);
    // Any character of the Unicode control category (CR, LF, NUL, tab, ...).
    static bool hasControlCharacters(const QString &text);
    // No white space and at least one dot (also a full-width or ideographic
    // one): a domain name to the smart request.
    static bool looksLikeDomain(const QString &query);
    // Drops the last "." and what follows it, up to n times.
    static QString truncateDomain(const QString &text, int n);

    // One WHOIS/RWHOIS exchange. 0 on success; -1 connect, -2 write and
    // -3 first-read failures, with the socket's error code and text. The
    // query goes out and the answer is read in charset (AnswerCharset: empty
    // means UTF-8 out, and in, valid UTF-8 else ISO-8859-1).
    int tcpRequest(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode,
                   QStringList &lines, const QString &charset = QString());
    // The bytes of the answer the last exchange received, as they came.
    QByteArray lastRawAnswer() const { return lastRaw; }
    // HTTP gateways. 0 on success, -1 on failure with the client's error
    // code and text.
    int httpGetRequest(const QString &host, quint16 port, const QString &path, QString &errorText, int &errorCode,
                       QStringList &lines);
    int httpPostRequest(const QString &host, quint16 port, const QString &path, const QString &body,
                        QString &errorText, int &errorCode, QStringList &lines);
    // Keeps only the part of a page that matches pattern, as normalised HTML.
    static void applyPrestrip(QStringList &lines, const QRegularExpression &pattern);
    // Page to text: aggressive removes tags only, otherwise the page is
    // rendered to plain text.
    // *cut: the conversion's time limit left the end of the page out.
    static void htmlToText(QStringList &lines, bool aggressive, bool *cut = nullptr);
    // What a sink gets of a gateway's answer: a page that looks like HTML
    // (looksLikeHtml()) as its plain text, any other answer as it is.
    static QStringList gatewayText(const QStringList &lines, bool *cut = nullptr);

    // serverType: 0 WHOIS, 1 RWHOIS, 2 HTTP GET, 3 HTTP POST.
    void logRequestStart(int serverType, const QString &serverName, quint16 port, const QString &query);
    // Fills a log template: a styled kind fills %1 with its font fragment and
    // %2 with its colour first; the arguments follow, HTML-escaped, filled in
    // one pass so that a "%n" inside an argument stays as it is.
    QString formatMessage(MessageKind kind, const QString &templ, const QStringList &args = {}) const;
    void log(MessageKind kind, const QString &templ, const QStringList &args = {});
    static QString fillTemplate(const QString &templ, const QStringList &args);
    // A servers list's notes (ServersModel::notes) as warning lines of the
    // log. The engine logs those of its own configuration at its first run;
    // an owner that hands it a model (useModel) shows that model's itself.
    static QStringList listNoteLines(const QStringList &notes, const LogStyles &styles);

private:
    int smartRequest(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode);
    int directRequest(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode);
    int smartQuery(const QString &query, QString &errorText, int &errorCode);
    bool stopSeen();
    void refuse(const QString &templ, const QStringList &args = {});
    // Reads a domain name; an invalid one is refused (false). Logs the
    // name's forms when they differ.
    bool readDomainName(const QString &query, Idn::Name &name);
    // The same for a name already read (Idn::fromTyped): every path, RDAP
    // too, refuses and shows names alike. The forms are logged once a run.
    bool acceptDomainName(const Idn::Name &name);
    // A chunk's header: the server, and an internationalised name's forms.
    static QString chunkName(const QString &server, const Idn::Name &name);
    // What a server gets for a name now in ACE: UTF-8 when its record says
    // it takes that and the name is internationalised, else the ACE.
    static QString sentName(const QString &ace, const Idn::Name &name, const whoisServer *record);
    void emitRaw(const QStringList &answer);
    // A transport failure: an error that ends the request, or, once some
    // server has given records, a warning after which they stand.
    int failure(int status, const QString &server, const QString &errorText);
    void logAnswerCut(const QString &server);
    void logPageCut(const QString &server);
    int httpResult(QSynchronousHttp &http, bool ok, const QString &reqHost, QBuffer &response, QString &errorText,
                   int &errorCode, QStringList &lines);

    // RDAP (requestengine_rdap.cpp): runs before the WHOIS path of a smart
    // request; handled is false when the WHOIS path is to run after it.
    int rdapRequest(const QString &query, QString &errorText, int &errorCode, bool &handled);
    struct RdapHop;
    RdapHop rdapFetch(class RdapHttp &http, const QUrl &url, QSet<QString> &seen);
    bool rdapBudgetLeft();

    RequestSink &sink;
    const StopFlag *stopFlag;
    int forcedProtocol = -1;
    bool stopped = false;
    bool refused = false;
    // Some server of this request (nested ones included) gave records.
    bool recordsShown = false;
    // The forms of the name this run has logged (RDAP, then WHOIS, read it).
    QString formsLogged;
    QByteArray lastRaw;
    LogStyles logStyles;
    corvishConfig configuration;
    bool listNoted = false; // the notes of configuration are in the log
    std::shared_ptr<const ServersModel> givenModel;
    // The list of the running request; a reload elsewhere never changes it.
    std::shared_ptr<const ServersModel> model;
    int serversAsked = 0;
    int nestingDepth = 0;
};
