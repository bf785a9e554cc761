#pragma once

#include <QByteArray>
#include <QString>

#include "net/proxy.h"

// The talk that opens a TCP connection through a proxy, before the first
// byte of the real exchange: SOCKS5 (no authentication or user and
// password; the target as a name, resolved by the proxy) or HTTP CONNECT
// (Basic authentication). Only bytes in, bytes out: the caller owns the
// socket, the time limits and the stop flag.
class ProxyTunnel
{
public:
    enum State { Talking, Open, Failed };
    enum Failure {
        NoFailure,
        Refused,      // the proxy would not connect to the target (its rules, or the target refused)
        TargetRefused,
        Unreachable,  // the proxy could not reach the target (no route, host unknown, TTL)
        AuthRequired, // asked for authentication we did not offer
        AuthFailed,   // rejected the user and password
        Protocol,     // not a proxy of the kind configured, or a malformed answer
    };

    // Largest answer of an HTTP proxy to CONNECT.
    static constexpr int MaxHttpHeaderBytes = 16 * 1024;

    ProxyTunnel(const net::Proxy &proxy, const QString &host, quint16 port);

    // The first bytes to send once connected to the proxy.
    QByteArray start();
    // Takes what the proxy sent; returns what to send next (often nothing).
    // Bytes after the end of the talk are kept in rest().
    QByteArray feed(const QByteArray &bytes);

    State state() const { return st; }
    Failure failure() const { return why; }
    // English, names the proxy and the target; never the password.
    QString errorText() const { return text; }
    QByteArray rest() const { return leftover; }

private:
    enum Step { Greeting, Auth, Connect, HttpHeader };
    QByteArray fail(Failure f, const QString &t);
    QByteArray connectRequest() const;
    QByteArray socksStep();
    QByteArray httpStep();
    QString proxyName() const;
    QString target() const;

    net::Proxy proxy;
    QString host;
    quint16 port;
    Step step = Greeting;
    State st = Talking;
    Failure why = NoFailure;
    QString text;
    QByteArray buffer;
    QByteArray leftover;
};
