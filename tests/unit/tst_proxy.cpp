#include <QtTest>

#include <QMap>

#include "net/proxy.h"
#include "net/proxytunnel.h"
#include "core/settings.h"
#include "support/testsettings.h"

Q_DECLARE_METATYPE(net::Proxy)

// Which proxy a connection takes (the address forms, the environment as
// curl reads it, no_proxy) and the SOCKS5 and HTTP CONNECT talk, byte by byte.
class TestProxy : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { useTestSettings(); }

    void parseUrl_data();
    void parseUrl();
    void passwordNeverShown();
    void environment_data();
    void environment();
    void tunnel_data();
    void tunnel();
    void tunnelInPieces_data();
    void tunnelInPieces();
    void overrideBeatsSettings();
};

namespace {

net::Proxy proxy(net::Proxy::Kind kind, const QString &user = QString(), const QString &password = QString())
{
    net::Proxy p;
    p.kind = kind;
    p.host = QStringLiteral("127.0.0.1");
    p.port = 1080;
    p.user = user;
    p.password = password;
    return p;
}

QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray b;
    for (int v : list)
        b += char(v);
    return b;
}

} // namespace

void TestProxy::parseUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");

    const int none = net::Proxy::None, socks = net::Proxy::Socks5, http = net::Proxy::Http,
              unsupported = net::Proxy::Unsupported;
    QTest::newRow("socks5h") << "socks5h://127.0.0.1:1080" << socks << "127.0.0.1" << 1080 << "" << "";
    QTest::newRow("socks5 is taken as socks5h") << "socks5://proxy.test:9050" << socks << "proxy.test" << 9050 << ""
                                                << "";
    QTest::newRow("scheme in capitals") << "SOCKS5H://proxy.test:9050" << socks << "proxy.test" << 9050 << "" << "";
    QTest::newRow("user and password") << "socks5h://ann:s3cret@proxy.test:1080" << socks << "proxy.test" << 1080
                                       << "ann" << "s3cret";
    QTest::newRow("user alone") << "http://ann@proxy.test:3128" << http << "proxy.test" << 3128 << "ann" << "";
    QTest::newRow("encoded user and password") << "http://a%40b:p%3Aw%40rd@proxy.test:3128" << http << "proxy.test"
                                               << 3128 << "a@b" << "p:w@rd";
    QTest::newRow("http") << "http://proxy.test:3128" << http << "proxy.test" << 3128 << "" << "";
    QTest::newRow("no scheme: HTTP, as curl") << "proxy.test:8080" << http << "proxy.test" << 8080 << "" << "";
    QTest::newRow("no port: 1080, as curl") << "http://proxy.test" << http << "proxy.test" << 1080 << "" << "";
    QTest::newRow("IPv6 in brackets") << "socks5h://[::1]:1080" << socks << "::1" << 1080 << "" << "";
    QTest::newRow("trailing slash") << "http://proxy.test:3128/" << http << "proxy.test" << 3128 << "" << "";
    QTest::newRow("socks4: read, but not one we speak") << "socks4://proxy.test:1080" << unsupported << "proxy.test"
                                                        << 1080 << "" << "";
    QTest::newRow("https proxy: not one we speak") << "https://proxy.test:443" << unsupported << "proxy.test" << 443
                                                   << "" << "";
    QTest::newRow("empty") << "" << none << "" << 0 << "" << "";
    QTest::newRow("port out of range") << "http://proxy.test:65536" << none << "" << 0 << "" << "";
    QTest::newRow("no host") << "socks5h://:1080" << none << "" << 0 << "" << "";
    QTest::newRow("password over 255 bytes") << "socks5h://u:" + QString(256, 'x') + "@proxy.test:1" << none << ""
                                             << 0 << "" << "";
}

void TestProxy::parseUrl()
{
    QFETCH(QString, text);
    QFETCH(int, kind);
    QString why;
    const net::Proxy p = net::parseProxyUrl(text, &why);
    QCOMPARE(int(p.kind), kind);
    if (kind == net::Proxy::None) {
        QVERIFY(!why.isEmpty());
        return;
    }
    QTEST(p.host, "host");
    QTEST(int(p.port), "port");
    QTEST(p.user, "user");
    QTEST(p.password, "password");
}

void TestProxy::passwordNeverShown()
{
    const net::Proxy p = net::parseProxyUrl(QStringLiteral("socks5h://ann:p%40ss@proxy.test:1080"));
    QCOMPARE(p.password, QStringLiteral("p@ss"));
    QCOMPARE(p.displayUrl(), QStringLiteral("socks5h://ann:***@proxy.test:1080"));
    QCOMPARE(QString::fromLatin1(p.curlUrl()), QStringLiteral("socks5h://proxy.test:1080"));
    // As given and as percent-encoded (libcurl's messages carry URLs).
    QCOMPARE(net::scrubPassword(QStringLiteral("failed for ann:p@ss and ann:p%40ss"), p),
             QStringLiteral("failed for ann:*** and ann:***"));
}

void TestProxy::environment_data()
{
    QTest::addColumn<QStringList>("variables");
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("expected"); // displayUrl; empty: direct; "unsupported"

    const QString s = QStringLiteral("socks5h://127.0.0.1:1080");
    const QString h = QStringLiteral("http://127.0.0.1:3128");
    QTest::newRow("nothing set") << QStringList{} << "https" << "rdap.test" << "";
    QTest::newRow("all_proxy for WHOIS") << QStringList{"all_proxy=" + s} << "whois" << "whois.test" << s;
    QTest::newRow("ALL_PROXY for HTTPS") << QStringList{"ALL_PROXY=" + s} << "https" << "rdap.test" << s;
    QTest::newRow("all_proxy before ALL_PROXY") << QStringList{"all_proxy=" + s, "ALL_PROXY=" + h} << "whois"
                                                << "whois.test" << s;
    QTest::newRow("https_proxy before all_proxy") << QStringList{"https_proxy=" + h, "all_proxy=" + s} << "https"
                                                  << "rdap.test" << h;
    QTest::newRow("HTTPS_PROXY is read") << QStringList{"HTTPS_PROXY=" + h} << "https" << "rdap.test" << h;
    QTest::newRow("https_proxy is not for http") << QStringList{"https_proxy=" + h} << "http" << "gw.test" << "";
    QTest::newRow("http_proxy for http") << QStringList{"http_proxy=" + h} << "http" << "gw.test" << h;
    QTest::newRow("HTTP_PROXY is not read (CGI)") << QStringList{"HTTP_PROXY=" + h} << "http" << "gw.test" << "";
    QTest::newRow("http_proxy is not for WHOIS") << QStringList{"http_proxy=" + h} << "whois" << "whois.test" << "";
    QTest::newRow("no_proxy *") << QStringList{"all_proxy=" + s, "no_proxy=*"} << "whois" << "whois.test" << "";
    QTest::newRow("no_proxy domain: the domain") << QStringList{"all_proxy=" + s, "no_proxy=example.test"} << "whois"
                                                 << "example.test" << "";
    QTest::newRow("no_proxy domain: below it") << QStringList{"all_proxy=" + s, "no_proxy=example.test"} << "whois"
                                               << "whois.example.test" << "";
    QTest::newRow("no_proxy domain: not a mere suffix")
        << QStringList{"all_proxy=" + s, "no_proxy=example.test"} << "whois" << "badexample.test" << s;
    QTest::newRow("no_proxy leading dot") << QStringList{"all_proxy=" + s, "no_proxy=.example.test"} << "whois"
                                          << "example.test" << "";
    QTest::newRow("no_proxy case and trailing dot") << QStringList{"all_proxy=" + s, "no_proxy=Example.TEST"}
                                                    << "whois" << "WHOIS.example.test." << "";
    QTest::newRow("no_proxy list with spaces") << QStringList{"all_proxy=" + s, "no_proxy=a.test, b.test"} << "https"
                                               << "x.b.test" << "";
    QTest::newRow("NO_PROXY is read") << QStringList{"all_proxy=" + s, "NO_PROXY=b.test"} << "https" << "b.test"
                                      << "";
    QTest::newRow("no_proxy address") << QStringList{"all_proxy=" + s, "no_proxy=127.0.0.1"} << "whois"
                                      << "127.0.0.1" << "";
    QTest::newRow("no_proxy address, another one") << QStringList{"all_proxy=" + s, "no_proxy=127.0.0.1"} << "whois"
                                                   << "127.0.0.2" << s;
    QTest::newRow("no_proxy network") << QStringList{"all_proxy=" + s, "no_proxy=10.0.0.0/8"} << "whois"
                                      << "10.20.30.40" << "";
    QTest::newRow("no_proxy network, outside") << QStringList{"all_proxy=" + s, "no_proxy=10.0.0.0/8"} << "whois"
                                               << "11.0.0.1" << s;
    QTest::newRow("no_proxy IPv6 in brackets") << QStringList{"all_proxy=" + s, "no_proxy=[::1]"} << "https"
                                               << "::1" << "";
    QTest::newRow("no_proxy name is not an address") << QStringList{"all_proxy=" + s, "no_proxy=localhost"}
                                                     << "whois" << "127.0.0.1" << s;
    QTest::newRow("* inside a list is no wildcard") << QStringList{"all_proxy=" + s, "no_proxy=a.test,*"} << "whois"
                                                    << "b.test" << s;
    QTest::newRow("unreadable value: not ignored") << QStringList{"all_proxy=socks5h://:x"} << "whois" << "w.test"
                                                   << "unsupported";
}

void TestProxy::environment()
{
    QFETCH(QStringList, variables);
    QFETCH(QString, scheme);
    QFETCH(QString, host);
    QFETCH(QString, expected);
    QMap<QByteArray, QByteArray> env;
    for (const QString &v : variables)
        env.insert(v.section('=', 0, 0).toLatin1(), v.section('=', 1).toUtf8());
    const net::Proxy p = net::proxyFromEnvironment(scheme, host, [&](const char *name) { return env.value(name); });
    QCOMPARE(p.kind == net::Proxy::Unsupported ? QStringLiteral("unsupported")
             : p.isSet()                        ? p.displayUrl()
                                                : QString(),
             expected);
}

void TestProxy::tunnel_data()
{
    QTest::addColumn<net::Proxy>("proxy");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    // What the proxy sends, in turn, and what the tunnel must send before
    // and after each (the first entry of "sent" is start()).
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("errorHas");

    const QByteArray greetNone = bytes({5, 1, 0});
    const QByteArray greetUser = bytes({5, 2, 0, 2});
    const QByteArray connectName = bytes({5, 1, 0, 3, 10}) + "whois.test" + bytes({0, 43});
    const QByteArray okReply = bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x04, 0x38});
    const int open = ProxyTunnel::Open, failed = ProxyTunnel::Failed;
    const net::Proxy socks = proxy(net::Proxy::Socks5);
    const net::Proxy socksUser = proxy(net::Proxy::Socks5, "ann", "s3cret");
    const net::Proxy http = proxy(net::Proxy::Http);
    const net::Proxy httpUser = proxy(net::Proxy::Http, "ann", "s3cret");

    QTest::newRow("SOCKS5, no authentication: the name goes to the proxy")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), okReply}
        << QList<QByteArray>{greetNone, connectName, {}} << open << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("SOCKS5, IPv4 target")
        << socks << "127.0.0.2" << 4343 << QList<QByteArray>{bytes({5, 0}), okReply}
        << QList<QByteArray>{greetNone, bytes({5, 1, 0, 1, 127, 0, 0, 2, 0x10, 0xf7}), {}} << open
        << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("SOCKS5, IPv6 target")
        << socks << "::1" << 43 << QList<QByteArray>{bytes({5, 0}), okReply}
        << QList<QByteArray>{greetNone, bytes({5, 1, 0, 4}) + QByteArray(15, '\0') + bytes({1, 0, 43}), {}} << open
        << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("SOCKS5, reply with a name as bound address")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), bytes({5, 0, 0, 3, 2}) + "px" + bytes({0, 1})}
        << QList<QByteArray>{greetNone, connectName, {}} << open << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("SOCKS5, user and password accepted")
        << socksUser << "whois.test" << 43 << QList<QByteArray>{bytes({5, 2}), bytes({1, 0}), okReply}
        << QList<QByteArray>{greetUser, bytes({1, 3}) + "ann" + bytes({6}) + "s3cret", connectName, {}} << open
        << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("SOCKS5, user and password rejected")
        << socksUser << "whois.test" << 43 << QList<QByteArray>{bytes({5, 2}), bytes({1, 1})}
        << QList<QByteArray>{greetUser, bytes({1, 3}) + "ann" + bytes({6}) + "s3cret", {}} << failed
        << int(ProxyTunnel::AuthFailed) << "rejected the user name and password";
    QTest::newRow("SOCKS5 wants a password none was set for")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0xff})} << QList<QByteArray>{greetNone, {}}
        << failed << int(ProxyTunnel::AuthRequired) << "requires authentication";
    QTest::newRow("SOCKS5, no method fits the user")
        << socksUser << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0xff})} << QList<QByteArray>{greetUser, {}}
        << failed << int(ProxyTunnel::AuthFailed) << "none of the offered";
    QTest::newRow("SOCKS5, the server refused")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}
        << QList<QByteArray>{greetNone, connectName, {}} << failed << int(ProxyTunnel::TargetRefused)
        << "could not connect to whois.test:43: connection refused";
    QTest::newRow("SOCKS5, not allowed by the rules")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), bytes({5, 2, 0, 1, 0, 0, 0, 0, 0, 0})}
        << QList<QByteArray>{greetNone, connectName, {}} << failed << int(ProxyTunnel::Refused)
        << "not allowed by its rules";
    QTest::newRow("SOCKS5, host unreachable")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), bytes({5, 4, 0, 1, 0, 0, 0, 0, 0, 0})}
        << QList<QByteArray>{greetNone, connectName, {}} << failed << int(ProxyTunnel::Unreachable)
        << "host unreachable";
    QTest::newRow("an HTTP server where SOCKS5 was expected")
        << socks << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 400 Bad Request\r\n\r\n"}
        << QList<QByteArray>{greetNone, {}} << failed << int(ProxyTunnel::Protocol) << "does not speak SOCKS5";
    QTest::newRow("SOCKS5, bad address type in the reply")
        << socks << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}), bytes({5, 0, 0, 9, 0, 0})}
        << QList<QByteArray>{greetNone, connectName, {}} << failed << int(ProxyTunnel::Protocol) << "malformed";
    QTest::newRow("SOCKS5, name over 255 bytes")
        << socks << QString(251, 'a') + ".test" << 43 << QList<QByteArray>{} << QList<QByteArray>{{}} << failed
        << int(ProxyTunnel::Protocol) << "too long";

    const QByteArray connect = "CONNECT whois.test:43 HTTP/1.1\r\nHost: whois.test:43\r\n\r\n";
    const QByteArray connectAuth = "CONNECT whois.test:43 HTTP/1.1\r\nHost: whois.test:43\r\nProxy-Authorization: Basic "
                                   + QByteArray("ann:s3cret").toBase64() + "\r\n\r\n";
    QTest::newRow("HTTP CONNECT") << http << "whois.test" << 43
                                  << QList<QByteArray>{"HTTP/1.1 200 Connection established\r\n\r\n"}
                                  << QList<QByteArray>{connect, {}} << open << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("HTTP CONNECT, IPv6 target in brackets")
        << http << "::1" << 43 << QList<QByteArray>{"HTTP/1.0 200 OK\r\nVia: x\r\n\r\n"}
        << QList<QByteArray>{"CONNECT [::1]:43 HTTP/1.1\r\nHost: [::1]:43\r\n\r\n", {}} << open
        << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("HTTP CONNECT with Basic authentication")
        << httpUser << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 200 OK\r\n\r\n"}
        << QList<QByteArray>{connectAuth, {}} << open << int(ProxyTunnel::NoFailure) << "";
    QTest::newRow("HTTP 407 without credentials")
        << http << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::AuthRequired) << "requires authentication";
    QTest::newRow("HTTP 407 with credentials")
        << httpUser << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"}
        << QList<QByteArray>{connectAuth, {}} << failed << int(ProxyTunnel::AuthFailed) << "rejected";
    QTest::newRow("HTTP 401 to CONNECT: the proxy's authentication too")
        << httpUser << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 401 Unauthorized\r\n\r\n"}
        << QList<QByteArray>{connectAuth, {}} << failed << int(ProxyTunnel::AuthFailed) << "rejected";
    QTest::newRow("HTTP 403: the proxy's rules")
        << http << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 403 Forbidden\r\n\r\n"}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::Refused) << "403 Forbidden";
    QTest::newRow("HTTP 502: the server could not be reached")
        << http << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 502 Bad Gateway\r\n\r\n"}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::Unreachable) << "502";
    QTest::newRow("HTTP reason with control characters: dropped")
        << http << "whois.test" << 43 << QList<QByteArray>{"HTTP/1.1 403 No\x1b[31m\r\n\r\n"}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::Refused) << "403 No[31m";
    QTest::newRow("not HTTP where a proxy was expected")
        << http << "whois.test" << 43 << QList<QByteArray>{bytes({5, 0}) + "\r\n\r\n"}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::Protocol) << "did not answer as an HTTP proxy";
    QTest::newRow("HTTP answer header without end: bounded")
        << http << "whois.test" << 43
        << QList<QByteArray>{"HTTP/1.1 200 OK\r\n" + QByteArray(ProxyTunnel::MaxHttpHeaderBytes, 'x')}
        << QList<QByteArray>{connect, {}} << failed << int(ProxyTunnel::Protocol) << "longer than 16 KiB";
}

void TestProxy::tunnel()
{
    QFETCH(net::Proxy, proxy);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(int, state);
    QFETCH(int, failure);
    QFETCH(QString, errorHas);

    ProxyTunnel t(proxy, host, quint16(port));
    QCOMPARE(t.start().toHex(' '), sent.value(0).toHex(' '));
    for (int i = 0; i < replies.size(); ++i) {
        QCOMPARE(int(t.state()), int(ProxyTunnel::Talking));
        QCOMPARE(t.feed(replies[i]).toHex(' '), sent.value(i + 1).toHex(' '));
    }
    QCOMPARE(int(t.state()), state);
    QCOMPARE(int(t.failure()), failure);
    QVERIFY2(t.errorText().contains(errorHas), qPrintable(t.errorText()));
    QVERIFY(!t.errorText().contains(QLatin1String("s3cret")));
}

void TestProxy::tunnelInPieces_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("stream"); // the proxy's bytes, then the server's
    QTest::newRow("SOCKS5") << int(net::Proxy::Socks5)
                            << bytes({5, 0, 5, 0, 0, 1, 127, 0, 0, 1, 0, 43}) + "domain: a.test\r\n";
    QTest::newRow("HTTP CONNECT") << int(net::Proxy::Http) << QByteArray("HTTP/1.1 200 OK\r\n\r\ndomain: a.test\r\n");
}

// A proxy's answer that comes a byte at a time, with the server's first
// bytes right behind it: nothing read too early, nothing lost.
void TestProxy::tunnelInPieces()
{
    QFETCH(int, kind);
    QFETCH(QByteArray, stream);
    ProxyTunnel t(proxy(net::Proxy::Kind(kind)), QStringLiteral("127.0.0.1"), 43);
    t.start();
    const qsizetype serverStart = stream.indexOf("domain:");
    for (qsizetype i = 0; i < serverStart; ++i) {
        QCOMPARE(int(t.state()), int(ProxyTunnel::Talking));
        t.feed(stream.mid(i, 1));
    }
    QCOMPARE(int(t.state()), int(ProxyTunnel::Open));
    QCOMPARE(t.rest(), QByteArray());
    t.feed(stream.mid(serverStart));
    QCOMPARE(t.rest(), QByteArray("domain: a.test\r\n"));

    // All at once: the server's bytes are kept as well.
    ProxyTunnel whole(proxy(net::Proxy::Kind(kind)), QStringLiteral("127.0.0.1"), 43);
    whole.start();
    QByteArray reply = whole.feed(stream.left(kind == net::Proxy::Socks5 ? 2 : 0));
    if (kind == net::Proxy::Socks5)
        whole.feed(stream.mid(2));
    else
        whole.feed(stream);
    QCOMPARE(int(whole.state()), int(ProxyTunnel::Open));
    QCOMPARE(whole.rest(), QByteArray("domain: a.test\r\n"));
}

// The front end's --proxy/--no-proxy beat the settings for its run; the
// settings' manual proxy applies to every host, the environment is not read.
void TestProxy::overrideBeatsSettings()
{
    qputenv("all_proxy", "socks5h://127.0.0.9:9");
    Settings::setValue(Settings::Keys::proxyMode, Settings::ProxyManual);
    Settings::setValue(Settings::Keys::proxyKind, Settings::ProxyHttp);
    Settings::setValue(Settings::Keys::proxyHost, QStringLiteral("127.0.0.3"));
    Settings::setValue(Settings::Keys::proxyPort, 3128);
    Settings::setValue(Settings::Keys::proxyUser, QStringLiteral("ann"));
    Settings::setValue(Settings::Keys::proxyPassword, QStringLiteral("s3cret"));
    net::Proxy p = net::proxyFor(QStringLiteral("whois"), QStringLiteral("whois.test"));
    QCOMPARE(p.displayUrl(), QStringLiteral("http://ann:***@127.0.0.3:3128"));
    QCOMPARE(p.password, QStringLiteral("s3cret"));
    QCOMPARE(net::proxySummary(), QStringLiteral("http://ann:***@127.0.0.3:3128"));
    // A stored password keeps the settings file to its owner.
    QFileInfo file(Settings::fileName());
    QCOMPARE(int(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                       | QFileDevice::WriteOther)),
             0);

    Settings::setValue(Settings::Keys::proxyMode, Settings::ProxyEnvironment);
    QCOMPARE(net::proxyFor(QStringLiteral("whois"), QStringLiteral("whois.test")).displayUrl(),
             QStringLiteral("socks5h://127.0.0.9:9"));
    QVERIFY(net::proxySummary().contains(QLatin1String("socks5h://127.0.0.9:9 (all_proxy)")));

    net::setProxyOverride(net::ProxyChoice{net::ProxyChoice::NoProxy, net::Proxy()});
    QVERIFY(!net::proxyFor(QStringLiteral("whois"), QStringLiteral("whois.test")).isSet());
    QVERIFY(!net::proxyInUse());
    QCOMPARE(net::proxySummary(), QString());
    qunsetenv("all_proxy");
}

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
