#include "lineexchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include "core/stopflag.h"

// Event-driven in a local loop rather than with the socket's blocking waits:
// a blocking connect wait that runs out abandons the attempt, so it cannot
// be cut into slices, and the host lookup would not see the stop flag.
LineExchange::Result LineExchange::run(const QString &host, quint16 port, const QByteArray &request,
                                       int idleTimeoutMs, qint64 maxBytes, const StopFlag *stop)
{
    enum Phase { Connecting, Writing, Reading, Finished };
    Result r;
    Phase phase = Connecting;
    QTcpSocket socket;
    QEventLoop loop;
    QDeadlineTimer idle(idleTimeoutMs);
    const QDeadlineTimer whole(qint64(idleTimeoutMs) * DeadlineFactor);

    auto finish = [&](int status) {
        r.status = status;
        phase = Finished;
        loop.quit();
    };
    auto failWith = [&](int code, const QString &text) {
        r.errorCode = code;
        r.errorText = text;
        finish(phase == Connecting ? ConnectFailed : phase == Writing ? WriteFailed : NoAnswer);
    };
    auto take = [&] {
        QByteArray bytes = socket.readAll();
        if (r.answer.size() + bytes.size() > maxBytes) {
            bytes.truncate(qsizetype(maxBytes - r.answer.size()));
            r.truncated = true;
        }
        r.answer += bytes;
        idle.setRemainingTime(idleTimeoutMs);
        if (r.truncated)
            finish(Ok);
    };

    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        phase = Writing;
        idle.setRemainingTime(idleTimeoutMs);
        socket.write(request);
    });
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, [&] {
        idle.setRemainingTime(idleTimeoutMs);
        if (phase == Writing && socket.bytesToWrite() == 0)
            phase = Reading;
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        if (phase == Writing)
            phase = Reading;
        if (phase == Reading)
            take();
    });
    // The peer closed or the connection failed: an answer that has begun is
    // complete, anything earlier is the failure of its phase.
    auto ended = [&](int code, const QString &text) {
        if (phase == Finished)
            return;
        if (phase != Connecting && socket.bytesAvailable() > 0) {
            phase = Reading;
            take();
        }
        if (phase == Finished)
            return;
        if (phase == Reading && !r.answer.isEmpty())
            finish(Ok);
        else
            failWith(code, text);
    };
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) { ended(int(error), socket.errorString()); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        ended(int(QAbstractSocket::RemoteHostClosedError),
              QCoreApplication::translate("QAbstractSocket", "The remote host closed the connection"));
    });

    // The name is looked up first, by itself, so that a resolver that does
    // not answer is told from a name that does not exist; the socket then
    // gets the name again and finds it in Qt's look-up cache.
    const bool literal = !QHostAddress(host).isNull();
    bool lookingUp = !literal;
    int lookupId = -1;
    // The idle time-out is the first limit a look-up meets.
    auto lookupTimedOut = [&] {
        return QCoreApplication::translate("LineExchange", "Host name lookup of %1 timed out after %2 s")
            .arg(host, QString::number(idleTimeoutMs / 1000.0, 'g', 6));
    };

    QTimer tick;
    tick.setInterval(StopFlag::SliceMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (phase == Finished)
            return;
        if (stop && stop->isSet()) {
            finish(Stopped);
            return;
        }
        if (whole.hasExpired() && !r.answer.isEmpty()) {
            r.deadlineReached = true;
            finish(Ok);
            return;
        }
        if (!idle.hasExpired() && !whole.hasExpired())
            return;
        if (lookingUp) {
            failWith(int(QAbstractSocket::SocketTimeoutError), lookupTimedOut());
            return;
        }
        // Silence after some answer ends it normally, as a close would.
        if (phase == Reading && !r.answer.isEmpty())
            finish(Ok);
        else
            failWith(int(QAbstractSocket::SocketTimeoutError),
                     QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    });

    if (stop && stop->isSet()) {
        r.status = Stopped;
        return r;
    }
    tick.start();
    if (literal) {
        socket.connectToHost(host, port, QIODevice::ReadWrite);
    } else {
        lookupId = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo &info) {
            lookupId = -1;
            if (phase == Finished)
                return;
            lookingUp = false;
            if (info.error() == QHostInfo::HostNotFound || info.addresses().isEmpty()) {
                failWith(int(QAbstractSocket::HostNotFoundError),
                         QCoreApplication::translate("QAbstractSocket", "Host not found"));
            } else if (info.error() != QHostInfo::NoError) {
                // The resolver gave up (no name server answered, say).
                failWith(int(QAbstractSocket::HostNotFoundError),
                         QCoreApplication::translate("LineExchange", "Host name lookup of %1 failed: %2")
                             .arg(host, info.errorString()));
            } else {
                socket.connectToHost(host, port, QIODevice::ReadWrite);
            }
        });
    }
    if (phase != Finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(lookupId);
    tick.stop();
    socket.abort();
    if (r.status == Stopped)
        r.answer.clear();
    return r;
}
