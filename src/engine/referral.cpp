#include "referral.h"

#include <QHostAddress>
#include <QRegularExpression>

#include "core/hostport.h"

namespace {

int readPort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : -1;
}

// A host name (letters, digits, hyphens, at least one dot) or an IP address.
bool isHost(const QString &host)
{
    if (!QHostAddress(host).isNull())
        return true;
    static const QRegularExpression name(
        QStringLiteral("\\A[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?(?:\\.[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?)+\\z"));
    return name.match(host).hasMatch();
}

// One label such as "localhost" or an intranet name: a name only the
// user's own resolver knows.
bool isSingleLabel(const QString &host)
{
    static const QRegularExpression label(QStringLiteral("\\A[A-Za-z0-9_](?:[A-Za-z0-9_-]*[A-Za-z0-9_])?\\z"));
    return label.match(host).hasMatch() && QHostAddress(host).isNull();
}

}

Referral Referral::parse(const QString &captured, const QString &portText)
{
    Referral r;
    QString text = captured.trimmed();
    // Punctuation that closes a sentence or a bracket around the value.
    while (!text.isEmpty() && QStringLiteral(".,;)>]\"'").contains(text.back())
           && !(text.back() == QLatin1Char(']') && text.startsWith(QLatin1Char('['))))
        text.chop(1);
    while (!text.isEmpty() && QStringLiteral("(<\"'").contains(text.front()))
        text.remove(0, 1);

    bool web = false;
    static const QRegularExpression scheme(QStringLiteral("\\A([A-Za-z][A-Za-z0-9+.-]*)://"));
    const QRegularExpressionMatch m = scheme.match(text);
    QString path;
    if (m.hasMatch()) {
        const QString s = m.captured(1).toLower();
        if (s == QLatin1String("rwhois"))
            r.rwhois = true;
        else if (s == QLatin1String("http") || s == QLatin1String("https"))
            web = true;
        else if (s != QLatin1String("whois"))
            return Referral(); // ftp://, mailto-like and the rest name no whois server
        text = text.mid(m.capturedLength());
        const qsizetype slash = text.indexOf(QLatin1Char('/'));
        if (slash >= 0) {
            path = text.mid(slash);
            text.truncate(slash);
        }
        const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
        if (at >= 0)
            text = text.mid(at + 1);
    }

    // Servers write ports that are out of range or not numbers; the host
    // is still worth asking, on the default port.
    QString host;
    QString port;
    bool hasPort = false;
    if (!HostPort::split(text, &host, &port, &hasPort))
        return Referral();
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    if (isSingleLabel(host)) {
        // Following it could point the request at the user's own network.
        r.localName = host;
        return r;
    }
    if (!isHost(host))
        return Referral();

    r.host = host;
    // A web address's port is the web server's, not the whois server's.
    if (!web)
        r.port = readPort(port);
    if (!portText.isEmpty())
        r.port = readPort(portText);

    // RFC 2167: "auth-area=." is the root of the tree; a server that refers
    // there has nothing more specific to say.
    static const QRegularExpression authArea(QStringLiteral("auth-area=([^/&;\\s]*)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch area = authArea.match(path);
    if (r.rwhois && area.hasMatch() && (area.captured(1) == QLatin1String(".") || area.captured(1).isEmpty()))
        r.upward = true;
    if (r.host.compare(QLatin1String("root.rwhois.net"), Qt::CaseInsensitive) == 0)
        r.upward = true;
    return r;
}
