// Save Result: writes the current tab to a file the user chooses.

#include <QDir>
#include <QFileInfo>
#include <QStringEncoder>
#include <QTextDocument>

#include "core/atomicfile.h"
#include "core/settings.h"
#include "gui/form/qwhoisrequestform.h"
#include "gui/form/savedialogs.h"
#include "gui/form/summarytab.h"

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

// The summary table before what follows the body tag of a saved page.
QString withSummaryTable(QString page, const QString &table)
{
    const qsizetype body = page.indexOf(QLatin1String("<body"));
    const qsizetype bodyEnd = body < 0 ? -1 : page.indexOf(QLatin1Char('>'), body);
    if (bodyEnd < 0)
        return table + page;
    page.insert(bodyEnd + 1, table + QStringLiteral("<hr />\n"));
    return page;
}
} // namespace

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

    QString content;
    if (tab == 0)
        finishFormattedAnswer();
    // A saved answer starts with its summary, when the record has one.
    const bool withSummary =
        summaryTab->hasFacts() || summaryTab->record().registration != facts::Registration::Unknown;
    if (tab == SummaryTabIndex) {
        content = plainText ? summaryTab->text() : summaryHtmlDocument();
    } else if (tab == 1) {
        // Every raw answer as received, also what the raw tab still has to
        // show or shows in pieces.
        content = rawText;
    } else if (plainText) {
        content = ui.answerTextBrowser->toPlainText();
        // The last line is a block of its own, without a line feed after it.
        if (!content.isEmpty() && !content.endsWith(QLatin1Char('\n')))
            content += QLatin1Char('\n');
        if (withSummary)
            content = summaryTab->text() + QLatin1Char('\n') + content;
    } else {
        if (tab == 0) {
            content = ui.answerTextBrowser->document()->toHtml();
            if (withSummary)
                content = withSummaryTable(content, summaryTab->html());
        } else {
            QTextDocument synopsis;
            ui.synopsisGenerator->renderSynopsis(&synopsis);
            content = synopsis.toHtml();
        }
        content.replace(QChar(0x00a0), QLatin1String("&nbsp;"));
    }

    QString error;
    if (!writeResultFile(fileName, content, &error)) {
        QString text = tr("The result could not be saved to %1:\n%2.").arg(QDir::toNativeSeparators(fileName), error);
        if (QFileInfo(fileName).isFile())
            text += QLatin1Char('\n') + tr("The file there is unchanged.");
        SaveDialogs::warn(this, tr("Save Result"), text);
    }
}
