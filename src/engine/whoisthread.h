#pragma once

#include <QAtomicInteger>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include "config/corvishconfig.h"
#include "config/qglobalwhoissignalprovider.h"

class QBuffer;
class QRegularExpression;
class QSynchronousHttp;

// Runs the whois requests of one request form off the GUI thread.
//
// Threading contract:
// - The GUI thread constructs and destroys the object and calls request(),
//   updateColorConfig() and the configuration operations (fillServersList,
//   addUserServer, fallbackHostPort, isFallbackExclusive).
// - run(), smartRequest() and the transports run in the request thread.
//   A front end without a form (tallowmere-whois) may instead call
//   smartRequest() in the object's own thread, provided it never starts the
//   thread; the signals then arrive directly.
// - Everything reaches the form through the signals, which cross threads as
//   queued connections.
// - The thread sleeps on wakeCondition between requests. A request whose
//   status is negative ends the thread; the next request() starts it again.
// - The destructor sets quitRequested and joins the thread. A running network
//   wait is not interrupted, so destruction waits at most one time-out.
class whoisThread : public QThread
{
    Q_OBJECT

public:
    // Port value meaning "no port given": smart server selection.
    static constexpr quint16 NoPort = 0;
    // Longest answer kept from one server; a server that never stops
    // sending is cut off here.
    static constexpr qint64 MaxAnswerBytes = 16 * 1024 * 1024;
    // Bounds of one smart request, so that servers referring to each other
    // or an address pointer that leads back to itself cannot run forever.
    // Server queries (domain retries included) are counted over the whole
    // top-level request: nested disambiguation requests share the budget.
    static constexpr int MaxServersPerRequest = 16;
    static constexpr int MaxNestingDepth = 3;

    enum MessageKind { Plain, Information, Warning, Error };

    explicit whoisThread(QObject *parent = nullptr);
    ~whoisThread() override;

    // Posts a request; an empty host (or NoPort) asks for smart selection.
    void request(const QString &host, quint16 port, const QString &query);

    int smartRequest(const QString &host, quint16 port, const QString &query,
                     QString &errorText, int &errorCode);

    static QString extractHost(const QString &query);
    // Drops the last "." and what follows it, up to n times.
    static QString truncateDomain(const QString &text, int n);

    // One WHOIS/RWHOIS exchange. 0 on success; -1 connect, -2 write and
    // -3 first-read failures, with the socket's error code and text.
    int tcpRequest(const QString &host, quint16 port, const QString &query,
                   QString &errorText, int &errorCode, QStringList &lines, bool utf8);

    // HTTP gateways (httptransport.cpp). 0 on success, -1 on failure with
    // the client's error code and text.
    int httpGetRequest(const QString &host, quint16 port, const QString &path,
                       QString &errorText, int &errorCode, QStringList &lines);
    int httpPostRequest(const QString &host, quint16 port, const QString &path, const QString &body,
                        QString &errorText, int &errorCode, QStringList &lines);
    // Keeps only the part of a page that matches pattern, as normalised HTML.
    static void applyPrestrip(QStringList &lines, const QRegularExpression &pattern);
    // Page to text: aggressive removes tags only, otherwise the page is
    // rendered to plain text.
    static void htmlToText(QStringList &lines, bool aggressive);

    // serverType: 0 WHOIS, 1 RWHOIS, 2 HTTP GET, 3 HTTP POST.
    void logRequestStart(int serverType, const QString &serverName, quint16 port, const QString &query);

    // Fills a log template: a styled kind fills %1 with its font fragment and
    // %2 with its colour first; the arguments follow, HTML-escaped, filled in
    // one pass so that a "%n" inside an argument stays as it is.
    QString formatMessage(MessageKind kind, const QString &templ, const QStringList &args = {}) const;
    void log(MessageKind kind, const QString &templ, const QStringList &args = {});

    static QString fillTemplate(const QString &templ, const QStringList &args);

    // Servers configuration, for the form (GUI thread).
    void fillServersList(QStringList &list, bool reload);
    void addUserServer(const QString &text);
    QString fallbackHostPort();
    bool isFallbackExclusive();

Q_SIGNALS:
    void requestFinished();
    void error(int socketError, const QString &message);
    void message(const QString &msg);
    void answerChunk(const QString &servName, const QStringList &chunk);
    void rawChunk(const QString &chunk);

public Q_SLOTS:
    void configurationIsUpdated();
    void updateColorConfig();

protected:
    void run() override;

private:
    int directRequest(const QString &host, quint16 port, const QString &query,
                      QString &errorText, int &errorCode);
    // The smart request driver (smartrequest.cpp).
    int smartQuery(const QString &query, QString &errorText, int &errorCode);
    static int readTimeout();
    // Warning line for an answer cut at MaxAnswerBytes.
    void logAnswerCut(const QString &server);
    int httpResult(QSynchronousHttp &http, bool ok, const QString &reqHost, QBuffer &response,
                   QString &errorText, int &errorCode, QStringList &lines);
    // Marks the start and end of a request for the configuration; a
    // pending reload is made at the start.
    void beginRequest();
    void endRequest();

    QMutex requestMutex;
    QWaitCondition wakeCondition;
    QAtomicInteger<int> quitRequested{0};
    // Smart request bounds, request thread only.
    int serversAsked = 0;
    int nestingDepth = 0;
    QString host;
    quint16 port = NoPort;
    QString query;

    mutable QMutex styleMutex; // guards the six style members below
    QString infMsgColor, wrnMsgColor, errMsgColor; // "#rrggbb"
    QString infMsgStyle, wrnMsgStyle, errMsgStyle;

    // Guards reloading `config` and building the form's server list. The
    // request thread holds it only to reload and to mark itself busy: a
    // reload is never made while a request may hold records of `config`.
    QMutex configMutex;
    corvishConfig config;
    bool busy = false; // guarded by configMutex
    QAtomicInteger<int> reloadPending{0};
    QGlobalWhoisSignalProvider hub;
};
