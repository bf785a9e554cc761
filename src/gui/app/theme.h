#pragma once

#include <QColor>
#include <QString>

class QPalette;
class QWidget;

// The light and the dark colour set of the answer, raw, log and synopsis
// views. Which one: the setting display/theme, or for "system" the
// application palette. The answer and log colours the user can change are
// settings whose defaults follow the set (Settings::setDarkDefaults); the
// rest is here.
namespace Theme {

struct Colors
{
    QColor view;        // background of the views and of the synopsis panels
    QColor viewText;    // their text, also the synopsis section titles
    QColor link;
    QColor linkVisited;
    QString synopsisImages; // resource folder of the synopsis frame images
    QColor attention;       // background of what needs a look soon (an expiry close by)
    QColor attentionText;   // its text
    QColor muted;           // text that stands for no value ("redacted")
    QColor focus;           // the edge of the view that has the keyboard focus
};

// Whether a palette is a dark one: its window text lighter than its window.
bool isDark(const QPalette &palette);
// The set the setting and the application palette call for now.
bool darkInUse();
const Colors &colors(bool dark);
const Colors &current();

// Makes the colour keys' defaults follow darkInUse(). True when that changed
// them. Cheap: the setting is read from the settings already loaded.
bool apply();

// Gives a text view the set's background, text and link colours.
void paintView(QWidget *view, const Colors &set);

// A document style sheet that gives links the set's colour.
QString linkStyleSheet(const Colors &set);

// Rules that give the text and table views an edge that shows which one
// has the keyboard focus (the style draws none there).
QString focusStyleSheet(const Colors &set);
// Whether focusStyleSheet() has rules for that kind of widget.
bool hasFocusEdge(const QWidget *widget);
// Gives a view the focus edge's rules in its own style sheet, keeping the
// declarations it had before the first call.
void setFocusEdge(QWidget *view, const Colors &set);

// WCAG 2 contrast ratio of two opaque colours, 1 to 21.
double contrastRatio(const QColor &a, const QColor &b);

} // namespace Theme
