#include "rdapjson.h"

namespace {

constexpr int MaxNotes = 10;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Length of a JSON number (RFC 8259) at p, 0 when there is none.
qsizetype numberLength(const char *p, qsizetype n)
{
    // Follows the JSON number grammar: an optional minus, then a lone 0 or a run of digits, then
    // an optional fraction and exponent that each need a digit. Examples: "-0.5e+3" gives 7, "01"
    // gives 1, and both "1." and "-" give 0.
    qsizetype i = 0;
    if (i < n && p[i] == '-')
        ++i;
    if (i >= n || !isDigit(p[i]))
        return 0;
    if (p[i] == '0')
        ++i;
    else
        while (i < n && isDigit(p[i]))
            ++i;
    if (i < n && p[i] == '.') {
        if (i + 1 >= n || !isDigit(p[i + 1]))
            return 0;
        i += 1;
        while (i < n && isDigit(p[i]))
            ++i;
    }
    if (i < n && (p[i] == 'e' || p[i] == 'E')) {
        qsizetype j = i + 1;
        if (j < n && (p[j] == '+' || p[j] == '-'))
            ++j;
        if (j >= n || !isDigit(p[j]))
            return 0;
        while (j < n && isDigit(p[j]))
            ++j;
        i = j;
    }
    return i;
}

} // namespace

QByteArray RdapJson::withoutOutOfRangeNumbers(const QByteArray &text, QStringList *notes)
{
    const char *p = text.constData();
    const qsizetype n = text.size();
    QByteArray out; // made on the first replacement only
    qsizetype copied = 0;
    int replaced = 0;
    bool inString = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = p[i];
        if (inString) {
            // A backslash skips the next byte, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && !isDigit(c))
            continue;
        const qsizetype len = numberLength(p + i, n - i);
        if (len == 0)
            continue;
        bool ok = false;
        QByteArray::fromRawData(p + i, len).toDouble(&ok);
        if (!ok) {
            if (out.isNull())
                out.reserve(n);
            // Example: in [1e400] the number at byte 1 has length 5, which gives out "[null" and
            // copied 6; the final append then adds "]".
            out.append(p + copied, i - copied);
            out.append("null");
            copied = i + len;
            // Only digits, signs, "." and "e" here: safe to show when short.
            if (notes && ++replaced <= MaxNotes)
                notes->append(QStringLiteral("the number %1 at byte %2 is beyond a double's range; read as null")
                                  .arg(len <= 32 ? QString::fromLatin1(p + i, len)
                                                 : QStringLiteral("of %1 characters").arg(len))
                                  .arg(i));
        }
        // The loop's ++i then lands just past the number.
        i += len - 1;
    }
    // With 13 replacements, notes hold 10 separate lines and one line for the 3 others.
    if (notes && replaced > MaxNotes)
        notes->append(QStringLiteral("%1 more such numbers were read as null").arg(replaced - MaxNotes));
    if (out.isNull())
        return text;
    out.append(p + copied, n - copied);
    return out;
}

QJsonDocument RdapJson::parse(const QByteArray &text, QJsonParseError *error, QStringList *notes)
{
    return QJsonDocument::fromJson(withoutOutOfRangeNumbers(text, notes), error);
}
