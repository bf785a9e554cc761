/*
 * Runs one request-and-answer exchange over TCP inside a local event loop, reaching the server
 * directly or through a proxy tunnel. The lambdas share the locals `phase`, `r`, the `idle` and
 * `whole` deadlines and `tunnel`. Socket signals move `phase` forward from Connecting through
 * Tunnel (with a proxy only), Writing and Reading to Finished. A timer tick applies the stop flag
 * and both deadlines. Every outcome goes through `finish`, which sets the status and quits the
 * loop; after the loop, any pending lookup and the socket are aborted.
 */
#include "lineexchange.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

#include "core/hostport.h"
#include "core/runinputs.h"
#include "core/stopflag.h"
#include "net/proxy.h"
#include "net/proxytunnel.h"

// Event-driven in a local loop rather than with the socket's blocking waits:
// a blocking connect wait that runs out abandons the attempt, so it cannot
// be cut into slices, and the host lookup would not see the stop flag.
LineExchange::Result LineExchange::run(const QString &host, quint16 port, const QByteArray &request,
                                       int idleTimeoutMs, qint64 maxBytes, const StopFlag *stop)
{
    // The phases only move forward. `failWith` derives the failure status from the phase that was
    // reached, so a step's phase must be set before the step can fail.
    enum Phase { Connecting, Tunnel, Writing, Reading, Finished };
    RunInputs::spoil();
    Result r;
    Phase phase = Connecting;
    // The "whois" scheme chooses the proxy for every service that uses this exchange, whatever the
    // port.
    const net::Proxy proxy = net::proxyFor(QStringLiteral("whois"), host);
    const bool viaProxy = proxy.isSet();
    if (viaProxy)
        r.proxy = proxy.displayUrl();
    // Built even when there is no proxy, but only the Tunnel phase and the proxy branch of
    // `connected` use it.
    ProxyTunnel tunnel(proxy, host, port);
    // With a proxy the socket goes to it, and the server's name to the proxy.
    const QString connectHost = viaProxy ? proxy.host : host;
    const quint16 connectPort = viaProxy ? proxy.port : port;
    const QString proxyName = QStringLiteral("%1 proxy %2")
                                  .arg(proxy.kind == net::Proxy::Http ? QStringLiteral("HTTP") : QStringLiteral("SOCKS5"),
                                       proxy.address());
    QTcpSocket socket;
    QEventLoop loop;
    // `idle` is reset on every byte read or written; `whole` is fixed once. For example,
    // idleTimeoutMs 10000 gives a whole limit of 30000 ms. The qint64 cast keeps the product from
    // overflowing int.
    QDeadlineTimer idle(idleTimeoutMs);
    const QDeadlineTimer whole(qint64(idleTimeoutMs) * DeadlineFactor);

    // Because `phase` becomes Finished, every handler that runs later returns early, and a second
    // failure cannot overwrite the first result.
    auto finish = [&](int status) {
        r.status = status;
        phase = Finished;
        loop.quit();
    };
    // The status follows the phase: Connecting or Tunnel gives ConnectFailed, Writing gives
    // WriteFailed, and Reading gives NoAnswer. The text is scrubbed because socket and tunnel
    // messages may hold the proxy URL.
    auto failWith = [&](int code, const QString &text) {
        r.errorCode = code;
        r.errorText = net::scrubPassword(text, proxy);
        finish(phase == Connecting || phase == Tunnel ? ConnectFailed : phase == Writing ? WriteFailed : NoAnswer);
    };
    auto failBecause = [&](Cause cause, int code, const QString &text) {
        r.cause = cause;
        failWith(code, text);
    };
    // Sending the request counts as activity, so the idle time restarts here rather than at the
    // connect.
    auto startExchange = [&] {
        phase = Writing;
        idle.setRemainingTime(idleTimeoutMs);
        socket.write(request);
    };
    // The total is capped at maxBytes. For example, maxBytes 1000, 900 bytes held and 300
    // available give wanted = 100; 200 bytes stay unread, `truncated` is set and the exchange ends
    // Ok.
    auto take = [&] {
        // Read straight into the answer: a long answer comes in thousands
        // of pieces, and a copy of each was as much work as the answer.
        const qint64 available = socket.bytesAvailable();
        const qint64 wanted = qMin<qint64>(available, maxBytes - r.answer.size());
        if (available > wanted)
            r.truncated = true;
        if (wanted > 0) {
            const qsizetype had = r.answer.size();
            // Capacity at least doubles, so the many small appends of a long answer stay
            // amortised.
            if (r.answer.capacity() < had + wanted)
                r.answer.reserve(qMax<qsizetype>(had + qsizetype(wanted), r.answer.capacity() * 2));
            r.answer.resize(had + qsizetype(wanted));
            const qint64 got = socket.read(r.answer.data() + had, wanted);
            // `read` may return fewer bytes than asked, or -1, so the size is trimmed back to what
            // actually arrived.
            r.answer.resize(had + qsizetype(qMax<qint64>(got, 0)));
        }
        idle.setRemainingTime(idleTimeoutMs);
        if (r.truncated)
            finish(Ok);
    };

    // Without a proxy the request goes out as soon as the socket connects. With a proxy the
    // tunnel's opening bytes go first, and `start` itself can already fail.
    QObject::connect(&socket, &QTcpSocket::connected, &loop, [&] {
        if (!viaProxy) {
            startExchange();
            return;
        }
        phase = Tunnel;
        idle.setRemainingTime(idleTimeoutMs);
        socket.write(tunnel.start());
        if (tunnel.state() == ProxyTunnel::Failed)
            failBecause(ProxyBroken, int(QAbstractSocket::ProxyProtocolError), tunnel.errorText());
    });
    // The proxy's side of the talk; bounded by the tunnel (a few bytes for
    // SOCKS, a capped header for HTTP).
    auto talk = [&] {
        const QByteArray reply = tunnel.feed(socket.read(ProxyTunnel::MaxHttpHeaderBytes + 1));
        idle.setRemainingTime(idleTimeoutMs);
        if (!reply.isEmpty())
            socket.write(reply);
        // Auth failures map to ProxyAuth, protocol failures to ProxyBroken, and any other failure
        // to ProxyRefused. Each cause has a matching socket error code.
        if (tunnel.state() == ProxyTunnel::Failed) {
            const ProxyTunnel::Failure f = tunnel.failure();
            const bool auth = f == ProxyTunnel::AuthRequired || f == ProxyTunnel::AuthFailed;
            failBecause(auth ? ProxyAuth
                        : f == ProxyTunnel::Protocol ? ProxyBroken
                                                     : ProxyRefused,
                        int(auth ? QAbstractSocket::ProxyAuthenticationRequiredError
                                 : f == ProxyTunnel::Protocol ? QAbstractSocket::ProxyProtocolError
                                                              : QAbstractSocket::ProxyConnectionRefusedError),
                        tunnel.errorText());
        } else if (tunnel.state() == ProxyTunnel::Open) {
            // Bytes that came after the proxy's own reply already belong to the server. They open
            // the answer, capped at maxBytes, and the phase goes straight to Reading.
            startExchange();
            if (!tunnel.rest().isEmpty()) {
                phase = Reading;
                r.answer += tunnel.rest().left(qsizetype(maxBytes));
            }
        }
    };
    // Once the request has fully left the socket's buffer, the exchange waits for the answer.
    QObject::connect(&socket, &QTcpSocket::bytesWritten, &loop, [&] {
        idle.setRemainingTime(idleTimeoutMs);
        if (phase == Writing && socket.bytesToWrite() == 0)
            phase = Reading;
    });
    // If the tunnel opens and bytes remain in the socket after the proxy's reply, they fall
    // through to `take` in the same call. A server that answers before the whole request has been
    // written moves the phase to Reading early.
    QObject::connect(&socket, &QTcpSocket::readyRead, &loop, [&] {
        if (phase == Tunnel) {
            talk();
            if (phase == Tunnel || phase == Finished || socket.bytesAvailable() == 0)
                return;
        }
        if (phase == Writing)
            phase = Reading;
        if (phase == Reading)
            take();
    });
    // The peer closed or the connection failed: an answer that has begun is
    // complete, anything earlier is the failure of its phase.
    auto ended = [&](int code, const QString &text) {
        // errorOccurred and disconnected can both fire for one close; only the first one counts.
        if (phase == Finished)
            return;
        // While Connecting with a proxy, the socket is aimed at the proxy, so any failure belongs
        // to the proxy.
        if (viaProxy && phase == Connecting) {
            failBecause(ProxyUnreachable, int(QAbstractSocket::ProxyConnectionRefusedError),
                        QStringLiteral("The %1 cannot be reached: %2").arg(proxyName, text));
            return;
        }
        // A proxy's refusal may come with its close: read it first.
        if (phase == Tunnel && socket.bytesAvailable() > 0)
            talk();
        if (phase == Finished)
            return;
        if (phase == Tunnel) {
            failBecause(ProxyBroken, int(QAbstractSocket::ProxyConnectionClosedError),
                        QStringLiteral("The %1 closed the connection before it was set up").arg(proxyName));
            return;
        }
        // The socket error code is turned into a Cause only for a direct connection attempt.
        if (phase == Connecting) {
            r.cause = code == int(QAbstractSocket::ConnectionRefusedError) ? Refused
                      : code == int(QAbstractSocket::NetworkError)           ? NoRoute
                      : code == int(QAbstractSocket::HostNotFoundError)      ? HostUnknown
                                                                             : NoCause;
        } else if (r.answer.isEmpty() && socket.bytesAvailable() == 0) {
            r.cause = Reset;
        }
        // Bytes still buffered at the close are read before the outcome is judged, and they may
        // end the exchange through truncation.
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
    // Both signals lead to `ended`. The close is given its own error code and text, so that it
    // reads like a socket error.
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop,
                     [&](QAbstractSocket::SocketError error) { ended(int(error), socket.errorString()); });
    QObject::connect(&socket, &QTcpSocket::disconnected, &loop, [&] {
        ended(int(QAbstractSocket::RemoteHostClosedError),
              QCoreApplication::translate("QAbstractSocket", "The remote host closed the connection"));
    });

    // An unsupported proxy fails before any lookup or connection takes place.
    if (proxy.kind == net::Proxy::Unsupported) {
        r.status = ConnectFailed;
        r.cause = ProxyBroken;
        r.errorCode = int(QAbstractSocket::UnsupportedSocketOperationError);
        r.errorText = QStringLiteral("The proxy %1 cannot be used: only socks5h://, socks5:// and http:// proxies are")
                          .arg(proxy.displayUrl());
        return r;
    }
    // The name is looked up first, by itself, so that a resolver that does
    // not answer is told from a name that does not exist; the socket then
    // gets the name again and finds it in Qt's look-up cache.
    const bool literal = !QHostAddress(connectHost).isNull();
    bool lookingUp = !literal;
    int lookupId = -1;
    // The idle time-out is the first limit a look-up meets.
    auto lookupTimedOut = [&] {
        return QCoreApplication::translate("LineExchange", "Host name lookup of %1 timed out after %2 s")
            .arg(connectHost, QString::number(idleTimeoutMs / 1000.0, 'g', 6));
    };

    // Every limit is checked only on this tick, so stop and time-outs take effect up to one slice
    // late.
    QTimer tick;
    tick.setInterval(StopFlag::SliceMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (phase == Finished)
            return;
        // Stop is checked first, so it wins over an expired deadline that comes in the same tick.
        if (stop && stop->isSet()) {
            finish(Stopped);
            return;
        }
        // The whole limit with part of an answer in hand ends the exchange Ok, whatever the phase.
        if (whole.hasExpired() && !r.answer.isEmpty()) {
            r.deadlineReached = true;
            finish(Ok);
            return;
        }
        if (!idle.hasExpired() && !whole.hasExpired())
            return;
        // A lookup still pending when a limit expires ends the exchange. With a proxy, the name
        // being looked up is the proxy's, so the cause is ProxyUnreachable.
        if (lookingUp) {
            if (viaProxy)
                r.cause = ProxyUnreachable;
            failWith(int(QAbstractSocket::SocketTimeoutError), lookupTimedOut());
            return;
        }
        // The time is given in seconds. For example, 2500 ms shows as "2.5".
        const QString waited = QString::number(idleTimeoutMs / 1000.0, 'g', 6);
        if (viaProxy && (phase == Connecting || phase == Tunnel)) {
            failBecause(phase == Connecting ? ProxyUnreachable : ProxyBroken,
                        int(QAbstractSocket::ProxyConnectionTimeoutError),
                        phase == Connecting
                            ? QStringLiteral("The %1 did not accept the connection within %2 s").arg(proxyName, waited)
                            : QStringLiteral("The %1 did not open the way to %2 within %3 s")
                                  .arg(proxyName, HostPort::format(host, port), waited));
            return;
        }
        // A direct connect with no reply within the limit is reported as TimedOut, apart from
        // refusals and missing routes.
        if (phase == Connecting) {
            failBecause(TimedOut, int(QAbstractSocket::SocketTimeoutError),
                        QStringLiteral("No answer to the connection to %1 within %2 s (a firewall may drop it)")
                            .arg(HostPort::format(host, port), waited));
            return;
        }
        // Silence after some answer ends it normally, as a close would.
        if (phase == Reading && !r.answer.isEmpty())
            finish(Ok);
        else
            failWith(int(QAbstractSocket::SocketTimeoutError),
                     QCoreApplication::translate("QAbstractSocket", "Socket operation timed out"));
    });

    // A stop already set means no lookup or connection is started at all.
    if (stop && stop->isSet()) {
        r.status = Stopped;
        return r;
    }
    tick.start();
    if (literal) {
        socket.connectToHost(connectHost, connectPort, QIODevice::ReadWrite);
    } else {
        // `lookupId` goes back to -1 once the callback has run, so only a lookup still pending is
        // aborted after the loop.
        lookupId = QHostInfo::lookupHost(connectHost, &loop, [&](const QHostInfo &info) {
            lookupId = -1;
            if (phase == Finished)
                return;
            lookingUp = false;
            // With a proxy, any lookup error means the proxy's name could not be resolved.
            if (viaProxy && info.error() != QHostInfo::NoError) {
                failBecause(ProxyUnreachable, int(QAbstractSocket::ProxyNotFoundError),
                            QStringLiteral("The %1 cannot be reached: its name was not found").arg(proxyName));
            } else if (info.error() == QHostInfo::HostNotFound || info.addresses().isEmpty()) {
                // An empty address list counts as a missing name, just as HostNotFound does.
                r.cause = HostUnknown;
                failWith(int(QAbstractSocket::HostNotFoundError),
                         QCoreApplication::translate("QAbstractSocket", "Host not found"));
            } else if (info.error() != QHostInfo::NoError) {
                // The resolver gave up (no name server answered, say).
                r.cause = HostUnknown;
                failWith(int(QAbstractSocket::HostNotFoundError),
                         QCoreApplication::translate("LineExchange", "Host name lookup of %1 failed: %2")
                             .arg(connectHost, info.errorString()));
            } else {
                // This connects by name, not by the address found; the comment above the lookup
                // gives the reason.
                socket.connectToHost(connectHost, connectPort, QIODevice::ReadWrite);
            }
        });
    }
    // A `quit` before `exec` has no effect, so the loop is entered only if nothing has finished
    // the exchange yet.
    if (phase != Finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(lookupId);
    tick.stop();
    // This drops the connection at once, even one still open after an Ok reached through the
    // deadline or truncation.
    socket.abort();
    // A stopped exchange reports no answer at all, even if part of one had come.
    if (r.status == Stopped)
        r.answer.clear();
    // Appending grows the buffer to up to twice the answer; it is kept
    // for as long as the answer is shown.
    r.answer.squeeze();
    return r;
}
