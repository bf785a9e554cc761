/*
 * Turns HTML log lines and server text into plain terminal text: tags are stripped before entities
 * are decoded, and control characters are masked.
 */
#include "plainlogtext.h"

#include <QRegularExpression>

#include "htmltext.h"

QString plainLogText(const QString &html)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    QString text = html;
    text.remove(tag);
    // On a terminal a non-breaking space is just a space.
    return decodeHtmlEntities(text).replace(QChar(QChar::Nbsp), QLatin1Char(' '));
}

QString terminalSafeText(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        // This covers the C0 controls except tab, LF and CR, plus DEL and the C1 range 0x80 to
        // 0x9F.
        const bool control = (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || (u >= 0x7f && u <= 0x9f);
        if (control)
            c = QLatin1Char('?');
    }
    return out;
}
