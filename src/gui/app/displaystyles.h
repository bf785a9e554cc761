#pragma once

#include <QColor>
#include <QFont>
#include <QString>

#include "core/settings.h"

// CSS font fragment, e.g. "font-family: 'Sans'; font-size: 10pt; font-weight: bold;".
QString fontStyleSheet(const QFont &font);
// Short caption for a font button, e.g. "Sans, 10, BI".
QString fontCaption(const QFont &font);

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
