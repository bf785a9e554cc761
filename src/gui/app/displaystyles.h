#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "core/settings.h"

class QPaintDevice;

// CSS font fragment, e.g. "font-family: 'Sans'; font-size: 10pt; font-weight: bold;".
// A font sized in pixels (a style sheet's "11px", some desktops' default)
// keeps its pixels: its point size reads -1, which Qt refuses.
QString fontStyleSheet(const QFont &font);
// Short caption for a font button, e.g. "Sans, 10, BI" ("Sans, 11px" for
// a font sized in pixels).
QString fontCaption(const QFont &font);
// The font's size in points; for one sized in pixels, at the device's
// resolution.
qreal fontPointSize(const QFont &font, const QPaintDevice &device);

// "color: #rrggbb;" and "background-color: #rrggbb;".
QString colorFragment(const QColor &color);
QString backgroundFragment(const QColor &color);

// Colours are stored as unsigned 32-bit ARGB numbers. Readers ignore the
// stored alpha and always give an opaque colour.
QColor readStyleColor(const Settings::ColorKey &key);
void writeStyleColor(const Settings::ColorKey &key, const QColor &color);
// A font key's value; its default is the fragment of the application font
// (as it is at the time of reading).
QString readStyleFont(const Settings::FontKey &key);
