/*
 * Drives the Synopsis tab on the GUI thread. The constructor starts the worker thread, and
 * startSynopsis() copies the request inputs into a SynopsisRequest and hands it over under a new
 * generation number. event() takes the worker's posted message, progress and ready events and
 * drops any whose generation differs from the current one. A ready event moves its result into
 * shown, which all later drawing reads; showVariant() draws one host record as image-framed
 * sections, and ExecScript() answers the links in that text. plainSynopsisHtml(), renderSynopsis()
 * and printSynopsis() build a frameless, bordered form of the same sections for printing.
 */
#include "tlwsynopsiswidget.h"

#include <QPrinter>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>

#include "gui/app/theme.h"
#include "gui/synopsis/synopsisrendering.h"
#include "synopsis/tlwsynopsisthread.h"

TlwSynopsisWidget::TlwSynopsisWidget(QWidget *parent)
    : QWidget(parent)
{
    ui.setupUi(this);
    // The browser and the progress widgets start hidden; showMessage(), showProgress() and the
    // ready event each decide which part is visible afterwards.
    ui.SynopsisTextBrowser->hide();
    ui.SynopsisProgressMessage->hide();
    ui.SynopsisProgressFrame->hide();
    // Script links clicked in the rendered synopsis arrive in ExecScript() as a name and its
    // parameter pairs.
    connect(ui.SynopsisTextBrowser, &FunTextBrowser::ExecScript, this, &TlwSynopsisWidget::ExecScript);
    Theme::paintView(ui.SynopsisTextBrowser, Theme::current());
    ui.SynopsisTextBrowser->document()->setDefaultStyleSheet(Theme::linkStyleSheet(Theme::current()));

    // The worker gets this widget as the target of its posted events, and the WorkerOwner stops it
    // when the widget goes; it is started at once so it is waiting before the first
    // startSynopsis().
    worker = WorkerOwner<TlwSynopsisThread>(new TlwSynopsisThread(this), this);
    worker->start(QThread::InheritPriority);
}

// After the owner's stop() the worker posts nothing more to this object; its
// thread is deleted once the step it is in has ended, unwaited.
TlwSynopsisWidget::~TlwSynopsisWidget() = default;

void TlwSynopsisWidget::startSynopsis()
{
    // The inputs are assigned into a request object, so later changes to the members here do not
    // reach a generation that is already running.
    SynopsisRequest request;
    request.mxRecords = mxRecords;
    request.aRecords = aRecords;
    request.srvRecords = srvRecords;
    request.emailAddress = emailAddress;
    request.serverAddress = serverAddress;
    request.domain = domain;
    request.analysedHost = analysedHost;
    request.emailMode = emailMode;
    request.serverMode = serverMode;

    // The new number makes every event still queued from the previous run fail the check in
    // event(); the first request gets 1, so 0 means none has started.
    ++generation;
    // Resetting shown to a default result drops the previous run's records, so nothing stale is
    // drawn or printed before the new ready event.
    shown = SynopsisResult();
    worker->startSynopsis(request, generation);
}

void TlwSynopsisWidget::stopSynopsis()
{
    // While the request's DNS look-ups run they are what is stopped, and the worker is not asked.
    if (lookupRunning()) {
        abortLookup();
        showMessage(tr("A synopsis will be generated when you execute a trace."));
        return;
    }
    // Generation 0 means no synopsis was ever started, so the tab keeps its current text.
    if (generation == 0)
        return;
    // A run the worker had not yet taken posts nothing of its own.
    if (worker->stopSynopsis())
        showMessage(tr("A synopsis will be generated when you execute a trace."));
}

// In place of a message box, which would take the next key typed: the tab
// shows it, the form's log gets it as one line.
void TlwSynopsisWidget::notice(const QString &text)
{
    showMessage(text);
    // Only the copy sent to the log is flattened: "No mail server\nfor x" stays two lines in the
    // tab but reaches the log as "No mail server for x".
    Q_EMIT lookupMessage(QString(text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    // Tells the form that this request's look-ups are over, even though no generation starts.
    Q_EMIT lookupEnded();
}

void TlwSynopsisWidget::showProgress(const QString &text)
{
    // Progress replaces both the browser and the placeholder label; showMessage() and the ready
    // event hide the frame and message again.
    ui.SynopsisProgressMessage->setText(text);
    ui.SynopsisProgressFrame->show();
    ui.SynopsisTextBrowser->hide();
    ui.SynopsisProgressMessage->show();
    ui.TempSynopsisLabel->hide();
}

void TlwSynopsisWidget::applyTheme()
{
    Theme::paintView(ui.SynopsisTextBrowser, Theme::current());
    // The default style sheet belongs to the document, so the new theme's link style must be set
    // on it here as well.
    ui.SynopsisTextBrowser->document()->setDefaultStyleSheet(Theme::linkStyleSheet(Theme::current()));
    // The frames are images of the set: a shown synopsis is drawn again.
    if (ui.SynopsisTextBrowser->isVisibleTo(this))
        showVariant(-1);
}

void TlwSynopsisWidget::showMessage(const QString &text)
{
    // Only the label is left visible; the browser keeps its content but, being hidden, is not
    // redrawn by applyTheme() or printed by renderSynopsis().
    ui.TempSynopsisLabel->setText(text);
    ui.SynopsisProgressFrame->hide();
    ui.SynopsisTextBrowser->hide();
    ui.SynopsisProgressMessage->hide();
    ui.TempSynopsisLabel->show();
}

bool TlwSynopsisWidget::event(QEvent *e)
{
    // Events of a generation other than the current one are dropped: they
    // come from a run that a newer request has replaced.
    switch (int(e->type())) {
    // Each synopsis case returns true, matched or dropped, so these events never reach
    // QWidget::event(); the casts rely on each event class having its own EventType.
    case SynopsisMessageEvent::EventType: {
        const auto *message = static_cast<SynopsisMessageEvent *>(e);
        if (message->generation == generation)
            showMessage(message->text);
        return true;
    }
    case SynopsisProgressEvent::EventType: {
        const auto *progress = static_cast<SynopsisProgressEvent *>(e);
        if (progress->generation != generation)
            return true;
        showProgress(progress->text);
        return true;
    }
    case SynopsisReadyEvent::EventType: {
        // Taken by non-const reference so the result can be moved out of the event rather than
        // copied.
        SynopsisResult &result = static_cast<SynopsisReadyEvent *>(e)->result;
        if (result.generation != generation)
            return true;
        shown = std::move(result);
        // A negative preferredIndex falls back to the current index, and an index outside
        // hostRecords draws nothing.
        showVariant(shown.preferredIndex);
        ui.SynopsisProgressFrame->hide();
        ui.SynopsisTextBrowser->show();
        ui.TempSynopsisLabel->hide();
        ui.SynopsisProgressMessage->hide();
        QString address, server;
        // address and server are outputs of queryOriginAs(); the form hears of the origin AS only
        // when at least one number comes back.
        const QStringList originAs = shown.queryOriginAs(&address, &server);
        if (!originAs.isEmpty())
            Q_EMIT originAsFound(address, originAs, server);
        return true;
    }
    default:
        // Every other event gets the normal widget handling.
        return QWidget::event(e);
    }
}

void TlwSynopsisWidget::ExecScript(QString name, QList<QPair<QString, QString>> Params)
{
    // A link without an idx parameter runs neither command; only the first idx pair counts, and a
    // non-numeric value gives 0, so idx=abc selects the first entry.
    int index = 0;
    bool found = false;
    for (const auto &p : Params) {
        if (p.first == QLatin1String("idx")) {
            bool ok = false;
            index = p.second.toInt(&ok, 10);
            if (!ok)
                index = 0;
            found = true;
            break;
        }
    }
    if (!found)
        return;

    // changesynopsis switches the host record drawn; showVariant() ignores an index outside
    // hostRecords.
    if (name == QLatin1String("changesynopsis")) {
        showVariant(index);
    } else if (name == QLatin1String("changedns")) {
        // changedns changes which address of the current record is drawn; the index is stored in
        // shown, so it lasts until the next ready event, and -1 redraws the same record with it.
        if (currentIndex < 0 || currentIndex >= shown.hostRecords.size())
            return;
        shown.hostRecords[currentIndex].addressIndex = index;
        showVariant(-1);
    }
}

void TlwSynopsisWidget::showVariant(int i)
{
    // -1, as used by applyTheme() and changedns, means redraw the current record; before any
    // record is drawn currentIndex is -1, so nothing happens.
    if (i < 0)
        i = currentIndex;
    if (i < 0 || i >= shown.hostRecords.size())
        return;
    currentIndex = i;
    // Cleared first because insertSection() always appends at the document's end.
    ui.SynopsisTextBrowser->clear();

    // The framed view and plainSynopsisHtml() both take their texts from
    // SynopsisRendering::sections(), so both show the same values.
    const SynopsisRendering::Sections s = SynopsisRendering::sections(shown, i);
    // The e-mail or servers table comes before the valid check, so it is drawn even when the
    // record's other sections are not.
    if (shown.shownEmailMode)
        insertSection(tr("E-MAIL"), QStringLiteral("eml"), s.table);
    else if (shown.shownServerMode)
        insertSection(tr("Servers"), QStringLiteral("eml"), s.table);
    if (!s.valid)
        return;
    if (s.hasDns)
        insertSection(tr("DNS"), QStringLiteral("dns"), s.dns);
    // Unlike plainSynopsisHtml(), empty routing and intercept sections are left out here.
    if (!s.routing.isEmpty())
        insertSection(tr("ROUTING"), QStringLiteral("rou"), s.routing);
    if (!s.location.isEmpty())
        insertSection(tr("LOCATION"), QStringLiteral("reg"), s.location);
    if (!s.intercept.isEmpty())
        insertSection(tr("INTERCEPT"), QStringLiteral("int"), s.intercept);
}

void TlwSynopsisWidget::insertSection(const QString &title, const QString &prefix, const QString &html)
{
    // res is joined directly to the file names: prefix "dns" gives res + "dns_lt.png". Only the
    // three top-row images depend on the prefix; the other five are shared by every section.
    const QString res = Theme::current().synopsisImages;
    QTextCursor cursor(ui.SynopsisTextBrowser->document());
    // Appending at the end keeps the sections in the order showVariant() inserts them.
    cursor.movePosition(QTextCursor::End);

    QTextTableFormat format;
    format.setAlignment(Qt::AlignLeft);
    format.setCellPadding(0);
    format.setCellSpacing(0);
    format.setBorder(0);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    // Two fixed 10-pixel edge columns frame a variable middle column that takes the rest of the
    // full width.
    format.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 10),
                                      QTextLength(QTextLength::VariableLength, 0),
                                      QTextLength(QTextLength::FixedLength, 10)});
    QTextTable *table = cursor.insertTable(3, 3, format);

    // Sets an image as the cell's tiled background and returns the cell, so the top edge can take
    // the title in the same expression.
    auto background = [table](int row, int column, const QString &image) {
        QTextTableCell cell = table->cellAt(row, column);
        QTextTableCellFormat f = cell.format().toTableCellFormat();
        f.setBackground(QBrush(QPixmap(image)));
        cell.setFormat(f);
        return cell;
    };

    table->cellAt(0, 0).firstCursorPosition().insertImage(res + prefix + QStringLiteral("_lt.png"));
    background(0, 1, res + prefix + QStringLiteral("_t.png"))
        .firstCursorPosition()
        .insertHtml(QStringLiteral("<table border=\"0\" cellpadding=\"0\" cellspacing=\"5\" width=\"100%\" "
                                   "height=\"100%\"><tr><td><b>")
                    + title + QStringLiteral("</b></td></tr></table>"));
    table->cellAt(0, 2).firstCursorPosition().insertImage(res + prefix + QStringLiteral("_rt.png"));
    background(1, 0, res + QStringLiteral("left.png"));
    table->cellAt(1, 1).firstCursorPosition().insertHtml(html);
    background(1, 2, res + QStringLiteral("right.png"));
    table->cellAt(2, 0).firstCursorPosition().insertImage(res + QStringLiteral("lb.png"));
    background(2, 1, res + QStringLiteral("bottom.png"));
    table->cellAt(2, 2).firstCursorPosition().insertImage(res + QStringLiteral("rb.png"));

    // The cursor is moved past the new table before a 3-pixel-high empty table is added as the gap
    // to the next section.
    cursor.movePosition(QTextCursor::End);
    cursor.insertHtml(QStringLiteral("<table border=\"0\" cellpadding=\"0\" cellspacing=\"0\" height=\"3\">"
                                     "<tr><td></td></tr></table>"));
}

QString TlwSynopsisWidget::plainSynopsisHtml() const
{
    // Returns an empty string when currentIndex names no record, and no sections are built.
    if (currentIndex < 0 || currentIndex >= shown.hostRecords.size())
        return QString();
    auto section = [](const QString &title, const QString &html) {
        return QStringLiteral("<table border=\"1\" cellpadding=\"3\" cellspacing=\"0\" width=\"100%\">"
                              "<tr><td width=\"100%\"><b>")
            + title + QStringLiteral("</b></td></tr><tr><td>") + html + QStringLiteral("</td></tr></table><br>");
    };

    const SynopsisRendering::Sections s = SynopsisRendering::sections(shown, currentIndex);
    QString out;
    // Unlike showVariant(), the valid flag is not consulted, and the routing and intercept
    // sections are always added, even when empty.
    if (shown.shownEmailMode)
        out += section(tr("E-MAIL"), s.table);
    else if (shown.shownServerMode)
        out += section(tr("Servers"), s.table);
    if (s.hasDns)
        out += section(tr("DNS"), s.dns);
    out += section(tr("ROUTING"), s.routing);
    if (!s.location.isEmpty())
        out += section(tr("LOCATION"), s.location);
    out += section(tr("INTERCEPT"), s.intercept);
    return out;
}

void TlwSynopsisWidget::renderSynopsis(QTextDocument *doc)
{
    // The 8pt Verdana font is set twice: as the document default and on the span that wraps the
    // inserted text.
    doc->setDefaultStyleSheet(QStringLiteral("font-family:'Verdana';\nfont-size:8pt;"));
    QTextCursor cursor(doc);
    // The synopsis is used only while the browser would be visible, that is after a ready event
    // that no message or progress has replaced; otherwise the page carries only the no-data line.
    const QString body = ui.SynopsisTextBrowser->isVisibleTo(this) ? plainSynopsisHtml()
                                                                   : tr("There is no synopsis data.");
    cursor.insertHtml(QStringLiteral("<span style=\"font-family:'Verdana';font-size:8pt;\">") + body
                      + QStringLiteral("</span>"));
}

void TlwSynopsisWidget::printSynopsis(QPrinter *printer)
{
    // A local document is built afresh, so printing never touches the browser's own document or
    // its image frames.
    QTextDocument doc;
    renderSynopsis(&doc);
    doc.print(printer);
}
