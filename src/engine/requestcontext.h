#pragma once

#include <memory>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "config/serversmodel.h"
#include "core/idnames.h"
#include "engine/requestevents.h"

class StopFlag;

// What the parts of one request share: where its events go, the stop flag,
// the bounds, and the servers list it was handed (which no reload elsewhere
// changes while it runs). Lives for one run of the engine.
class RequestContext
{
public:
    // Longest answer kept from one server.
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    // Bounds of one request, so that servers referring to each other or an
    // address pointer that leads back to itself cannot run forever. Nested
    // disambiguation requests and the RDAP queries share the budget.
    static constexpr int MaxServersPerRequest = 16;
    static constexpr int MaxNestingDepth = 3;

    // model null: an empty list. protocol: a Settings::Protocol value.
    RequestContext(RequestSink &sink, const StopFlag *stop, std::shared_ptr<const ServersModel> model, int protocol,
                   int timeoutMs);
    RequestContext(const RequestContext &) = delete;
    RequestContext &operator=(const RequestContext &) = delete;

    RequestSink &sink;
    const StopFlag *const stopFlag;
    const std::shared_ptr<const ServersModel> model;
    const int protocol;
    // Each exchange's time-out (between two signs of life), read once.
    const int timeoutMs;

    int serversAsked = 0;
    int nestingDepth = 0;

    bool stopped = false;
    bool refused = false;
    bool recordsShown = false;  // some server (nested ones too) gave records
    bool noRecordsSeen = false; // some server said it has none
    QString formsLogged;        // the name's forms this run has logged
    QByteArray lastRaw;         // the bytes of the last exchange
    QString typedQuery;         // the request's query as typed
    // The failure that ends the request: its transport's code and text.
    int errorCode = 0;
    QString errorText;
    // Why the last WHOIS exchange found no way to its server
    // (LineExchange::Cause), and whether RDAP was tried in this request.
    int lastCause = 0;
    bool rdapTried = false;

    // The stop flag is set (remembered from then on).
    bool stopSeen();
    void log(const LogEvent &event) { sink.log(event); }
    // An error line, and the request sends nothing.
    void refuse(const LogEvent &event);
    // Counts one server query; false, with an error line, once the budget
    // is spent.
    bool takeServer();
    // An invalid name is refused (false); an internationalised one's forms
    // are logged once a run.
    bool acceptDomainName(const Idn::Name &name);
    // A transport failure: an error that ends the request (status), or,
    // once some server has given records, a warning after which they stand (0).
    int failure(int status, const QString &server);
    void logAnswerCut(const QString &server);
    // An answer's heading: the server, and an internationalised name's forms.
    static QString heading(const QString &server, const Idn::Name &name);

    // One WHOIS/RWHOIS exchange. 0 on success; -1 connect, -2 write and
    // -3 first-read failures, with the socket's error code and text in
    // errorCode/errorText. The query goes out and the answer is read in
    // charset (AnswerCharset: empty means UTF-8 out, and in, valid UTF-8
    // else ISO-8859-1). When the way to the server or the proxy is blocked,
    // the error text ends with what a user can do about it.
    int tcpExchange(const QString &host, quint16 port, const QString &query, QStringList &lines,
                    const QString &charset = QString());
};
