#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

// Which proxy a connection goes through. One choice for the whole program
// (none, the environment, or one SOCKS5 or HTTP CONNECT proxy), read from
// the settings or, for one run of the front end, set by it.
namespace net {

struct Proxy {
    enum Kind {
        None,
        Socks5,     // names are resolved by the proxy (socks5h)
        Http,       // HTTP CONNECT
        Unsupported // a scheme we cannot speak (socks4, https proxies): connections fail and say so
    };
    Kind kind = None;
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    QString scheme; // as written, for Unsupported

    bool isSet() const { return kind != None; }
    // For libcurl: "socks5h://host:port" or "http://host:port", no credentials.
    QByteArray curlUrl() const;
    // For logs and errors: the password shown as ***.
    QString displayUrl() const;
    // "host:port" (IPv6 in brackets).
    QString address() const;
    bool operator==(const Proxy &o) const;
};

// Reads "socks5h://[user[:pass]@]host[:port]" ("socks5://" is taken as
// socks5h), "http://...", or "host[:port]" (HTTP, as curl takes it). Default
// ports: 1080 for SOCKS, 1080 for HTTP (curl's). An invalid text gives
// None with the reason in *error.
Proxy parseProxyUrl(const QString &text, QString *error = nullptr);

// Whether host is exempt under a no_proxy list as curl reads it: entries
// separated by commas or white space; "*" alone exempts every host; a name
// exempts itself and every name below it (a leading dot is ignored); an
// address exempts itself, an address with "/bits" its network. Case and a
// trailing dot of host do not matter; brackets around IPv6 are ignored.
bool noProxyMatches(const QString &list, const QString &host);

using EnvLookup = std::function<QByteArray(const char *name)>;
QByteArray systemEnvironment(const char *name);

// The proxy curl would use for scheme://host from these variables:
// <scheme>_proxy, then (not for http, which reads only the lower-case one)
// <SCHEME>_PROXY, then all_proxy and ALL_PROXY; none when no_proxy (or
// NO_PROXY) exempts the host. WHOIS, RWHOIS and the routing service ask for
// scheme "whois", which in practice means all_proxy.
Proxy proxyFromEnvironment(const QString &scheme, const QString &host, const EnvLookup &env = systemEnvironment);

struct ProxyChoice {
    enum Mode { NoProxy = 0, Environment = 1, Manual = 2 };
    Mode mode = Environment;
    Proxy manual;
};

// The settings' choice, unless the front end set one for this run.
ProxyChoice currentProxyChoice();
// For this process only (the command line's --proxy and --no-proxy).
void setProxyOverride(const ProxyChoice &choice);
// The proxy for one connection under the current choice.
Proxy proxyFor(const QString &scheme, const QString &host);
// Whether any connection may go through a proxy under the current choice
// (the environment: whether a proxy variable is set).
bool proxyInUse();

// The current choice for a log line ("socks5h://user:***@host:1080", or the
// environment's variables that name one); empty when connections go direct.
QString proxySummary();

// text with the password (as given and percent-encoded) replaced by ***.
QString scrubPassword(QString text, const Proxy &proxy);

// What a user does about a blocked network, or (viaProxy) a failing proxy.
QString proxyFixHint(bool viaProxy);

} // namespace net
