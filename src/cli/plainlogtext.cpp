#include "plainlogtext.h"

#include "engine/htmltext.h"

namespace {

// Characters that reorder the text around them: LRE, RLE, PDF, LRO, RLO;
// LRI, RLI, FSI, PDI; LRM, RLM; ALM.
bool isBidiControl(char16_t u)
{
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F
        || u == 0x061C;
}

QString codeOf(char16_t u)
{
    return QStringLiteral("<U+%1>").arg(QString::number(uint(u), 16).toUpper().rightJustified(4, QLatin1Char('0')));
}

} // namespace

QString plainLogText(const QString &html)
{
    // Tags out: each "<" with the first ">" after it. A "<" that no ">"
    // follows stays, as does the rest of the line. By hand, because every
    // log line of every run comes here and a pattern costs its compilation.
    QString text;
    text.reserve(html.size());
    qsizetype done = 0;
    for (;;) {
        const qsizetype open = html.indexOf(QLatin1Char('<'), done);
        const qsizetype close = open < 0 ? -1 : html.indexOf(QLatin1Char('>'), open + 1);
        if (close < 0)
            break;
        text += QStringView(html).mid(done, open - done);
        done = close + 1;
    }
    text += QStringView(html).mid(done);
    // On a terminal a non-breaking space is just a space.
    return decodeHtmlEntities(text).replace(QChar(QChar::Nbsp), QLatin1Char(' '));
}

QString terminalSafeText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        if (u == u'\r') {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('\n'))
                out += QLatin1Char('\r');
            else
                out += QChar(char16_t(0x240D));
        } else if (u < 0x20 && u != u'\t' && u != u'\n') {
            out += QChar(char16_t(0x2400 + u));
        } else if (u == 0x7F) {
            out += QChar(char16_t(0x2421));
        } else if ((u >= 0x80 && u <= 0x9F) || isBidiControl(u)) {
            out += codeOf(u);
        } else {
            out += QChar(u);
        }
    }
    return out;
}

QString terminalSafeJson(const QString &json)
{
    QString out;
    out.reserve(json.size());
    for (const QChar c : json) {
        const char16_t u = c.unicode();
        if (u == 0x7F || (u >= 0x80 && u <= 0x9F) || isBidiControl(u))
            out += QStringLiteral("\\u%1").arg(QString::number(uint(u), 16).rightJustified(4, QLatin1Char('0')));
        else
            out += c;
    }
    return out;
}
