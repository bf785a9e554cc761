/*
 * Turns fonts and colours into CSS declaration fragments and short button captions, and reads and
 * writes the style colours and fonts kept in Settings. sizeFragment picks points or pixels for
 * fontStyleSheet, and readStyleFont falls back to fontStyleSheet of the application font when
 * nothing is stored.
 */
#include "displaystyles.h"

#include <QGuiApplication>
#include <QPaintDevice>

namespace {
// A point-sized font gives up to six significant digits, e.g. 10.5 gives "10.5pt". A pixel-sized
// font reports a point size of -1 and falls through to its pixels, e.g. "11px".
QString sizeFragment(const QFont &font)
{
    if (font.pointSizeF() > 0)
        return QString::number(font.pointSizeF(), 'g', 6) + QStringLiteral("pt");
    return QString::number(font.pixelSize()) + QStringLiteral("px");
}
}

qreal fontPointSize(const QFont &font, const QPaintDevice &device)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    // A device reporting no resolution is taken as 96 dpi, which also keeps the division from
    // being by zero.
    const int dpi = device.logicalDpiY() > 0 ? device.logicalDpiY() : 96;
    // For example, 16 px at 96 dpi gives 16 * 72 / 96 = 12 pt.
    return font.pixelSize() * 72.0 / dpi;
}

QString fontStyleSheet(const QFont &font)
{
    QString css = QStringLiteral("font-family: '%1'; font-size: %2;").arg(font.family(), sizeFragment(font));
    if (font.bold())
        css += QStringLiteral(" font-weight: bold;");
    if (font.italic())
        css += QStringLiteral(" font-style: italic;");
    // Both flags go into one text-decoration declaration, e.g. "text-decoration: underline
    // line-through;", because a second declaration of the same property would replace the first.
    if (font.underline() || font.strikeOut()) {
        css += QStringLiteral(" text-decoration:");
        if (font.underline())
            css += QStringLiteral(" underline");
        if (font.strikeOut())
            css += QStringLiteral(" line-through");
        css += QLatin1Char(';');
    }
    return css;
}

QString fontCaption(const QFont &font)
{
    // Point sizes are rounded for the caption (qRound(10.5) gives 11). Pixel sizes keep their "px"
    // so the two kinds can be told apart.
    const QString size = font.pointSizeF() > 0 ? QString::number(qRound(font.pointSizeF()))
                                               : QString::number(font.pixelSize()) + QStringLiteral("px");
    QString caption = QStringLiteral("%1, %2").arg(font.family(), size);
    QString letters;
    if (font.bold())
        letters += QLatin1Char('B');
    if (font.italic())
        letters += QLatin1Char('I');
    if (font.underline())
        letters += QLatin1Char('U');
    if (font.strikeOut())
        letters += QLatin1Char('S');
    if (!letters.isEmpty())
        caption += QStringLiteral(", %1").arg(letters);
    return caption;
}

QString colorFragment(const QColor &color)
{
    return QStringLiteral("color: %1;").arg(color.name());
}

QString backgroundFragment(const QColor &color)
{
    return QStringLiteral("background-color: %1;").arg(color.name());
}

QColor readStyleColor(const Settings::ColorKey &key)
{
    // fromRgba takes the alpha as well as the colour from the stored ARGB number.
    return QColor::fromRgba(Settings::value(key));
}

void writeStyleColor(const Settings::ColorKey &key, const QColor &color)
{
    Settings::setValue(key, color.rgba());
}

QString readStyleFont(const Settings::FontKey &key)
{
    // The default is built at each read, so it follows the application font as it is at that
    // moment.
    if (const std::optional<QString> stored = Settings::value(key))
        return *stored;
    return fontStyleSheet(QGuiApplication::font());
}
