/*
 * Decides which proxy a connection uses, and renders it for libcurl and for display. The choice
 * comes from a process-wide override if one has been set, and otherwise from the stored settings.
 * Its mode is no proxy, a manual proxy, or the environment. In environment mode
 * `proxyFromEnvironment` applies no_proxy first, then looks up the scheme's variable, then
 * all_proxy, and parses the value with `parseProxyUrl`. A value that cannot be parsed becomes an
 * Unsupported proxy, so the connection fails and names it. `scrubPassword` keeps the password out
 * of error texts.
 */
#include "proxy.h"

#include <cstdlib>
#include <mutex>
#include <optional>

#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "core/hostport.h"
#include "core/settings.h"

namespace net {

namespace {

// The override is read and written only under this mutex. Once it has been set, it replaces the
// stored settings for every later `currentProxyChoice`.
std::mutex overrideMutex;
std::optional<ProxyChoice> overrideChoice;

// Normalises a host for comparison. For example, "[::1]" becomes "::1" and "Example.COM." becomes
// "example.com".
QString bareHost(QString host)
{
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    while (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

// An entry is "*", an address, an address with a prefix length, or a domain. A domain matches
// itself and its subdomains. For example, ".example.com" matches "example.com" and "a.example.com"
// but not "badexample.com".
bool entryMatches(QString entry, const QString &host, const QHostAddress &hostAddress)
{
    entry = entry.trimmed().toLower();
    if (entry.isEmpty())
        return false;
    if (entry == QLatin1String("*"))
        return true;
    // An address, or an address with a prefix length.
    const qsizetype slash = entry.indexOf(QLatin1Char('/'));
    const QString addressPart = bareHost(slash < 0 ? entry : entry.left(slash));
    const QHostAddress entryAddress(addressPart);
    if (!entryAddress.isNull()) {
        // An address entry never matches a host given by name.
        if (hostAddress.isNull())
            return false;
        if (slash < 0)
            return entryAddress.isEqual(hostAddress);
        bool ok = false;
        // A prefix that does not parse means no match, not a match on the whole address.
        const int bits = entry.mid(slash + 1).toInt(&ok);
        return ok && hostAddress.isInSubnet(entryAddress, bits);
    }
    while (entry.startsWith(QLatin1Char('.')))
        entry.remove(0, 1);
    while (entry.endsWith(QLatin1Char('.')))
        entry.chop(1);
    if (entry.isEmpty())
        return false;
    return host == entry || host.endsWith(QLatin1Char('.') + entry);
}

// Returns the first variable whose trimmed value is not empty, in the order given.
QByteArray firstSet(const EnvLookup &env, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        const QByteArray v = env(name).trimmed();
        if (!v.isEmpty())
            return v;
    }
    return QByteArray();
}

// The stored mode is an integer cast straight to the enum.
ProxyChoice storedChoice()
{
    ProxyChoice c;
    c.mode = ProxyChoice::Mode(Settings::value(Settings::Keys::proxyMode));
    // Every connection asks: the manual fields only when they count.
    if (c.mode != ProxyChoice::Manual)
        return c;
    c.manual.kind = Settings::value(Settings::Keys::proxyKind) == Settings::ProxyHttp ? Proxy::Http : Proxy::Socks5;
    c.manual.host = Settings::value(Settings::Keys::proxyHost).trimmed();
    c.manual.port = quint16(Settings::value(Settings::Keys::proxyPort));
    c.manual.user = Settings::value(Settings::Keys::proxyUser);
    c.manual.password = Settings::value(Settings::Keys::proxyPassword);
    // A manual proxy without a host gets kind None, which callers read as going direct.
    if (c.manual.host.isEmpty())
        c.manual.kind = Proxy::None;
    return c;
}

} // namespace

QString Proxy::address() const
{
    return HostPort::format(host, port);
}

// IPv6 addresses are bracketed, and names are converted to ACE form where that is possible. A
// SOCKS proxy is always given as socks5h, so the proxy resolves the server's name.
QByteArray Proxy::curlUrl() const
{
    const QByteArray hostPart = QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol
                                    ? '[' + host.toUtf8() + ']'
                                    : QUrl::toAce(host).isEmpty() ? host.toUtf8() : QUrl::toAce(host);
    const QByteArray scheme = kind == Socks5 ? "socks5h://" : "http://";
    return scheme + hostPart + ':' + QByteArray::number(port);
}

QString Proxy::displayUrl() const
{
    QString s = kind == Socks5 ? QStringLiteral("socks5h://")
                : kind == Http ? QStringLiteral("http://")
                               : scheme + QStringLiteral("://");
    if (!user.isEmpty() || !password.isEmpty()) {
        s += user;
        if (!password.isEmpty())
            s += QStringLiteral(":***");
        s += QLatin1Char('@');
    }
    return s + address();
}

bool Proxy::operator==(const Proxy &o) const
{
    return kind == o.kind && host == o.host && port == o.port && user == o.user && password == o.password
           && scheme == o.scheme;
}

// Text without a scheme is read as an http proxy. Every failure returns a default Proxy and fills
// `error` if one was given.
Proxy parseProxyUrl(const QString &text, QString *error)
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return Proxy();
    };
    QString t = text.trimmed();
    if (t.isEmpty())
        return fail(QStringLiteral("no proxy address"));
    if (!t.contains(QLatin1String("://")))
        t.prepend(QLatin1String("http://"));
    const QUrl url(t, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return fail(QStringLiteral("not a proxy address (scheme://host:port)"));
    Proxy p;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h"))
        p.kind = Proxy::Socks5;
    else if (scheme == QLatin1String("http"))
        p.kind = Proxy::Http;
    else
        p.kind = Proxy::Unsupported;
    p.scheme = scheme;
    p.host = url.host();
    // 1080 is the default port for every scheme, http included.
    const int port = url.port(1080);
    if (port <= 0 || port > 65535)
        return fail(QStringLiteral("bad proxy port"));
    p.port = quint16(port);
    p.user = url.userName(QUrl::FullyDecoded);
    p.password = url.password(QUrl::FullyDecoded);
    // The user name and password are limited to 255 bytes each in UTF-8, not 255 characters.
    if (p.user.toUtf8().size() > 255 || p.password.toUtf8().size() > 255)
        return fail(QStringLiteral("proxy user or password longer than 255 bytes"));
    return p;
}

// Entries are separated by commas or whitespace. "*" matches every host only when it is the sole
// entry; beside other entries it is skipped.
bool noProxyMatches(const QString &list, const QString &host)
{
    const QString h = bareHost(host);
    if (h.isEmpty())
        return false;
    const QHostAddress address(h);
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList entries = list.split(separators, Qt::SkipEmptyParts);
    if (entries.size() == 1 && entries.first().trimmed() == QLatin1String("*"))
        return true;
    for (const QString &entry : entries) {
        if (entry != QLatin1String("*") && entryMatches(entry, h, address))
            return true;
    }
    return false;
}

QByteArray systemEnvironment(const char *name)
{
    const char *v = std::getenv(name);
    return v ? QByteArray(v) : QByteArray();
}

Proxy proxyFromEnvironment(const QString &scheme, const QString &host, const EnvLookup &env)
{
    const QByteArray noProxy = firstSet(env, {"no_proxy", "NO_PROXY"});
    // no_proxy is checked before any proxy variable, so a listed host always goes direct.
    if (!noProxy.isEmpty() && noProxyMatches(QString::fromUtf8(noProxy), host))
        return Proxy();
    const QByteArray lower = scheme.toLower().toLatin1() + "_proxy";
    const QByteArray upper = scheme.toUpper().toLatin1() + "_PROXY";
    QByteArray value = env(lower.constData()).trimmed();
    // Only the lower-case http_proxy: a CGI program gets HTTP_PROXY from a
    // request's "Proxy:" header.
    if (value.isEmpty() && scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)
        value = env(upper.constData()).trimmed();
    // all_proxy is used only when the scheme's own variable is unset.
    if (value.isEmpty())
        value = firstSet(env, {"all_proxy", "ALL_PROXY"});
    if (value.isEmpty())
        return Proxy();
    QString why;
    Proxy p = parseProxyUrl(QString::fromUtf8(value), &why);
    // A value that cannot be parsed is kept as an Unsupported proxy. At most 200 bytes of it are
    // shown as its host.
    if (p.kind == Proxy::None) {
        // A variable we cannot read is not silently ignored: the connection fails and names it.
        p.kind = Proxy::Unsupported;
        p.scheme = QStringLiteral("unreadable");
        p.host = QString::fromUtf8(value.left(200));
    }
    return p;
}

// The override takes precedence over the stored settings whenever one has been set.
ProxyChoice currentProxyChoice()
{
    {
        std::lock_guard<std::mutex> lock(overrideMutex);
        if (overrideChoice)
            return *overrideChoice;
    }
    return storedChoice();
}

void setProxyOverride(const ProxyChoice &choice)
{
    std::lock_guard<std::mutex> lock(overrideMutex);
    overrideChoice = choice;
}

Proxy proxyFor(const QString &scheme, const QString &host)
{
    const ProxyChoice c = currentProxyChoice();
    switch (c.mode) {
    case ProxyChoice::NoProxy:
        return Proxy();
    case ProxyChoice::Environment:
        return proxyFromEnvironment(scheme, host);
    case ProxyChoice::Manual:
        return c.manual;
    }
    return Proxy();
}

// In environment mode this only checks whether one of the listed variables is set. It ignores
// no_proxy and does not parse the values.
bool proxyInUse()
{
    const ProxyChoice c = currentProxyChoice();
    switch (c.mode) {
    case ProxyChoice::NoProxy:
        return false;
    case ProxyChoice::Manual:
        return c.manual.isSet();
    case ProxyChoice::Environment:
        return !firstSet(systemEnvironment,
                         {"all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy", "whois_proxy",
                          "WHOIS_PROXY"})
                    .isEmpty();
    }
    return false;
}

// In environment mode every set variable is listed with its name, and an unreadable value is
// marked as such. The no_proxy value is added, cut to 200 bytes, only when some proxy variable is
// set.
QString proxySummary()
{
    const ProxyChoice c = currentProxyChoice();
    if (c.mode == ProxyChoice::Manual)
        return c.manual.isSet() ? c.manual.displayUrl() : QString();
    if (c.mode == ProxyChoice::NoProxy)
        return QString();
    QStringList named;
    for (const char *name : {"all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY", "http_proxy", "whois_proxy",
                             "WHOIS_PROXY"}) {
        const QByteArray v = systemEnvironment(name).trimmed();
        if (v.isEmpty())
            continue;
        const Proxy p = parseProxyUrl(QString::fromUtf8(v));
        named << QStringLiteral("%1 (%2)").arg(p.isSet() ? p.displayUrl() : QStringLiteral("unreadable"),
                                               QString::fromLatin1(name));
    }
    if (named.isEmpty())
        return QString();
    const QByteArray noProxy = firstSet(systemEnvironment, {"no_proxy", "NO_PROXY"});
    if (!noProxy.isEmpty())
        named << QStringLiteral("not for %1 (no_proxy)").arg(QString::fromUtf8(noProxy.left(200)));
    return named.join(QStringLiteral(", "));
}

// Both the raw and the percent-encoded forms of the password are masked. For example, "p@ss" is
// also caught as "p%40ss", compared case-insensitively.
QString scrubPassword(QString text, const Proxy &proxy)
{
    if (proxy.password.isEmpty())
        return text;
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(proxy.password));
    text.replace(proxy.password, QStringLiteral("***"));
    if (encoded != proxy.password)
        text.replace(encoded, QStringLiteral("***"), Qt::CaseInsensitive);
    return text;
}

// Returns advice to go with a connection failure: check the proxy when one was used, or set one
// when none was.
QString proxyFixHint(bool viaProxy)
{
    return viaProxy ? QStringLiteral("check the proxy in Preferences \u2192 Network, or tallowmere-whois --proxy or "
                                     "--no-proxy")
                    : QStringLiteral("if this network blocks the port, set a proxy in Preferences \u2192 Network, or "
                                     "use tallowmere-whois --proxy");
}

} // namespace net
