/*
 * Streams a scripted reply to each connection. Nothing is sent until the request's blank line
 * arrives; then head goes out, followed by repeated units. Units are paced either by a timer or by
 * refilling the socket's write queue each time bytes are written. The sent counter is atomic and
 * shared by all connections, so bytesSent() can read it from the test thread and maxBytes caps the
 * total. The unit count, by contrast, is kept separately for each connection.
 */
#include "streamingfixtureserver.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <atomic>

class StreamingFixtureServer::Worker : public LoopbackWorker
{
public:
    explicit Worker(const Script &s)
        : script(s)
    {
    }

    std::atomic<qint64> sent{0};

protected:
    void connection(QTcpSocket *socket) override
    {
        // Shared pointers let the readyRead and bytesWritten lambdas of one connection share its
        // buffer and unit count.
        auto request = std::make_shared<QByteArray>();
        auto units = std::make_shared<int>(0);
        QPointer<QTcpSocket> peer(socket);
        auto more = [this, peer, units] {
            if (!peer || peer->state() != QAbstractSocket::ConnectedState)
                return false;
            // The cap is checked before writing, so the total can pass maxBytes by up to one unit.
            // With maxBytes 10 and a 4-byte unit after an empty head, units go out at 0, 4 and 8
            // bytes, ending at 12.
            if (sent.load() >= script.maxBytes || (script.units >= 0 && *units >= script.units))
                return false;
            peer->write(script.unit);
            sent += script.unit.size();
            ++*units;
            return true;
        };
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, peer, request, more] {
            if (request->endsWith("\r\n\r\n"))
                return; // already answering; the rest is ignored
            *request += peer->readAll();
            if (!request->contains("\r\n\r\n"))
                return;
            *request = "\r\n\r\n";
            peer->write(script.head);
            sent += script.head.size();
            if (script.intervalMs > 0) {
                // Parented to the socket, so the timer is deleted with it; it stops itself once
                // more() refuses.
                auto *timer = new QTimer(peer);
                QObject::connect(timer, &QTimer::timeout, peer, [more, timer] {
                    if (!more())
                        timer->stop();
                });
                timer->start(script.intervalMs);
            } else {
                // Keep a bounded amount queued; refill as the peer reads.
                while (peer->bytesToWrite() < 512 * 1024 && more()) {
                }
            }
        });
        if (script.intervalMs == 0) {
            // Connected only in the unpaced mode; it keeps up to 512 KiB queued as the peer drains
            // the socket.
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [peer, more] {
                while (peer && peer->bytesToWrite() < 512 * 1024 && more()) {
                }
            });
        }
    }

private:
    Script script;
};

StreamingFixtureServer::StreamingFixtureServer(const Script &s)
    : script(s)
{
}

StreamingFixtureServer::~StreamingFixtureServer()
{
    stop();
}

bool StreamingFixtureServer::start()
{
    // Kept so bytesSent() can read the worker's counter; before start() it reports 0.
    worker = new Worker(script);
    return startWorker(worker);
}

qint64 StreamingFixtureServer::bytesSent() const
{
    return worker ? worker->sent.load() : 0;
}
