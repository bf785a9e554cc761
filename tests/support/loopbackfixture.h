#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QThread>

class QTcpServer;
class QTcpSocket;

// The server side of a loopback fixture: lives in the fixture's thread, owns
// the listening socket and hands every new connection to connection().
class LoopbackWorker : public QObject
{
public:
    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const;

protected:
    // Called in the fixture's thread; the socket deletes itself when the
    // peer disconnects.
    virtual void connection(QTcpSocket *socket) = 0;

private:
    QTcpServer *server = nullptr;
};

// A test server on 127.0.0.1 with a thread of its own, so a test may block
// on a socket while the server answers. Subclasses call stop() first in their
// destructor, before the data their worker reads goes away.
class LoopbackFixture
{
public:
    LoopbackFixture(const LoopbackFixture &) = delete;
    LoopbackFixture &operator=(const LoopbackFixture &) = delete;

    quint16 port() const { return listenPort; }
    QString host() const { return listenAddress.toString(); }
    // "HOST:PORT", e.g. "127.0.0.1:40123"
    QString hostPort() const;

protected:
    LoopbackFixture() = default;
    ~LoopbackFixture();
    // Moves worker into the fixture's thread (which then owns it), starts the
    // thread and listens (port 0: a free one). Every address of 127.0.0.0/8
    // is loopback, so tests can run several servers told apart by address.
    // False when it cannot listen.
    bool startWorker(LoopbackWorker *worker, const QHostAddress &address = QHostAddress(QHostAddress::LocalHost),
                     quint16 port = 0);
    void stop();

private:
    QThread thread;
    quint16 listenPort = 0;
    QHostAddress listenAddress{QHostAddress::LocalHost};
};

// A loopback port nobody listens on, for refused connections. The port stays
// reserved for this process, so parallel tests never get the same one.
quint16 closedLoopbackPort();
