/*
 * Turns each note into one warning-styled log line, its text HTML-escaped so no note can add
 * markup.
 */
#include "requestengine.h"

QStringList RequestEngine::listNoteLines(const QStringList &notes, const LogStyles &styles)
{
    QStringList lines;
    for (const QString &note : notes)
        lines << fillTemplate(QStringLiteral("> <span style=\"%1 color: %2;\">%3</span>"),
                              {styles.warning.font, styles.warning.color, note.toHtmlEscaped()});
    return lines;
}
