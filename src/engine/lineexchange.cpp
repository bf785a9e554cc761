/*
 * Sends one request over a plain TCP connection and collects the answer, driving the socket from a
 * local event loop that a repeating timer also serves. Socket signals move a phase value from
 * Connecting through Writing to Reading. Close and error both feed one handler: an answer that has
 * begun counts as success, and anything earlier is the failure of its phase. The timer checks the
 * stop flag, an idle deadline that every bit of activity resets, and an overall deadline that is
 * never reset. Each outcome passes through finish, which records the status and quits the loop,
 * and the socket is aborted before the result is returned.
 */
#include "lineexchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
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
    // The product is taken in 64 bits so a large idle time cannot overflow int. Because whole is
    // never reset, a factor of 4 with idleTimeoutMs 5000 caps a run at 20000 ms, however steadily
    // the peer keeps sending.
    const QDeadlineTimer whole(qint64(idleTimeoutMs) * DeadlineFactor);

    // Setting phase to Finished turns every later signal handler and tick into a no-op, so the
    // first outcome decides the result.
    auto finish = [&](int status) {
        r.status = status;
        phase = Finished;
        loop.quit();
    };
    auto failWith = [&](int code, const QString &text) {
        r.errorCode = code;
        r.errorText = text;
        // The status depends on where the exchange stopped: before connecting, while sending, or
        // after the request left.
        finish(phase == Connecting ? ConnectFailed : phase == Writing ? WriteFailed : NoAnswer);
    };
    // Keeps the answer within maxBytes. With 900 bytes held, maxBytes 1000 and 300 bytes arriving,
    // 100 are kept and truncated is set, and a full answer ends the run at once as Ok.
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
        // Reading begins only once the whole request has left the socket's buffer; partial writes
        // keep the phase at Writing.
        if (phase == Writing && socket.bytesToWrite() == 0)
            phase = Reading;
    });
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        // An answer that arrives before the last bytesWritten signal still counts as answer.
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
        // Bytes still buffered when the peer closes are taken before deciding, so a close that
        // comes with the answer's tail loses nothing.
        if (phase != Connecting && socket.bytesAvailable() > 0) {
            phase = Reading;
            take();
        }
        // take() may have finished the run when those bytes reached maxBytes.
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

    QTimer tick;
    tick.setInterval(StopFlag::SliceMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (phase == Finished)
            return;
        if (stop && stop->isSet()) {
            finish(Stopped);
            return;
        }
        // Running out the overall time with some answer in hand is still Ok; deadlineReached lets
        // the caller know the answer may be incomplete.
        if (whole.hasExpired() && !r.answer.isEmpty()) {
            r.deadlineReached = true;
            finish(Ok);
            return;
        }
        if (!idle.hasExpired() && !whole.hasExpired())
            return;
        // Silence after some answer ends it normally, as a close would.
        if (phase == Reading && !r.answer.isEmpty())
            finish(Ok);
        else
            failWith(int(QAbstractSocket::SocketTimeoutError),
                     QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    });

    // A stop that is already set returns before any network use.
    if (stop && stop->isSet()) {
        r.status = Stopped;
        return r;
    }
    tick.start();
    socket.connectToHost(host, port, QIODevice::ReadWrite);
    // An error emitted inside connectToHost can finish the run before the loop starts, and a
    // quit() issued before exec() would not end it.
    if (phase != Finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    tick.stop();
    // Any signal that abort raises is ignored, because phase is Finished by now.
    socket.abort();
    if (r.status == Stopped)
        r.answer.clear();
    return r;
}
