#pragma once

#include <QByteArray>

#include "loopbackfixture.h"

// A hostile HTTP (or any line) server on 127.0.0.1: once a request has come
// (a blank line ends it), it sends head and then unit again and again, as
// fast as the peer reads or one unit every intervalMs, until the peer goes
// or maxBytes are out (a guard for the test machine, far above any client
// bound under test).
class StreamingFixtureServer : public LoopbackFixture
{
public:
    struct Script
    {
        QByteArray head;
        QByteArray unit;
        int intervalMs = 0; // 0: as fast as the peer reads
        int units = -1;     // stop (and stay silent) after this many; -1 no end
        qint64 maxBytes = qint64(256) * 1024 * 1024;
    };

    explicit StreamingFixtureServer(const Script &script);
    ~StreamingFixtureServer();

    bool start();
    // Bytes sent so far over all connections.
    qint64 bytesSent() const;

private:
    Script script;
    class Worker;
    Worker *worker = nullptr;
};
