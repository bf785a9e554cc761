// Turns what the request thread reports into the answer, raw and log panes.
#include "qwhoisrequestform.h"

#include <QRegularExpression>
#include <QSettings>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "app/displaystyles.h"

// Each header or content colour falls back to its default when the setting is absent; the fonts
// are read as style text that the chunk tables put straight into their style attribute.
void QWhoisRequestForm::updateColorConfig()
{
    QSettings s;
    chunkHeaderBG = readStyleColor(s, QLatin1String(StyleKeys::chunkHeaderBG), StyleDefaults::chunkHeaderBG());
    chunkHeaderFG = readStyleColor(s, QLatin1String(StyleKeys::chunkHeaderFG), StyleDefaults::chunkHeaderFG());
    chunkHeaderStyle = readStyleFont(s, QLatin1String(StyleKeys::chunkHeaderFont));
    chunkContentBG = readStyleColor(s, QLatin1String(StyleKeys::chunkContentBG), StyleDefaults::chunkContentBG());
    chunkContentFG = readStyleColor(s, QLatin1String(StyleKeys::chunkContentFG), StyleDefaults::chunkContentFG());
    chunkContentStyle = readStyleFont(s, QLatin1String(StyleKeys::chunkContentFont));
}

// Each chunk becomes a centred header table holding the escaped server name, followed by a content
// table.
void QWhoisRequestForm::whoisAnswerChunk(const QString &servName, const QStringList &chunk)
{
    // The server name can come from a referral in a remote answer.
    ui.answerTextBrowser->append(
        QStringLiteral("<table width=\"100%\" bgcolor=\"%1\" style=\"%2 color: %3;\"><tr><td align=\"center\">%4</td></tr></table>")
            .arg(chunkHeaderBG.name(), chunkHeaderStyle, chunkHeaderFG.name(), servName.toHtmlEscaped()));
    QString text = chunk.join(QLatin1Char('\n'));
    // A chunk that already looks like rich text is appended as it stands; only plain text is
    // escaped and wrapped in the content table.
    if (!Qt::mightBeRichText(text)) {
        text = QStringLiteral("<table width=\"100%\" bgcolor=\"%1\" style=\"%2 color: %3;\"><tr><td>%4</td></tr></table>")
                   .arg(chunkContentBG.name(), chunkContentStyle, chunkContentFG.name(),
                        plainToHtml(text, chunkContentStyle));
    }
    ui.answerTextBrowser->append(text);
}

// Inserts the text as plain text at the document's end, so any markup in it is shown rather than
// interpreted, and no paragraph break is added between chunks as append would add.
void QWhoisRequestForm::whoisRawChunk(const QString &chunk)
{
    QTextCursor cursor = ui.rawTextBrowser->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(chunk);
}

void QWhoisRequestForm::whoisMessage(const QString &msg)
{
    // The span keeps the log's current point size; 'g' with six digits writes a size such as 10.5
    // as "10.5".
    ui.logTextBrowser->append(QStringLiteral("<span style=\"font-size: %1pt\">%2</span>")
                                  .arg(QString::number(ui.logTextBrowser->fontPointSize(), 'g', 6), msg));
}

QString QWhoisRequestForm::plainToHtml(const QString &plain, const QString &style)
{
    const QString paraOpen = style.isEmpty() ? QStringLiteral("<p>") : QStringLiteral("<p style=\"%1\">").arg(style);
    QString html;
    html.reserve(plain.size() * 3 + 64);
    html += paraOpen;
    // Counts the column within the current line so that tabs can be expanded to stops 8 columns
    // apart.
    int col = 0;
    const int n = plain.size();
    for (int i = 0; i < n; ++i) {
        const QChar c = plain.at(i);
        if (c == QLatin1Char('\n')) {
            // A run of newlines is read whole: one gives a line break, two close and reopen the
            // paragraph, and each further one adds a break between them, so "a\n\n\nb" gives
            // "</p>", one "<br>", then a new paragraph.
            int count = 1;
            while (i + 1 < n && plain.at(i + 1) == QLatin1Char('\n')) {
                ++count;
                ++i;
            }
            if (count == 1) {
                html += QLatin1String(" <br>\n");
            } else {
                html += QLatin1String(" </p>\n");
                for (int k = 0; k < count - 2; ++k)
                    html += QLatin1String(" <br>\n");
                html += QLatin1Char(' ');
                html += paraOpen;
            }
            col = 0;
            continue;
        }
        // Pads with non-breaking spaces until the next multiple of 8; from column 3 that is five
        // of them.
        if (c == QLatin1Char('\t')) {
            html += QLatin1String("&nbsp;");
            ++col;
            while (col % 8 != 0) {
                html += QLatin1String("&nbsp;");
                ++col;
            }
        } else if (c.isSpace()) {
            html += QLatin1String("&nbsp;");
        } else if (c == QLatin1Char('<')) {
            html += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            html += QLatin1String("&gt;");
        } else if (c == QLatin1Char('&')) {
            html += QLatin1String("&amp;");
        } else {
            html += c;
        }
        ++col;
    }
    if (col != 0)
        html += QLatin1String("</p>");

    // A link's path runs to the end of its line but never into markup or a
    // quote, which would break the anchor.
    static const QRegularExpression web(QStringLiteral("(http://[a-zA-Z0-9._-]+(/[^\\s<\"]*)?)"));
    static const QRegularExpression www(QStringLiteral("\\s(www\\.[a-zA-Z0-9._-]+(/[^\\s<\"]*)?)"));
    static const QRegularExpression mail(QStringLiteral("((mailto:)?([a-zA-Z0-9._-]+@[a-zA-Z0-9._-]+))"));
    html.replace(web, QStringLiteral("<a href=\"\\1\">\\1</a>"));
    html.replace(www, QStringLiteral("<a href=\"http://\\1\">\\1</a>"));
    // The href uses only the address (group 3), while the shown text keeps any "mailto:" that was
    // written.
    html.replace(mail, QStringLiteral("<a href=\"mailto:\\3\">\\1</a>"));
    return html;
}
