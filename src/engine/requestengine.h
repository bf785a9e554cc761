#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "config/serversmodel.h"
#include "engine/queryvalue.h"
#include "engine/requestcontext.h"
#include "engine/requestevents.h"

class QRegularExpression;
class StopFlag;

// Runs one whois request from start to end in the calling thread: the query
// read once (QueryValue), then a direct request when host and port are
// given, else RDAP where it applies (RdapDriver) and the smart WHOIS request
// (WhoisDriver, with HTTP gateways through Gateway), within fixed bounds.
// Reports through its sink as events (requestevents.h). Every network wait
// looks at the stop flag (when one is given) in short slices; once it is
// seen the request ends at once and reports nothing more but its end.
//
// The servers list is handed in (useModel, or a source called once per run
// when none was given); the engine owns no configuration.
class RequestEngine
{
public:
    // Port value meaning "no port given": smart server selection.
    static constexpr quint16 NoPort = 0;
    static constexpr qint64 MaxAnswerBytes = RequestContext::MaxAnswerBytes;
    static constexpr int MaxServersPerRequest = RequestContext::MaxServersPerRequest;
    static constexpr int MaxNestingDepth = RequestContext::MaxNestingDepth;

    // Given the host of a direct request (empty for a smart one): a direct
    // request needs only that server's record.
    using ModelSource = std::function<std::shared_ptr<const ServersModel>(const QString &directHost)>;

    explicit RequestEngine(RequestSink &sink, const StopFlag *stop = nullptr);
    RequestEngine(const RequestEngine &) = delete;
    RequestEngine &operator=(const RequestEngine &) = delete;

    // Runs from now on use this servers list (a thread hands over its
    // owner's current list before each request).
    void useModel(std::shared_ptr<const ServersModel> m) { givenModel = std::move(m); }
    // Without a given model, each run takes its list from source (the
    // front end loads its list there on first use); without either, an
    // empty list.
    void setModelSource(ModelSource source) { modelSource = std::move(source); }

    // The request entry. 0 normal end (also when stopped); -1 direct TCP,
    // -2 smart TCP, -3 HTTP GET, -4 HTTP POST, -5 RDAP-only failures with
    // the transport's error code and text. The sink gets the end too.
    int run(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode);
    // Overrides the "general/protocol" setting for this engine's requests
    // (a Settings::Protocol value; -1 reads the setting).
    void setProtocol(int protocol) { forcedProtocol = protocol; }
    // Every connection of the runs from now on waits for its host's turn
    // here (a batch's limiter, shared by its workers); null: no limits.
    void setHostLimiter(HostLimiter *l) { limiter = l; }
    // How runs use the answer cache (when the setting has it on): Use
    // (the default), Off (neither read nor written), Refresh (asked anew and stored).
    void setCacheUse(RequestContext::CacheUse use) { cacheUse = use; }
    // The stop flag ended the last run.
    bool wasStopped() const { return lastEnd.outcome == RequestEnd::Stopped; }
    // The last run sent nothing because the query cannot be asked (control
    // characters, nothing left of it, an invalid domain name or IPv6
    // address); its log says why.
    bool wasRefused() const { return lastEnd.outcome == RequestEnd::Refused; }
    RequestEnd lastOutcome() const { return lastEnd; }

    static QString extractHost(const QString &query) { return QueryValue::extractHost(query); }
    static bool hasControlCharacters(const QString &text) { return QueryValue::hasControlCharacters(text); }
    static bool looksLikeDomain(const QString &query) { return QueryValue::looksLikeDomain(query); }
    // Drops the last "." and what follows it, up to n times.
    static QString truncateDomain(const QString &text, int n);

    // One WHOIS/RWHOIS exchange outside a request (RequestContext::tcpExchange).
    int tcpRequest(const QString &host, quint16 port, const QString &query, QString &errorText, int &errorCode,
                   QStringList &lines, const QString &charset = QString());
    // The bytes of the answer the last exchange received, as they came.
    QByteArray lastRawAnswer() const { return lastRaw; }
    // HTTP gateways (Gateway::get/post). 0 on success, -1 on failure with
    // the client's error code and text.
    int httpGetRequest(const QString &host, quint16 port, const QString &path, QString &errorText, int &errorCode,
                       QStringList &lines);
    int httpPostRequest(const QString &host, quint16 port, const QString &path, const QString &body,
                        QString &errorText, int &errorCode, QStringList &lines);
    static void applyPrestrip(QStringList &lines, const QRegularExpression &pattern);
    static void htmlToText(QStringList &lines, bool aggressive, bool *cut = nullptr);
    // What a sink gets of a gateway's answer: a page that looks like HTML
    // (looksLikeHtml()) as its plain text, any other answer as it is.
    static QStringList gatewayText(const QStringList &lines, bool *cut = nullptr);

private:
    // The smart entry, also of nested disambiguation requests.
    static int ask(RequestContext &ctx, const QString &host, quint16 port, const QString &typed);
    static int direct(RequestContext &ctx, const QString &host, quint16 port, const QueryValue &value);
    static bool askRdapInstead(RequestContext &ctx, const QString &host, quint16 port, const QueryValue &value,
                               int &status);
    std::shared_ptr<const ServersModel> modelForRun(const QString &directHost);
    int exchangeOutside(const std::function<int(RequestContext &)> &exchange, QString &errorText, int &errorCode);
    static RequestEnd endOf(const RequestContext &ctx, int status);

    RequestSink &sink;
    const StopFlag *stopFlag;
    int forcedProtocol = -1;
    HostLimiter *limiter = nullptr;
    RequestContext::CacheUse cacheUse = RequestContext::CacheUse::Use;
    RequestEnd lastEnd;
    QByteArray lastRaw;
    std::shared_ptr<const ServersModel> givenModel;
    ModelSource modelSource;
};
