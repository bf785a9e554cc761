/*
 * Decides whether typed text can be asked at all, before any network use. QueryCheck::of rejects
 * empty text and control characters, reads the text with QueryValue, then applies a check chosen
 * by the value's kind. Those checks are range tests for IPv4 octets, prefixes and AS numbers,
 * length and character rules for names, and a letter-or-digit rule for handles. Every refusal
 * carries one line that quotes the query, shortened to 40 characters.
 */
#include "querycheck.h"

#include <QStringList>

#include "core/idnames.h"
#include "engine/queryvalue.h"

namespace {

// A query quoted in a reason stays short enough for one line.
QString quoted(const QString &text)
{
    constexpr qsizetype Shown = 40;
    // A 50-character query shows its first 40 characters followed by an ellipsis.
    const QString shown = text.size() > Shown ? text.left(Shown) + QChar(0x2026) : text;
    return QLatin1Char('"') + shown + QLatin1Char('"');
}

QueryCheck refused(QueryCheck::Fault f, const QString &reason)
{
    QueryCheck c;
    c.fault = f;
    c.reason = reason;
    return c;
}

bool isHostChar(QChar c)
{
    // Underscores stand in service names (_dmarc); registries ignore them
    // rather than choke.
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
           || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_');
}

// Text made only of these characters was not accepted as an address, so checkName reports it as a
// bad address rather than a bad name.
bool onlyDigitsDotsSlash(const QString &text)
{
    for (const QChar c : text) {
        if (!c.isDigit() && c != QLatin1Char('.') && c != QLatin1Char('/'))
            return false;
    }
    return true;
}

// Lengths and characters of an ACE name (one trailing root dot allowed).
QueryCheck checkAce(const QString &typed, QStringView ace)
{
    // Only one root dot is removed before splitting: "example.com." passes, while "a..b" still
    // gives an empty label.
    if (ace.endsWith(QLatin1Char('.')))
        ace.chop(1);
    for (const QStringView label : ace.split(QLatin1Char('.'))) {
        // Length is tested before emptiness and characters; on an ACE name characters equal
        // octets.
        if (label.size() > QueryCheck::MaxLabelOctets)
            return refused(QueryCheck::LabelTooLong,
                         QStringLiteral("a label of %1 has %2 octets; a label may have at most %3")
                             .arg(quoted(typed))
                             .arg(label.size())
                             .arg(QueryCheck::MaxLabelOctets));
        if (label.isEmpty())
            return refused(QueryCheck::BadName, QStringLiteral("%1 is not a valid domain name (empty label)").arg(quoted(typed)));
        for (const QChar c : label) {
            if (!isHostChar(c))
                return refused(QueryCheck::BadName, QStringLiteral("%1 is not a valid domain name (\"%2\" is not allowed)")
                                                      .arg(quoted(typed), QString(c)));
        }
    }
    // The total is measured without the root dot, so 253 octets plus a trailing dot still pass.
    if (ace.size() > QueryCheck::MaxNameOctets)
        return refused(QueryCheck::NameTooLong, QStringLiteral("the name has %1 octets; a name may have at most %2")
                                                    .arg(ace.size())
                                                    .arg(QueryCheck::MaxNameOctets));
    return QueryCheck();
}

QueryCheck checkName(const QueryValue &v)
{
    const QString text = v.trimmed();
    if (onlyDigitsDotsSlash(text))
        return refused(QueryCheck::BadAddress, QStringLiteral("%1 is not a valid IPv4 address or network").arg(quoted(text)));
    // ASCII is measured as typed; libidn2 stops at its first fault and
    // would not say how long the name is.
    if (!Idn::hasNonAscii(text)) {
        const QueryCheck c = checkAce(text, text);
        if (!c.ok())
            return c;
    }
    if (!v.name.ok())
        return refused(QueryCheck::BadName,
                     QStringLiteral("%1 is not a valid domain name (%2)").arg(quoted(text), v.name.error));
    // Names with non-ASCII characters are measured in their ACE form, the one actually sent.
    return checkAce(text, v.name.ace);
}

// The reason quotes what was typed: "!!!@@@###" reads as the handle "@@".
QueryCheck checkHandle(const QString &text, const QString &typed)
{
    // An "@" still present means the e-mail form yielded no readable domain.
    if (text.contains(QLatin1Char('@')))
        return refused(QueryCheck::NotQuery, QStringLiteral("%1 is not a valid e-mail address").arg(quoted(typed)));
    bool letterOrDigit = false;
    // A letter or digit in any script satisfies this rule.
    for (const QChar c : text)
        letterOrDigit = letterOrDigit || c.isLetterOrNumber();
    if (!letterOrDigit)
        return refused(QueryCheck::NotQuery,
                     QStringLiteral("%1 is not a domain name, address, network, AS number, e-mail address or handle")
                         .arg(quoted(typed)));
    if (text.size() > QueryCheck::MaxNameOctets)
        return refused(QueryCheck::NameTooLong, QStringLiteral("the handle has %1 characters; a handle may have at most %2")
                                                  .arg(text.size())
                                                  .arg(QueryCheck::MaxNameOctets));
    return QueryCheck();
}

// The request takes any four groups of up to three digits and a prefix of
// up to two; octets over 255 and prefixes over 32 name no network.
bool validIPv4(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    const QStringList octets = text.left(slash).split(QLatin1Char('.'));
    for (const QString &o : octets) {
        if (o.toInt() > 255)
            return false;
    }
    return slash < 0 || text.mid(slash + 1).toInt() <= 32;
}

} // namespace

QueryCheck QueryCheck::of(const QString &typed)
{
    // Blank input is refused before it is read, so the reason needs no quoting.
    if (typed.trimmed().isEmpty())
        return refused(Empty, QStringLiteral("the query is empty"));
    if (QueryValue::hasControlCharacters(typed))
        return refused(ControlCharacters, QStringLiteral("the query holds control characters (such as a line break)"));
    const QueryValue v = QueryValue::read(typed);
    // This catches control characters in the extracted host as well as in the typed text.
    if (v.controlCharacters)
        return refused(ControlCharacters, QStringLiteral("the query holds control characters (such as a line break)"));
    const QString text = v.trimmed();
    switch (v.kind) {
    case QueryValue::Nothing:
        // Extraction left nothing to look up, as with a URL that has no host.
        return refused(Empty, QStringLiteral("nothing is left to look up in %1").arg(quoted(typed.trimmed())));
    case QueryValue::IPv4:
        // An IPv4 address embedded in an IPv6 one is valid as the IPv6 one was.
        if (v.ip.embedded == IpQuery::NotEmbedded && !validIPv4(text))
            return refused(BadAddress, QStringLiteral("%1 is not a valid IPv4 address or network").arg(quoted(text)));
        return QueryCheck();
    case QueryValue::IPv6:
        return QueryCheck();
    case QueryValue::BadIPv6:
        return refused(BadAddress, QStringLiteral("%1 is not a valid IPv6 address or prefix").arg(quoted(text)));
    case QueryValue::AsNumber: {
        QStringView digits(v.asNumber);
        // Leading zeros are dropped, always keeping one digit, so "AS0000000001" is not refused
        // for length.
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits = digits.mid(1);
        // Testing the digit count first keeps toULongLong away from overlong input. "AS4294967296"
        // is refused and "AS4294967295" passes.
        if (digits.size() > 10 || digits.toULongLong() > 4294967295ULL)
            return refused(BadAsNumber,
                         QStringLiteral("%1 is not a valid AS number (at most 4294967295)").arg(quoted(text)));
        return QueryCheck();
    }
    case QueryValue::Domain:
        return checkName(v);
    case QueryValue::Handle:
        return checkHandle(text, typed.trimmed());
    }
    return QueryCheck();
}
