// Save Result: writes the current tab to a file the user chooses.

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTextDocument>

#include "core/atomicfile.h"
#include "core/settings.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/savedialogs.h"
#include "gui/form/summarytab.h"
#include "version.h"

namespace {
// Writes beside the file and renames over it only when every byte was
// written and flushed, so a failed or interrupted save (a full disk too)
// leaves an old file whole; never writes through a link.
bool writeResultFile(const QString &path, const QString &content, QString *error)
{
    QStringEncoder encoder(QStringConverter::System);
    const QByteArray bytes = encoder.encode(content);
    return writeFileAtomically(path, bytes, error);
}

constexpr qsizetype MaxFolderChars = 4096; // PATH_MAX

// The folder the next save dialog opens in: where the last save went, while
// that folder exists; the process's current folder otherwise.
QString saveFolder()
{
    // Only an absolute path of a sane length that is a folder now; a stored
    // value is not trusted further (isDir() looks, it opens nothing).
    const QString stored = Settings::value(Settings::Keys::saveFolder);
    if (!stored.isEmpty() && stored.size() <= MaxFolderChars && QDir::isAbsolutePath(stored)
        && QFileInfo(stored).isDir())
        return stored;
    return QDir::currentPath();
}

// Markup put first into a saved page, right after its body tag.
QString atBodyStart(QString page, const QString &html)
{
    const qsizetype body = page.indexOf(QLatin1String("<body"));
    const qsizetype bodyEnd = body < 0 ? -1 : page.indexOf(QLatin1Char('>'), body);
    if (bodyEnd < 0)
        return html + page;
    page.insert(bodyEnd + 1, html);
    return page;
}

// Links that work only inside the window (an anchor in the page, the
// synopsis' own commands) lead nowhere in a file: their text stays.
QString withoutInternalLinks(QString page)
{
    static const QRegularExpression internal(
        QStringLiteral("<a\\s[^>]*?href=\"(?!(?:https?|mailto|ftp):)[^\"]*\"[^>]*>(.*?)</a>"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    page.replace(internal, QStringLiteral("\\1"));
    return page;
}

// No line of a text file ends in white space (a no-break space and a tab
// are white space too, and a shown line ended in one).
QString withoutTrailingSpaces(const QString &text)
{
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), pos);
        const bool lineEnd = end >= 0;
        if (!lineEnd)
            end = text.size();
        qsizetype last = end;
        while (last > pos && (text.at(last - 1).isSpace() || text.at(last - 1) == QLatin1Char('\r')))
            --last;
        out += QStringView(text).mid(pos, last - pos);
        if (lineEnd)
            out += QLatin1Char('\n');
        pos = end + 1;
    }
    return out;
}

// ISO 8601 with the offset written out, "+00:00" in UTC too.
QString isoWithOffset(const QDateTime &time)
{
    const int offset = time.offsetFromUtc();
    const int minutes = qAbs(offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char(offset < 0 ? '-' : '+')
        + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}
} // namespace

QStringList QWhoisRequestForm::savedPreludeLines() const
{
    // A query is one line in the file whatever was typed.
    QString query = requestQuery;
    for (QChar &c : query) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QChar(0xFFFD);
    }
    const QDateTime when = requestTime.isValid() ? requestTime : QDateTime::currentDateTime();
    QStringList lines{tr("Query: %1").arg(query), tr("Date: %1").arg(isoWithOffset(when)),
                      tr("Program: Tallowmere Pro %1.%2 build %3")
                          .arg(unsigned(VERSION_MAJOR))
                          .arg(unsigned(VERSION_MINOR))
                          .arg(VERSION_BUILD)};
    for (QString &line : lines)
        line = withoutTrailingSpaces(line); // an empty query, spaces typed after one
    return lines;
}

// The prelude, then each answer under its header line with its bytes as
// received; a line feed ends an answer that has none, and a blank line
// comes between two. The header's byte count says where an answer ends.
QByteArray QWhoisRequestForm::savedRawFile() const
{
    QByteArray out = (savedPreludeLines().join(QLatin1Char('\n')) + QStringLiteral("\n\n")).toUtf8();
    for (qsizetype i = 0; i < rawChunks.size(); ++i) {
        const RawChunk &c = rawChunks.at(i);
        if (i > 0)
            out += '\n';
        out += rawHeaderLine(c.title, c.bytes.size(), c.totalBytes).toUtf8();
        out += '\n';
        out += c.bytes;
        if (!c.bytes.isEmpty() && !c.bytes.endsWith('\n'))
            out += '\n';
    }
    return out;
}

QString QWhoisRequestForm::summaryHtmlDocument() const
{
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\" /><title>%1</title></head>\n<body>\n%2</body></html>\n")
        .arg(tr("Summary").toHtmlEscaped(), summaryTab->html());
}

void QWhoisRequestForm::saveAnswer()
{
    const int tab = ui.tabWidget->currentIndex();
    QString defaultName, filter, caption;
    switch (tab) {
    case 0:
        defaultName = tr("/whoisResult.html");
        filter = tr("Web pages (*.html *.htm);;Text files (*.txt);;All Files (*)");
        caption = tr("Save WhoIs Result As");
        break;
    case 1:
        defaultName = tr("/rawResult.txt");
        filter = tr("Text files (*.txt);;All Files (*)");
        caption = tr("Save raw WhoIs Result As");
        break;
    case 2:
        defaultName = tr("/whoisSynopsis.html");
        filter = tr("Web pages (*.html *.htm);;All Files (*)");
        caption = tr("Save Synopsis As");
        break;
    case SummaryTabIndex:
        defaultName = tr("/whoisSummary.html");
        filter = tr("Web pages (*.html *.htm);;Text files (*.txt);;All Files (*)");
        caption = tr("Save Summary As");
        break;
    default:
        return;
    }

    QString folder = saveFolder();
    if (folder.endsWith(QLatin1Char('/')))
        folder.chop(1); // the root folder
    const QString chosen = SaveDialogs::saveFileName(this, caption, folder + defaultName, filter);
    if (chosen.isEmpty())
        return;
    // Remembered also when the file then cannot be written.
    Settings::setValue(Settings::Keys::saveFolder, QFileInfo(chosen).absolutePath());

    const bool plainText = tab == 1
                           || ((tab == 0 || tab == SummaryTabIndex) && !chosen.endsWith(QLatin1String(".html"), Qt::CaseInsensitive)
                               && !chosen.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive));
    QString fileName = chosen;
    if (plainText && !fileName.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive))
        fileName += QLatin1String(".txt");
    // The synopsis is always a page: a name without an extension says so.
    if (tab == 2 && QFileInfo(fileName).suffix().isEmpty())
        fileName += QLatin1String(".html");

    QString content;
    if (tab == 0)
        finishFormattedAnswer();
    // A saved answer starts with its summary, when the record has one.
    const bool withSummary =
        summaryTab->hasFacts() || summaryTab->record().registration != facts::Registration::Unknown;
    const QStringList prelude = savedPreludeLines();
    if (plainText && tab != 1) {
        if (tab == SummaryTabIndex) {
            content = summaryTab->text();
        } else {
            content = ui.answerTextBrowser->toPlainText();
            // The last line is a block of its own, without a line feed after it.
            if (!content.isEmpty() && !content.endsWith(QLatin1Char('\n')))
                content += QLatin1Char('\n');
            if (withSummary)
                content = summaryTab->text() + QLatin1Char('\n') + content;
        }
        content = withoutTrailingSpaces(prelude.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + content);
    } else if (tab != 1) {
        if (tab == SummaryTabIndex) {
            content = summaryHtmlDocument();
        } else if (tab == 0) {
            content = ui.answerTextBrowser->document()->toHtml();
            if (withSummary)
                content = atBodyStart(content, summaryTab->html() + QStringLiteral("<hr />\n"));
        } else {
            QTextDocument synopsis;
            ui.synopsisGenerator->renderSynopsis(&synopsis);
            content = synopsis.toHtml();
        }
        QString head = QStringLiteral("<p>");
        for (qsizetype i = 0; i < prelude.size(); ++i)
            head += (i > 0 ? QStringLiteral("<br />") : QString()) + prelude.at(i).toHtmlEscaped();
        content = withoutInternalLinks(atBodyStart(content, head + QStringLiteral("</p>\n")));
        content.replace(QChar(0x00a0), QLatin1String("&nbsp;"));
    }

    QString error;
    // Every raw answer as received, also what the raw tab still has to show
    // or shows in pieces, and in whatever charset it came.
    const bool written =
        tab == 1 ? writeFileAtomically(fileName, savedRawFile(), &error) : writeResultFile(fileName, content, &error);
    if (!written) {
        QString text = tr("The result could not be saved to %1:\n%2.").arg(QDir::toNativeSeparators(fileName), error);
        if (QFileInfo(fileName).isFile())
            text += QLatin1Char('\n') + tr("The file there is unchanged.");
        SaveDialogs::warn(this, tr("Save Result"), text);
    }
}
