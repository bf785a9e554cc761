#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>

#include "loopbackfixture.h"

// A whois server on 127.0.0.1 for tests. It runs in its own thread, so a
// test may block on a socket while the fixture answers.
class WhoisFixtureServer : public LoopbackFixture
{
public:
    enum Behaviour {
        Answer,      // canned answer per query, then close
        CloseAtOnce, // close as soon as the query has come, sending nothing
        Stall,       // read the query, never answer, keep the connection open
        Stream,      // answer without end until the client goes away
        Trickle,     // one byte every 500 ms (setDelay changes it), never closing
    };

    explicit WhoisFixtureServer(Behaviour behaviour = Answer);
    ~WhoisFixtureServer();

    // Listens on a free loopback port; false when it cannot.
    bool start();
    // Listens on the given address and port (0: a free one). Every address
    // of 127.0.0.0/8 is loopback, so tests can run several servers that a
    // servers list tells apart by their host names.
    bool start(const QHostAddress &address, quint16 port = 0);

    // Answer for one query line (without the line end). Queries without an
    // answer of their own get the default answer.
    void setAnswer(const QByteArray &query, const QByteArray &answer);
    void setDefaultAnswer(const QByteArray &answer);
    // Wait this long before answering.
    void setDelay(int ms);

    // Query lines received so far, in order, without their line ends.
    QList<QByteArray> queries() const;
    // Raw bytes of every query line received, line ends included.
    QList<QByteArray> rawQueries() const;
    int connections() const;
    qint64 bytesSent() const;

private:
    friend class WhoisFixtureWorker;
    QByteArray answerFor(const QByteArray &query) const;
    void record(const QByteArray &raw);
    void countConnection();
    void addSent(qint64 n);

    Behaviour behaviour;
    mutable QMutex mutex;
    QHash<QByteArray, QByteArray> answers;
    QByteArray defaultAnswer;
    int delayMs = 0;
    QList<QByteArray> received;
    int connectionCount = 0;
    qint64 sent = 0;
};
