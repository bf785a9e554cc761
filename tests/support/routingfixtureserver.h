#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>

#include "loopbackfixture.h"

// A Prefix WhoIs routing service on 127.0.0.1 for tests, in its own thread.
// It reads a request "app=ID\nADDRESS\r\n", answers with the canned reply
// for ADDRESS (or the default reply) and closes the connection.
class RoutingFixtureServer : public LoopbackFixture
{
public:
    struct Request {
        QByteArray app;     // text after "app="
        QByteArray address; // the queried address
        QByteArray raw;     // every byte received up to and including "\r\n"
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

    QList<Request> requests() const;
    int requestCount() const;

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

    mutable QMutex mutex;
    QHash<QByteArray, QByteArray> replies;
    QByteArray defaultReply;
    int delayMs = 0;
    QList<Request> received;
};
