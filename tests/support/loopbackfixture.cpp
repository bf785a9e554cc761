#include "loopbackfixture.h"

#include <QHostAddress>
#include <QSemaphore>
#include <QTcpServer>
#include <QTcpSocket>

bool LoopbackWorker::listen(const QHostAddress &address, quint16 port)
{
    server = new QTcpServer(this);
    if (!server->listen(address, port))
        return false;
    connect(server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connection(socket);
        }
    });
    return true;
}

quint16 LoopbackWorker::port() const
{
    return server ? server->serverPort() : 0;
}

LoopbackFixture::~LoopbackFixture()
{
    stop();
}

QString LoopbackFixture::hostPort() const
{
    return QStringLiteral("%1:%2").arg(listenAddress.toString()).arg(listenPort);
}

bool LoopbackFixture::startWorker(LoopbackWorker *worker, const QHostAddress &address, quint16 port)
{
    listenAddress = address;
    worker->moveToThread(&thread);
    QObject::connect(&thread, &QThread::finished, worker, &QObject::deleteLater);
    thread.start();
    bool ok = false;
    QSemaphore ready;
    QMetaObject::invokeMethod(worker, [&] {
        ok = worker->listen(address, port);
        if (ok)
            listenPort = worker->port();
        ready.release();
    });
    ready.acquire();
    return ok;
}

void LoopbackFixture::stop()
{
    thread.quit();
    thread.wait();
}

quint16 closedLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}
