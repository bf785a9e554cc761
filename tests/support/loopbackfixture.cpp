/*
 * Runs a LoopbackWorker's QTcpServer in the fixture's own QThread. startWorker moves the worker
 * there, has it listen from inside that thread and blocks until the port is known. stop ends the
 * thread, whose finished signal schedules the worker's deletion.
 */
#include "loopbackfixture.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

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
        // One signal may cover several waiting connections, so all are taken.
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
    // Runs in the worker's thread, so the server it creates lives there too; the semaphore keeps
    // the captured locals alive until it has run.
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
    // A socket bound to the port but not listening: connections to it are
    // refused, and while this process holds it no other test can take the
    // port. Kept open until the process ends.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        qFatal("closedLoopbackPort: socket: %s", strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0: bind picks a free port, which getsockname then reports.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    // qFatal ends the test run when no port can be had.
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        qFatal("closedLoopbackPort: bind: %s", strerror(errno));
    return ntohs(addr.sin_port);
}
