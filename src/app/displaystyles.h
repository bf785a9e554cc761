#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QSettings;

// Settings keys of the five display styles.
namespace StyleKeys {
inline const char chunkHeaderBG[] = "palette/chunkHeaderBG";
inline const char chunkHeaderFG[] = "palette/chunkHeaderFG";
inline const char chunkHeaderFont[] = "fonts/chunkHeader";
inline const char chunkContentBG[] = "palette/chunkContentBG";
inline const char chunkContentFG[] = "palette/chunkContentFG";
inline const char chunkContentFont[] = "fonts/chunkContent";
inline const char infMsgColor[] = "palette/infMsgColor";
inline const char infMsgFont[] = "fonts/infMsg";
inline const char wrnMsgColor[] = "palette/wrnMsgColor";
inline const char wrnMsgFont[] = "fonts/wrnMsg";
inline const char errMsgColor[] = "palette/errMsgColor";
inline const char errMsgFont[] = "fonts/errMsg";
}

// Default colours, in the order of the keys above.
namespace StyleDefaults {
inline QColor chunkHeaderBG() { return QColor(0, 80, 144); }
inline QColor chunkHeaderFG() { return QColor(255, 255, 0); }
inline QColor chunkContentBG() { return QColor(255, 255, 255); }
inline QColor chunkContentFG() { return QColor(0, 0, 0); }
inline QColor infMsgColor() { return QColor(0, 160, 0); }
inline QColor wrnMsgColor() { return QColor(0, 0, 255); }
inline QColor errMsgColor() { return QColor(255, 0, 0); }
}

// CSS font fragment, e.g. "font-family: 'Sans'; font-size: 10pt; font-weight: bold;".
QString fontStyleSheet(const QFont &font);
// Short caption for a font button, e.g. "Sans, 10, BI".
QString fontCaption(const QFont &font);

// "color: #rrggbb;" and "background-color: #rrggbb;".
QString colorFragment(const QColor &color);
QString backgroundFragment(const QColor &color);

// Colours are stored as unsigned 32-bit ARGB numbers. Readers ignore the
// stored alpha and always give an opaque colour.
QColor readStyleColor(QSettings &settings, const QString &key, const QColor &defaultColor);
void writeStyleColor(QSettings &settings, const QString &key, const QColor &color);
// A font key's value; its default is the fragment of the application font.
QString readStyleFont(QSettings &settings, const QString &key);
