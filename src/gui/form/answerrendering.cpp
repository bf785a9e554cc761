// Turns what the request thread reports into the answer, raw and log panes.
#include "qwhoisrequestform.h"

#include <QRegularExpression>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>

#include "gui/app/displaystyles.h"
#include "gui/form/linkify.h"

void QWhoisRequestForm::updateColorConfig()
{
    chunkHeaderBG = readStyleColor(Settings::Keys::chunkHeaderBG);
    chunkHeaderFG = readStyleColor(Settings::Keys::chunkHeaderFG);
    chunkHeaderStyle = readStyleFont(Settings::Keys::chunkHeaderFont);
    chunkContentBG = readStyleColor(Settings::Keys::chunkContentBG);
    chunkContentFG = readStyleColor(Settings::Keys::chunkContentFG);
    chunkContentStyle = readStyleFont(Settings::Keys::chunkContentFont);
}

void QWhoisRequestForm::appendChunk(const QString &servName, const QString &contentHtml)
{
    // The server name can come from a referral in a remote answer.
    ui.answerTextBrowser->append(
        QStringLiteral("<table width=\"100%\" bgcolor=\"%1\" style=\"%2 color: %3;\"><tr><td align=\"center\">%4</td></tr></table>")
            .arg(chunkHeaderBG.name(), chunkHeaderStyle, chunkHeaderFG.name(), servName.toHtmlEscaped()));
    ui.answerTextBrowser->append(contentHtml);
}

// A WHOIS or RWHOIS answer is text whatever it looks like: markup in it must
// not become links or styles.
void QWhoisRequestForm::whoisAnswerChunk(const QString &servName, const QStringList &chunk)
{
    appendChunk(servName,
                QStringLiteral("<table width=\"100%\" bgcolor=\"%1\" style=\"%2 color: %3;\"><tr><td>%4</td></tr></table>")
                    .arg(chunkContentBG.name(), chunkContentStyle, chunkContentFG.name(),
                         plainToHtml(chunk.join(QLatin1Char('\n')), chunkContentStyle)));
}

void QWhoisRequestForm::whoisGatewayChunk(const QString &servName, const QStringList &chunk)
{
    const QString text = chunk.join(QLatin1Char('\n'));
    if (Qt::mightBeRichText(text))
        appendChunk(servName, text);
    else
        whoisAnswerChunk(servName, chunk);
}

void QWhoisRequestForm::whoisRawChunk(const QString &chunk)
{
    QTextCursor cursor = ui.rawTextBrowser->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(chunk);
}

void QWhoisRequestForm::whoisMessage(const QString &msg)
{
    ui.logTextBrowser->append(QStringLiteral("<span style=\"font-size: %1pt\">%2</span>")
                                  .arg(QString::number(ui.logTextBrowser->fontPointSize(), 'g', 6), msg));
}

QString QWhoisRequestForm::plainToHtml(const QString &plain, const QString &style)
{
    const QString paraOpen = style.isEmpty() ? QStringLiteral("<p>") : QStringLiteral("<p style=\"%1\">").arg(style);
    const QString paraBreak = QStringLiteral(" </p>\n");
    const QString lineBreak = QStringLiteral(" <br>\n");
    static const QString nbsp = QStringLiteral("&nbsp;");

    // Links come from the text, before anything is escaped.
    const QList<TextLink> links = findLinks(plain);

    // One pass into a buffer sized for the worst case of each character.
    const int n = plain.size();
    qsizetype worst = paraOpen.size() + 4;
    for (int i = 0; i < n; ++i)
        worst += plain.at(i) == QLatin1Char('\t') ? 6 * 8 : (plain.at(i) == QLatin1Char('\n') ? paraOpen.size() + 8 : 16);
    for (const TextLink &l : links)
        worst += l.href.size() * 6 + 16;
    QString html(worst, Qt::Uninitialized);
    QChar *out = html.data();
    auto put = [&out](const QString &text) {
        memcpy(static_cast<void *>(out), text.constData(), size_t(text.size()) * sizeof(QChar));
        out += text.size();
    };

    put(paraOpen);
    int col = 0;
    qsizetype nextLink = 0;
    const QChar *in = plain.constData();
    for (int i = 0; i < n; ++i) {
        const QChar c = in[i];
        if (nextLink < links.size() && links.at(nextLink).start == i) {
            put(QStringLiteral("<a href=\"%1\">").arg(links.at(nextLink).href.toHtmlEscaped()));
        }
        switch (c.unicode()) {
        case '\n': {
            int count = 1;
            while (i + 1 < n && in[i + 1] == QLatin1Char('\n')) {
                ++count;
                ++i;
            }
            if (count == 1) {
                put(lineBreak);
            } else {
                put(paraBreak);
                for (int k = 0; k < count - 2; ++k)
                    put(lineBreak);
                *out++ = QLatin1Char(' ');
                put(paraOpen);
            }
            col = 0;
            continue;
        }
        case '\t':
            put(nbsp);
            ++col;
            while (col % 8 != 0) {
                put(nbsp);
                ++col;
            }
            break;
        case '<':
            put(QStringLiteral("&lt;"));
            break;
        case '>':
            put(QStringLiteral("&gt;"));
            break;
        case '&':
            put(QStringLiteral("&amp;"));
            break;
        case '\r':
            put(nbsp);
            break;
        default:
            // Control characters are shown, not obeyed: C0 and DEL as their
            // control pictures, C1 by code.
            if (c.category() == QChar::Other_Control) {
                if (c.unicode() < 0x20)
                    *out++ = QChar(char16_t(0x2400 + c.unicode()));
                else if (c.unicode() == 0x7F)
                    *out++ = QChar(char16_t(0x2421));
                else
                    put(QStringLiteral("&lt;U+%1&gt;").arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
            } else if (c.isSpace()) {
                put(nbsp);
            } else {
                *out++ = c;
            }
            break;
        }
        ++col;
        if (nextLink < links.size() && links.at(nextLink).start + links.at(nextLink).length == i + 1) {
            put(QStringLiteral("</a>"));
            ++nextLink;
        }
    }
    if (col != 0)
        put(QStringLiteral("</p>"));
    html.truncate(out - html.constData());
    return html;
}
