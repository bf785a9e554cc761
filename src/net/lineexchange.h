#pragma once

#include <QByteArray>
#include <QString>

class StopFlag;

// One line exchange over TCP, as WHOIS, RWHOIS and the routing service speak
// it: connect, send the request, read until the server closes or stays
// silent for the idle time-out. The whole exchange ends after
// DeadlineFactor idle time-outs however the server paces its bytes; what
// came by then is the answer. Runs in the calling thread; every wait is cut
// into slices that look at the stop flag. Goes through the proxy that
// net::proxyFor("whois", host) names, opening the tunnel first (the name is
// then resolved by the proxy, not here).
struct LineExchange {
    enum Status {
        Ok = 0,
        ConnectFailed = -1,
        WriteFailed = -2,
        NoAnswer = -3, // nothing came before the first idle time-out or the close
        Stopped = -5,  // the stop flag was seen; nothing more should be reported
    };

    static constexpr int DeadlineFactor = 3;

    // Why no answer came, where that is known: what a user can do differs.
    enum Cause {
        NoCause,
        Refused,          // the server's host refused the connection
        Reset,            // the connection was closed before any answer
        TimedOut,         // nothing came back to the connection attempt (a firewall may drop it)
        NoRoute,          // no route to the host or its network
        HostUnknown,      // the name was not found, or its look-up failed
        ProxyUnreachable, // the proxy itself could not be reached
        ProxyRefused,     // the proxy would not or could not connect to the server
        ProxyAuth,        // the proxy wants other credentials
        ProxyBroken,      // the proxy answered something else, or is of a kind we cannot speak
    };

    struct Result {
        int status = Ok;
        int errorCode = 0; // QAbstractSocket::SocketError on failure
        QString errorText;
        QByteArray answer;
        bool truncated = false; // maxBytes reached; the rest was not read
        bool deadlineReached = false; // answered too slowly; the rest was not read
        Cause cause = NoCause;
        QString proxy; // the proxy used, password as ***; empty when direct
    };
    // Whether the server, or the way to it, could not be reached at all.
    static bool unreachable(Cause c) { return c != NoCause && c != HostUnknown; }

    static Result run(const QString &host, quint16 port, const QByteArray &request, int idleTimeoutMs,
                      qint64 maxBytes, const StopFlag *stop);
};
