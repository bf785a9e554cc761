/*
 * Answers each connection's first query line according to the Behaviour chosen at construction.
 * Bytes are buffered in the socket's "buffer" property up to the first "\n", the raw line is
 * recorded, and later bytes are discarded. In Answer mode the reply comes from answerFor() with
 * the line end removed; it is sent after the configured delay and the connection is closed. The
 * other modes stall, hang up, stream blocks or trickle single bytes. Queries, the connection count
 * and bytes sent are kept on the owner behind its mutex, because the worker runs in a different
 * thread from the test that reads them.
 */
#include "whoisfixtureserver.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QTimer>

class WhoisFixtureWorker : public LoopbackWorker
{
public:
    explicit WhoisFixtureWorker(WhoisFixtureServer *owner)
        : owner(owner)
    {
    }

protected:
    void connection(QTcpSocket *socket) override
    {
        owner->countConnection();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readQuery(socket); });
    }

private:
    void readQuery(QTcpSocket *socket)
    {
        if (socket->property("answered").toBool()) {
            socket->readAll();
            return;
        }
        QByteArray buffer = socket->property("buffer").toByteArray() + socket->readAll();
        // Only the first line counts; bytes after it in the same read are neither recorded nor
        // answered.
        const int eol = buffer.indexOf('\n');
        if (eol < 0) {
            socket->setProperty("buffer", buffer);
            return;
        }
        socket->setProperty("answered", true);
        const QByteArray raw = buffer.left(eol + 1);
        owner->record(raw);
        QByteArray line = raw;
        // Both "a.example\r\n" and "a.example\n" look up "a.example"; queries() strips line ends
        // the same way.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);

        // behaviour is only set in the constructor, so it is read without the mutex.
        switch (owner->behaviour) {
        case WhoisFixtureServer::Stall:
            return;
        case WhoisFixtureServer::CloseAtOnce:
            // Closing with the query unread would reset the connection; a
            // server that simply hangs up reads it first.
            socket->disconnectFromHost();
            return;
        case WhoisFixtureServer::Stream:
            // Refills whenever written bytes leave the queue and fewer than 256 KiB wait, until
            // the socket is no longer connected.
            connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] {
                if (socket->bytesToWrite() < 256 * 1024)
                    streamMore(socket);
            });
            streamMore(socket);
            return;
        case WhoisFixtureServer::Trickle: {
            int interval;
            {
                QMutexLocker lock(&owner->mutex);
                // The interval is fixed when the query arrives; a later setDelay does not change a
                // timer that is already running.
                interval = owner->delayMs > 0 ? owner->delayMs : 500;
            }
            // Parented to the socket, so the timer goes away with it; ticks after a disconnect
            // write nothing and count nothing.
            auto *timer = new QTimer(socket);
            connect(timer, &QTimer::timeout, socket, [this, socket] {
                if (socket->state() != QAbstractSocket::ConnectedState)
                    return;
                socket->write("x");
                owner->addSent(1);
            });
            timer->start(interval);
            return;
        }
        default:
            break;
        }
        // The answer and the delay are both taken when the query completes, so a later setAnswer
        // does not change a pending reply.
        const QByteArray answer = owner->answerFor(line);
        int delay;
        {
            QMutexLocker lock(&owner->mutex);
            delay = owner->delayMs;
        }
        auto send = [this, socket, answer] {
            socket->write(answer);
            owner->addSent(answer.size());
            socket->disconnectFromHost();
        };
        // With the socket as context, the delayed send is dropped if the socket is destroyed
        // first.
        if (delay > 0)
            QTimer::singleShot(delay, socket, send);
        else
            send();
    }

    void streamMore(QTcpSocket *socket)
    {
        // Built once on first use and then shared by every streaming connection.
        static const QByteArray block = QByteArray("remarks:        endless answer line\n").repeated(2048);
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(block);
        owner->addSent(block.size());
    }

    WhoisFixtureServer *owner;
};

WhoisFixtureServer::WhoisFixtureServer(Behaviour behaviour)
    : behaviour(behaviour)
{
}

WhoisFixtureServer::~WhoisFixtureServer()
{
    stop();
}

bool WhoisFixtureServer::start()
{
    return startWorker(new WhoisFixtureWorker(this));
}

bool WhoisFixtureServer::start(const QHostAddress &address, quint16 port)
{
    return startWorker(new WhoisFixtureWorker(this), address, port);
}

void WhoisFixtureServer::setAnswer(const QByteArray &query, const QByteArray &answer)
{
    QMutexLocker lock(&mutex);
    answers.insert(query, answer);
}

void WhoisFixtureServer::setDefaultAnswer(const QByteArray &answer)
{
    QMutexLocker lock(&mutex);
    defaultAnswer = answer;
}

void WhoisFixtureServer::setDelay(int ms)
{
    QMutexLocker lock(&mutex);
    delayMs = ms;
}

QList<QByteArray> WhoisFixtureServer::queries() const
{
    QList<QByteArray> out;
    // Copies the list under the lock through rawQueries(), then strips the line ends outside it.
    for (QByteArray q : rawQueries()) {
        while (q.endsWith('\n') || q.endsWith('\r'))
            q.chop(1);
        out << q;
    }
    return out;
}

QList<QByteArray> WhoisFixtureServer::rawQueries() const
{
    QMutexLocker lock(&mutex);
    return received;
}

int WhoisFixtureServer::connections() const
{
    QMutexLocker lock(&mutex);
    return connectionCount;
}

qint64 WhoisFixtureServer::bytesSent() const
{
    QMutexLocker lock(&mutex);
    return sent;
}

QByteArray WhoisFixtureServer::answerFor(const QByteArray &query) const
{
    QMutexLocker lock(&mutex);
    return answers.value(query, defaultAnswer);
}

void WhoisFixtureServer::record(const QByteArray &raw)
{
    QMutexLocker lock(&mutex);
    received << raw;
}

void WhoisFixtureServer::countConnection()
{
    QMutexLocker lock(&mutex);
    ++connectionCount;
}

void WhoisFixtureServer::addSent(qint64 n)
{
    QMutexLocker lock(&mutex);
    sent += n;
}
