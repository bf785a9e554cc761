/*
 * Reads typed text the way a request will. extractHost pulls the host out of URLs, e-mail
 * addresses and host:port forms while leaving IPv6 addresses and RPSL set names whole, and read
 * then classifies the result. Classification tries addresses first, then dotted names, then the
 * AS-number pattern; anything else becomes a handle. Control characters in either the typed or the
 * extracted text make read return before any kind is assigned.
 */
#include "queryvalue.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>

#include "core/registrablename.h"

QueryValue QueryValue::read(const QString &typedText)
{
    // The whole text must match. "as15169" and "15169" both match, and the digits are captured.
    static const QRegularExpression asnPattern(QRegularExpression::anchoredPattern(QStringLiteral("(?:AS)?(\\d+)")),
                                               QRegularExpression::CaseInsensitiveOption);
    QueryValue v;
    v.typed = typedText;
    v.text = extractHost(typedText);
    if (v.text != typedText) {
        v.form = typedText.contains(QLatin1String("://")) ? Url
                 : typedText.contains(QLatin1Char('@'))   ? EMail
                                                          : HostAndPort;
    }
    v.controlCharacters = hasControlCharacters(typedText) || hasControlCharacters(v.text);
    const QString trimmed = v.trimmed();
    if (v.controlCharacters || trimmed.isEmpty())
        return v;
    v.dotted = looksLikeDomain(v.text);
    // The name is read before address classification, so dotted addresses also carry a name
    // reading.
    if (looksLikeDomain(trimmed))
        v.name = Idn::fromTyped(trimmed);
    // Addresses first: an IPv6 address is all colons.
    v.ip = IpQuery::classify(trimmed);
    switch (v.ip.kind) {
    case IpQuery::IPv4:
        v.kind = IPv4;
        return v;
    case IpQuery::IPv6:
        v.kind = IPv6;
        return v;
    case IpQuery::BadIPv6:
        v.kind = BadIPv6;
        return v;
    case IpQuery::None:
        break;
    }
    if (looksLikeDomain(trimmed)) {
        v.kind = Domain;
        return v;
    }
    const QRegularExpressionMatch as = asnPattern.match(trimmed);
    v.kind = as.hasMatch() ? AsNumber : Handle;
    // With no match the capture is empty, so handles carry an empty asNumber.
    v.asNumber = as.captured(1);
    return v;
}

bool QueryValue::hasControlCharacters(const QString &text)
{
    for (const QChar c : text) {
        // This category holds C0 controls, DEL and the C1 range, line breaks among them.
        if (c.category() == QChar::Other_Control)
            return true;
    }
    return false;
}

QString QueryValue::extractHost(const QString &query)
{
    // RPSL set names ("AS3333:AS-CUSTOMERS") are not URLs.
    static const QRegularExpression rpsl(
        QStringLiteral("\\A(?:AS\\d+|(?:AS|RS|RTRS|FLTR|PRNG)-[A-Z0-9_-]+)(?::(?:AS\\d+|(?:AS|RS|RTRS|FLTR|PRNG)-[A-Z0-9_-]+))+\\z"),
        QRegularExpression::CaseInsensitiveOption);
    // "AS3333:AS-CUSTOMERS" is returned whole instead of being parsed as a scheme or a host:port.
    if (query.contains(QLatin1Char(':')) && rpsl.match(query).hasMatch())
        return query;
    // "[v6]" and "[v6]:port": the one form in which an IPv6 address carries
    // a port.
    if (query.startsWith(QLatin1Char('['))) {
        const qsizetype close = query.indexOf(QLatin1Char(']'));
        static const QRegularExpression portRest(QStringLiteral("\\A(?::[0-9]*)?\\z"));
        // "[fe80::1%eth0]:80" returns "fe80::1%eth0". The zone id is cut only for the address
        // test, and left(-1) keeps the whole text when there is none.
        if (close > 1 && portRest.match(query.mid(close + 1)).hasMatch()) {
            const QString inside = query.mid(1, close - 1);
            QString address = inside.left(inside.indexOf(QLatin1Char('%')));
            if (QHostAddress(address).protocol() == QAbstractSocket::IPv6Protocol)
                return inside;
        }
    }
    // An IPv6 address or prefix is all colons; none of them ends a host.
    if (query.contains(QLatin1Char(':'))) {
        // A bare IPv6 address or prefix is returned whole, before QUrl could read part of it as a
        // scheme.
        const QHostAddress address(query);
        if (address.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
        const auto subnet = QHostAddress::parseSubnet(query);
        if (subnet.first.protocol() == QAbstractSocket::IPv6Protocol)
            return query;
        // Colons that make neither a URL nor "host:port" (an address with a
        // zone id, a mistyped address, other text): no host to take out.
        if (query.count(QLatin1Char(':')) >= 2 && !query.contains(QLatin1String("://"))
            && !query.contains(QLatin1Char('@')))
            return query;
    }
    // A URL with an internationalised host: its host as typed. QUrl would
    // apply its own, more lenient IDN rules (or drop the host).
    if (Idn::hasNonAscii(query)) {
        const qsizetype sep = query.indexOf(QLatin1String("://"));
        if (sep > 0) {
            QString authority = query.mid(sep + 3);
            const qsizetype end = authority.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
            if (end >= 0)
                authority.truncate(end);
            authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
            const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
            if (colon >= 0 && !authority.startsWith(QLatin1Char('[')))
                authority.truncate(colon);
            if (!authority.isEmpty())
                return authority;
        }
    }

    const QUrl url(query, QUrl::TolerantMode);
    QString scheme = url.scheme();
    QString hostPart = url.host();
    QString path = url.path();

    static const QRegularExpression digits(QStringLiteral("\\A[0-9]+\\z"));
    // For "example.com:43", QUrl reads the scheme "example.com" and the path "43", so the scheme
    // becomes the host.
    if (!scheme.isEmpty() && digits.match(path).hasMatch()) {
        // "name:port": the parser took the name for a scheme.
        hostPart = scheme;
        scheme.clear();
    }
    const int colon = path.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        hostPart = path.left(colon);
        path.clear();
    }
    // A bare name such as "example.com" parses as a path with no host, so the path stands in for
    // the host.
    QString result = hostPart.isEmpty() ? path : hostPart;
    if (result.contains(QLatin1Char('@'))) {
        static const QRegularExpression mail(QStringLiteral("\\A(?:[^@]+@([^/?#@]+).*)\\z"),
                                             QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpressionMatch m = mail.match(result);
        if (m.hasMatch())
            result = m.captured(1);
        else
            result = result.mid(result.indexOf(QLatin1Char('@')) + 1);
    }
    return result;
}

bool QueryValue::looksLikeDomain(const QString &query)
{
    bool dot = false;
    for (const QChar c : query) {
        // Whitespace rules out a domain; any dot that Idn::isDot accepts makes the text dotted.
        if (c.isSpace())
            return false;
        dot = dot || Idn::isDot(c);
    }
    return dot;
}

QString QueryValue::registeredName() const
{
    // Only a domain with a successful IDNA reading and a non-empty ACE form yields a registrable
    // name.
    if (kind != Domain || !name.ok() || name.ace.isEmpty())
        return QString();
    return registrableName(name.ace);
}
