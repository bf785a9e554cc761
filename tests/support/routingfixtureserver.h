#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>

#include "loopbackfixture.h"

// A Prefix WhoIs routing service on 127.0.0.1 for tests, in its own thread.
// It reads a request "app=ID\nADDRESS\r\n", answers with the canned reply
// for ADDRESS (or the default reply) and closes the connection. A bulk
// request ("begin\n", an address a line, "end\n") gets a block for every
// address that has a reply, "IP: ADDRESS" and then that reply; without bulk
// mode (setBulkMode(false)) it gets the text of a service that read "begin"
// as one query.
class RoutingFixtureServer : public LoopbackFixture
{
public:
    struct Request {
        QByteArray app;     // text after "app="
        QByteArray address; // the queried address
        QByteArray raw;     // every byte received up to and including "\r\n" (bulk: "end\n")
        bool bulk = false;
        QList<QByteArray> addresses; // a bulk request's
    };

    RoutingFixtureServer();
    ~RoutingFixtureServer();

    // Listens on a free loopback port; hostPort() is then the form
    // TALLOWMERE_ROUTING_SERVER takes.
    bool start();

    void setReply(const QByteArray &address, const QByteArray &reply);
    void setDefaultReply(const QByteArray &reply);
    // Wait this long before answering.
    void setDelay(int ms);
    // Whether bulk requests are answered as such (the default).
    void setBulkMode(bool on);
    // What a service without bulk mode says to "begin".
    static QByteArray noBulkReply() { return "Error: Unable to perform lookup for 'begin'\n"; }

    QList<Request> requests() const;
    int requestCount() const;
    // Connections accepted, a request sent on them or not.
    int connectionCount() const;

    // A key-value reply as the service writes it.
    static QByteArray reply(const QByteArray &prefix, const QByteArray &originAs, const QByteArray &org,
                            const QByteArray &city = {}, const QByteArray &region = {},
                            const QByteArray &country = {}, const QByteArray &latitude = {},
                            const QByteArray &longitude = {});

private:
    friend class RoutingFixtureWorker;
    QByteArray replyFor(const QByteArray &address) const;
    void record(const Request &r);
    int delay() const;
    bool bulkMode() const;
    void connected();

    mutable QMutex mutex;
    QHash<QByteArray, QByteArray> replies;
    QByteArray defaultReply;
    int delayMs = 0;
    bool bulkOn = true;
    int connections = 0;
    QList<Request> received;
};
