#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>

#include "loopbackfixture.h"

// An HTTP/1.1 server on 127.0.0.1 for tests. It runs in its own thread, so a
// test may block in a synchronous client while the fixture answers.
//
// Answers are chosen per request target: first the whole target with its
// query ("/whois?domain=a.example"), then the path alone ("/whois"), then
// the default answer (404). Connections are kept alive between requests
// unless an answer says otherwise.
class HttpFixtureServer : public LoopbackFixture
{
public:
    using HeaderList = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method;
        QByteArray target;  // path with query, as sent
        QByteArray version; // "HTTP/1.1"
        HeaderList headers; // in the order sent
        QByteArray body;    // decoded when it came chunked

        QByteArray path() const;
        QByteArray query() const; // without the "?"
        // First field of that name, compared without regard to case; empty
        // when absent (see hasHeader).
        QByteArray header(const QByteArray &name) const;
        bool hasHeader(const QByteArray &name) const;
    };

    struct Response
    {
        int status = 200;
        QByteArray reason;  // empty: the usual phrase for the status
        HeaderList headers; // sent in this order, before Content-Length
        QByteArray body;
        int delayMs = 0;            // wait this long before answering
        bool stall = false;         // never answer; keep the connection open
        bool close = false;         // close the connection after the answer
        bool withoutLength = false; // no Content-Length: the close ends the body
        bool dropConnection = false; // close at once without answering

        static Response page(const QByteArray &body, int status = 200,
                             const QByteArray &contentType = "text/html; charset=ISO-8859-1");
        static Response redirect(int status, const QByteArray &location);
        static Response stalled();
        static Response dropped();
    };

    HttpFixtureServer();
    ~HttpFixtureServer();

    // Listens on a free loopback port; false when it cannot.
    bool start();
    QString url(const QString &target = QStringLiteral("/")) const; // "http://127.0.0.1:PORT/..."

    void setResponse(const QByteArray &target, const Response &response);
    void setDefaultResponse(const Response &response);

    // Requests received so far, in order.
    QList<Request> requests() const;
    int requestCount() const;
    int connections() const;
    // Waits (bounded) until at least n requests have arrived.
    bool waitForRequests(int n, int timeoutMs = 5000) const;

private:
    friend class HttpFixtureWorker;
    Response responseFor(const QByteArray &target) const;
    void record(const Request &request);
    void countConnection();

    mutable QMutex mutex;
    QHash<QByteArray, Response> responses;
    Response defaultResponse;
    QList<Request> received;
    int connectionCount = 0;
};
