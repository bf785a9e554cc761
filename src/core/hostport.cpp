/*
 * Reads and writes server texts of the forms "host", "host:port", "[v6]", "[v6]:port" and a bare
 * IPv6 address. split does the syntax alone, and read uses it before checking the host, the
 * brackets and the port. isIpv6Address is shared by read and by callers that hold a host. format
 * and formatHost put brackets back around any host that has a colon, so read accepts what they
 * write.
 */
#include "hostport.h"

#include <arpa/inet.h>

namespace {

bool hasSpaceOrControl(const QString &text)
{
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

}

bool HostPort::isIpv6Address(const QString &text)
{
    // A zone follows the first '%' and must be non-empty with no blanks or controls:
    // "fe80::1%eth0" passes, but "fe80::1%" does not.
    const qsizetype percent = text.indexOf(QLatin1Char('%'));
    const QString address = percent < 0 ? text : text.left(percent);
    if (percent >= 0 && (percent == text.size() - 1 || hasSpaceOrControl(text.mid(percent + 1))))
        return false;
    // 45 characters is the longest textual IPv6 address, which is one with an embedded IPv4 tail.
    if (address.isEmpty() || address.size() > 45 || !address.contains(QLatin1Char(':')))
        return false;
    // Only what an address is written with reaches inet_pton, which reads
    // bytes.
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        const bool hex = (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
        if (!hex && u != u':' && u != u'.')
            return false;
    }
    unsigned char out[16];
    // The character check above makes toLatin1 exact, so inet_pton sees the text as typed.
    return inet_pton(AF_INET6, address.toLatin1().constData(), out) == 1;
}

bool HostPort::split(const QString &text, QString *host, QString *portText, bool *hasPort)
{
    const QString t = text.trimmed();
    QString h;
    QString p;
    bool colon = false;
    // "[::1]:43" gives close 4, rest ":43", host "::1" and port "43". "[::1]" has no port, and
    // "[::1]:" has a colon and an empty port.
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty() && !rest.startsWith(QLatin1Char(':')))
            return false;
        h = t.mid(1, close - 1);
        colon = !rest.isEmpty();
        p = rest.mid(1);
    } else if (t.count(QLatin1Char(':')) == 1) {
        const qsizetype at = t.indexOf(QLatin1Char(':'));
        h = t.left(at);
        p = t.mid(at + 1);
        colon = true;
    } else {
        h = t; // no colon, or a bare IPv6 address (or text that only looks like one)
    }
    *host = h.trimmed();
    *portText = p.trimmed();
    *hasPort = colon;
    return true;
}

HostPort HostPort::read(const QString &text, quint16 defaultPort)
{
    HostPort r;
    r.port = defaultPort;
    const QString t = text.trimmed();
    QString portText;
    if (!split(t, &r.host, &portText, &r.hasPort)) {
        r.fault = BadForm;
        r.error = t.contains(QLatin1Char(']')) ? QStringLiteral("only \":port\" may follow \"]\"")
                                                : QStringLiteral("the \"]\" is missing");
        return r;
    }
    // Whether brackets were used decides which of the host checks below apply.
    const bool bracketed = t.startsWith(QLatin1Char('['));
    if (r.host.isEmpty()) {
        r.fault = NoHost;
        r.error = QStringLiteral("no host");
        return r;
    }
    if (bracketed && !isIpv6Address(r.host)) {
        r.fault = BadForm;
        r.error = QStringLiteral("brackets hold an IPv6 address only");
        return r;
    }
    // An unbracketed host with two or more colons came whole from split, so it must be an IPv6
    // address itself.
    if (!bracketed && r.host.count(QLatin1Char(':')) >= 2 && !isIpv6Address(r.host)) {
        r.fault = BadForm;
        r.error = QStringLiteral("neither host:port nor an IPv6 address (an IPv6 address with a port goes in "
                                 "brackets: [::1]:43)");
        return r;
    }
    if (!bracketed && (hasSpaceOrControl(r.host) || r.host.contains(QLatin1Char('['))
                       || r.host.contains(QLatin1Char(']')))) {
        r.fault = BadForm;
        r.error = QStringLiteral("the host holds a space, control character or bracket");
        return r;
    }
    if (r.hasPort) {
        // At most 5 ASCII digits are accepted, so "+43", " 4" and "99999" all fail. "0" gives 0
        // and is refused like the others.
        bool digits = !portText.isEmpty() && portText.size() <= 5;
        for (const QChar c : portText)
            digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        const int value = digits ? portText.toInt() : 0;
        if (value < 1 || value > 65535) {
            r.fault = BadPort;
            r.error = portText.isEmpty() ? QStringLiteral("no port after the colon")
                                         : QStringLiteral("the port is not a number from 1 to 65535");
            return r;
        }
        r.port = quint16(value);
    }
    return r;
}

QString HostPort::formatHost(const QString &host)
{
    // Any colon means an IPv6 address, zone included, so "::1" becomes "[::1]" and "example.org"
    // is left as it is.
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

QString HostPort::format(const QString &host, quint16 port)
{
    return formatHost(host) + QLatin1Char(':') + QString::number(port);
}
