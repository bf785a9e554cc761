/*
 * Chooses and applies the light or dark colour set for the views. darkInUse follows the theme
 * setting, or the palette's lightness for any other setting value. apply copies that choice into
 * Settings::darkDefaults, and current reads the set from there. paintView, focusStyleSheet and
 * setFocusEdge put a set's colours on widgets, and contrastRatio measures two colours against each
 * other.
 */
#include "theme.h"

#include <cmath>

#include <QGuiApplication>
#include <QPalette>
#include <QVariant>
#include <QWidget>

#include "core/settings.h"

namespace Theme {

bool isDark(const QPalette &palette)
{
    // Compares HSL lightness (0 to 255). Equal lightness counts as light.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

bool darkInUse()
{
    // Any value other than light or dark follows the application palette.
    switch (Settings::value(Settings::Keys::theme)) {
    case Settings::ThemeLight:
        return false;
    case Settings::ThemeDark:
        return true;
    default:
        return isDark(QGuiApplication::palette());
    }
}

const Colors &colors(bool dark)
{
    // The synopsis images are drawn by tools/make-synres.sh with the same
    // panel colours.
    static const Colors light{QColor(0xff, 0xff, 0xff), QColor(0, 0, 0), QColor(0x00, 0x00, 0xee),
                              QColor(0x55, 0x1a, 0x8b), QStringLiteral(":/SynRes/"),
                              QColor(0xff, 0xe0, 0x8a), QColor(0x4a, 0x2c, 0x00), QColor(0x6b, 0x6b, 0x6b),
                              QColor(0x1a, 0x5f, 0xb4)};
    static const Colors darkSet{QColor(0x1e, 0x22, 0x27), QColor(0xe6, 0xe6, 0xe6), QColor(0x8a, 0xb4, 0xf8),
                                QColor(0xc5, 0x8a, 0xf9), QStringLiteral(":/SynRes/dark/"),
                                QColor(0x6b, 0x4a, 0x00), QColor(0xff, 0xe9, 0xa8), QColor(0x9a, 0xa0, 0xa6),
                                QColor(0x78, 0xae, 0xed)};
    // Both sets are function-local statics built on the first call, so the returned references
    // stay valid for the rest of the process.
    return dark ? darkSet : light;
}

const Colors &current()
{
    // Follows the stored darkDefaults rather than darkInUse, so the set changes only after apply
    // has run.
    return colors(Settings::darkDefaults());
}

bool apply()
{
    const bool dark = darkInUse();
    // Nothing is written when the defaults already match, and the false result tells the caller
    // there is nothing to refresh.
    if (dark == Settings::darkDefaults())
        return false;
    Settings::setDarkDefaults(dark);
    return true;
}

void paintView(QWidget *view, const Colors &set)
{
    QPalette p = view->palette();
    // All three colour groups are set, so an inactive or disabled view keeps the set's colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Base, set.view);
        p.setColor(group, QPalette::Text, set.viewText);
        p.setColor(group, QPalette::Link, set.link);
        p.setColor(group, QPalette::LinkVisited, set.linkVisited);
    }
    view->setPalette(p);
}

QString linkStyleSheet(const Colors &set)
{
    return QStringLiteral("a { color: %1; }").arg(set.link.name());
}

// Without focus the edge is 1 px of border plus 1 px of padding; with focus it is 2 px of border
// plus 0 of padding, which is 2 px both ways.
QString focusStyleSheet(const Colors &set)
{
    // A style sheet rule takes the view's colours from the rule rather than
    // from its palette: the set's colours go in here too. The same width
    // with and without the focus, so the text never moves.
    return QStringLiteral("QTextBrowser, QPlainTextEdit, RawTextView, QTableView { border: 1px solid %1; padding: 1px; "
                          "background-color: %3; color: %4; }\n"
                          "QTextBrowser:focus, QPlainTextEdit:focus, RawTextView:focus, QTableView:focus "
                          "{ border: 2px solid %2; padding: 0px; }")
        .arg(set.muted.name(), set.focus.name(), set.view.name(), set.viewText.name());
}

bool hasFocusEdge(const QWidget *widget)
{
    // Matching goes through the meta-object class names, so subclasses of these classes match too.
    // The list must match the selectors in focusStyleSheet.
    return widget->inherits("QTextBrowser") || widget->inherits("QPlainTextEdit") || widget->inherits("RawTextView")
        || widget->inherits("QTableView");
}

void setFocusEdge(QWidget *view, const Colors &set)
{
    // A view's own declarations (a font) stay, after the edge's rules.
    static const char OwnSheet[] = "tallowmereOwnStyleSheet";
    // The sheet the view had before the first call is kept in a dynamic property. Later calls
    // therefore rebuild from it instead of wrapping the combined sheet again.
    QVariant own = view->property(OwnSheet);
    if (!own.isValid()) {
        own = view->styleSheet();
        view->setProperty(OwnSheet, own);
    }
    const QString ownSheet = own.toString().trimmed();
    const QString edge = focusStyleSheet(set);
    // For example, an own sheet "font-size: 12pt;" becomes the edge rules followed by "* {
    // font-size: 12pt; }".
    view->setStyleSheet(ownSheet.isEmpty() ? edge : edge + QStringLiteral("\n* { ") + ownSheet + QStringLiteral(" }"));
}

namespace {
double luminance(const QColor &c)
{
    // Linearises an sRGB channel given in 0 to 1. For example, 0.5 becomes (0.555 / 1.055)^2.4,
    // which is about 0.214.
    auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // The order of the arguments does not matter. Black against white gives (1 + 0.05) / (0 +
    // 0.05) = 21, and a colour against itself gives 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace Theme
