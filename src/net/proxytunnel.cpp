#include "proxytunnel.h"

#include <QHostAddress>
#include <QUrl>

#include "core/hostport.h"

namespace {

QString socksReplyText(int code)
{
    switch (code) {
    case 1:
        return QStringLiteral("general failure");
    case 2:
        return QStringLiteral("not allowed by its rules");
    case 3:
        return QStringLiteral("network unreachable");
    case 4:
        return QStringLiteral("host unreachable");
    case 5:
        return QStringLiteral("connection refused");
    case 6:
        return QStringLiteral("TTL expired");
    case 7:
        return QStringLiteral("command not supported");
    case 8:
        return QStringLiteral("address type not supported");
    default:
        return QStringLiteral("reply code %1").arg(code);
    }
}

} // namespace

ProxyTunnel::ProxyTunnel(const net::Proxy &proxy, const QString &host, quint16 port)
    : proxy(proxy)
    , host(host)
    , port(port)
{
}

QString ProxyTunnel::proxyName() const
{
    return QStringLiteral("%1 proxy %2").arg(proxy.kind == net::Proxy::Socks5 ? QStringLiteral("SOCKS5")
                                                                               : QStringLiteral("HTTP"),
                                             proxy.address());
}

QString ProxyTunnel::target() const
{
    return HostPort::format(host, port);
}

QByteArray ProxyTunnel::fail(Failure f, const QString &t)
{
    st = Failed;
    why = f;
    text = net::scrubPassword(t, proxy);
    return QByteArray();
}

QByteArray ProxyTunnel::start()
{
    if (proxy.kind == net::Proxy::Http) {
        step = HttpHeader;
        QByteArray req = "CONNECT " + target().toUtf8() + " HTTP/1.1\r\nHost: " + target().toUtf8() + "\r\n";
        if (!proxy.user.isEmpty() || !proxy.password.isEmpty())
            req += "Proxy-Authorization: Basic " + (proxy.user + QLatin1Char(':') + proxy.password).toUtf8().toBase64()
                   + "\r\n";
        return req + "\r\n";
    }
    step = Greeting;
    if (QHostAddress(host).isNull() && (QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host)).size() > 255)
        return fail(Protocol, QStringLiteral("The name %1 is too long for a SOCKS5 proxy").arg(host.left(64)));
    // Methods offered: none, and user/password when we have a user.
    if (!proxy.user.isEmpty())
        return QByteArray("\x05\x02\x00\x02", 4);
    return QByteArray("\x05\x01\x00", 3);
}

QByteArray ProxyTunnel::connectRequest() const
{
    QByteArray req("\x05\x01\x00", 3);
    const QHostAddress address(host);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        req += '\x01';
        const quint32 v4 = address.toIPv4Address();
        req += char(v4 >> 24);
        req += char(v4 >> 16);
        req += char(v4 >> 8);
        req += char(v4);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        req += '\x04';
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        req += QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    } else {
        // The name goes to the proxy, which resolves it: no look-up here.
        QByteArray name = QUrl::toAce(host);
        if (name.isEmpty())
            name = host.toUtf8();
        req += '\x03';
        req += char(quint8(name.size()));
        req += name;
    }
    req += char(port >> 8);
    req += char(port & 0xff);
    return req;
}

QByteArray ProxyTunnel::feed(const QByteArray &bytes)
{
    if (st != Talking) {
        leftover += bytes;
        return QByteArray();
    }
    buffer += bytes;
    return proxy.kind == net::Proxy::Http ? httpStep() : socksStep();
}

QByteArray ProxyTunnel::socksStep()
{
    for (;;) {
        switch (step) {
        case Greeting: {
            if (buffer.size() < 2)
                return QByteArray();
            const quint8 version = quint8(buffer[0]);
            const quint8 method = quint8(buffer[1]);
            buffer.remove(0, 2);
            if (version != 5)
                return fail(Protocol, QStringLiteral("%1 does not speak SOCKS5").arg(proxyName()));
            if (method == 0x00) {
                step = Connect;
                return connectRequest();
            }
            if (method == 0x02 && !proxy.user.isEmpty()) {
                step = Auth;
                const QByteArray user = proxy.user.toUtf8();
                const QByteArray pass = proxy.password.toUtf8();
                return QByteArray(1, '\x01') + char(quint8(user.size())) + user + char(quint8(pass.size())) + pass;
            }
            return fail(proxy.user.isEmpty() ? AuthRequired : AuthFailed,
                        proxy.user.isEmpty()
                            ? QStringLiteral("%1 requires authentication (no user and password are set)").arg(proxyName())
                            : QStringLiteral("%1 accepts none of the offered authentication methods").arg(proxyName()));
        }
        case Auth: {
            if (buffer.size() < 2)
                return QByteArray();
            const quint8 status = quint8(buffer[1]);
            buffer.remove(0, 2);
            if (status != 0)
                return fail(AuthFailed,
                            QStringLiteral("%1 rejected the user name and password").arg(proxyName()));
            step = Connect;
            return connectRequest();
        }
        case Connect: {
            if (buffer.size() < 5)
                return QByteArray();
            if (quint8(buffer[0]) != 5)
                return fail(Protocol, QStringLiteral("%1 gave a malformed answer").arg(proxyName()));
            const int reply = quint8(buffer[1]);
            if (reply != 0) {
                const Failure f = reply == 5                          ? TargetRefused
                                  : (reply == 3 || reply == 4 || reply == 6) ? Unreachable
                                                                            : Refused;
                return fail(f, QStringLiteral("%1 could not connect to %2: %3")
                                   .arg(proxyName(), target(), socksReplyText(reply)));
            }
            int length = 0;
            switch (quint8(buffer[3])) {
            case 1:
                length = 4 + 4 + 2;
                break;
            case 4:
                length = 4 + 16 + 2;
                break;
            case 3:
                length = 4 + 1 + quint8(buffer[4]) + 2;
                break;
            default:
                return fail(Protocol, QStringLiteral("%1 gave a malformed answer").arg(proxyName()));
            }
            if (buffer.size() < length)
                return QByteArray();
            leftover = buffer.mid(length);
            buffer.clear();
            st = Open;
            return QByteArray();
        }
        case HttpHeader:
            return QByteArray();
        }
    }
}

QByteArray ProxyTunnel::httpStep()
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > MaxHttpHeaderBytes)
            return fail(Protocol, QStringLiteral("%1 sent an answer header longer than %2 KiB")
                                      .arg(proxyName())
                                      .arg(MaxHttpHeaderBytes / 1024));
        return QByteArray();
    }
    const QByteArray head = buffer.left(end);
    leftover = buffer.mid(end + 4);
    buffer.clear();
    const QByteArray statusLine = head.left(head.indexOf("\r\n") < 0 ? head.size() : head.indexOf("\r\n"));
    const QList<QByteArray> parts = statusLine.split(' ');
    bool ok = false;
    const int status = parts.size() >= 2 && parts[0].startsWith("HTTP/") ? parts[1].toInt(&ok) : 0;
    if (!ok)
        return fail(Protocol, QStringLiteral("%1 did not answer as an HTTP proxy").arg(proxyName()));
    if (status >= 200 && status < 300) {
        st = Open;
        return QByteArray();
    }
    // Only printable ASCII of the reason phrase, and not much of it.
    QString reason;
    for (char c : statusLine.mid(parts[0].size() + parts[1].size() + 2).left(80))
        if (c >= 0x20 && c < 0x7f)
            reason += QLatin1Char(c);
    const QString said = QStringLiteral("%1 %2").arg(status).arg(reason.trimmed()).trimmed();
    // The answer to CONNECT is the proxy's own: some proxies say 401 where
    // 407 is meant.
    if (status == 407 || status == 401)
        return fail(proxy.user.isEmpty() ? AuthRequired : AuthFailed,
                    proxy.user.isEmpty()
                        ? QStringLiteral("%1 requires authentication (no user and password are set): %2")
                              .arg(proxyName(), said)
                        : QStringLiteral("%1 rejected the user name and password: %2").arg(proxyName(), said));
    const Failure f = (status == 502 || status == 503 || status == 504) ? Unreachable : Refused;
    return fail(f, QStringLiteral("%1 refused to connect to %2: %3").arg(proxyName(), target(), said));
}
