/*
 * Shows a request's facts as a two-column table of labels and values, and gives the same rows as
 * aligned text and as HTML for copying and saving. start() makes a new facts::RequestRecord.
 * addAnswer, addLog and setRoutingOriginAs feed that record, and after each change current is
 * recomputed and rebuild() refills the table. Long answers are read on the thread pool. A queue
 * keeps later answers and logs behind a pending one so they enter the record in arrival order, and
 * a generation counter discards results belonging to an earlier request. rows() is the single
 * source for the table, html(), text() and the Copy all button, and the table itself is created
 * only by buildView().
 */
#include "summarytab.h"

#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/recordtext.h"
#include "engine/requestrecord.h"
#include "gui/app/theme.h"
#include "gui/app/urllauncher.h"

namespace {
// This role holds the address a value cell opens. Qt::UserRole itself marks attention cells in
// rebuild().
constexpr int LinkRole = Qt::UserRole + 1;

// Values of these keys are shown as a date plus its distance from today rather than as the raw
// text.
bool isDateKey(facts::Key key)
{
    return key == facts::Key::Created || key == facts::Key::Updated || key == facts::Key::Expires;
}

// Server text shown in a cell or a tip: no control characters.
QString plain(QString text)
{
    // Each character is replaced in place, one for one, so the length is kept. Line and paragraph
    // separators are listed apart because they are not control or format characters, yet they
    // would break a value onto several lines.
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format || c == QChar(0x2028)
            || c == QChar(0x2029))
            c = QLatin1Char(' ');
    }
    return text;
}

// The address a value opens: mail for an e-mail address, the page for an
// http or https address; nothing else (no file:, javascript:, ...).
QString linkOf(const QString &value)
{
    static const QRegularExpression mail(QStringLiteral("^[A-Za-z0-9.!#$%&'*+/=?^_`{|}~-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$"));
    if (mail.match(value).hasMatch())
        return QStringLiteral("mailto:") + value;
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty()
        && !value.contains(QLatin1Char(' ')))
        return url.toString(QUrl::FullyEncoded);
    return QString();
}

// Builds a tooltip saying where a value came from, one line per filled-in field. Server, URL and
// line text pass through plain(). A source with nothing filled in gives an empty tip.
QString sourceTip(const facts::Source &s)
{
    QStringList lines;
    if (!s.server.isEmpty())
        lines << QObject::tr("Server: %1").arg(plain(s.server));
    if (!s.url.isEmpty())
        lines << QObject::tr("URL: %1").arg(plain(s.url));
    if (!s.protocol.isEmpty())
        lines << QObject::tr("Protocol: %1").arg(s.protocol);
    if (!s.role.isEmpty())
        lines << QObject::tr("Role: %1").arg(s.role);
    // A line number of zero or less means no source line, and the line is left out.
    if (s.line > 0)
        lines << QObject::tr("Line %1: %2").arg(s.line).arg(plain(s.lineText));
    return lines.join(QLatin1Char('\n'));
}
} // namespace

SummaryTab::SummaryTab(QWidget *parent)
    : QWidget(parent)
{
    copyAllButton = new QPushButton(tr("Copy all"), this);
    copyAllButton->setObjectName(QStringLiteral("copyAllButton"));
    copyAllButton->setToolTip(tr("Copies the whole summary as aligned text."));
    connect(copyAllButton, &QPushButton::clicked, this, &SummaryTab::copyAll);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 0, 4, 4);
    bar->addStretch(1);
    bar->addWidget(copyAllButton);
    layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addLayout(bar);
    // Starts from an empty record, so rows(), text() and the button state all work before any
    // request.
    start(QString());
}

// The table is built when the tab is first shown or asked for: a window
// starts on another tab, and the table was a few ms of every start.
void SummaryTab::buildView()
{
    // A later call returns at once, so showEvent and table() can both call this freely.
    if (view)
        return;
    view = new QTableWidget(0, 2, this);
    view->setObjectName(QStringLiteral("summaryTable"));
    view->setAccessibleName(tr("Summary of the answer"));
    view->horizontalHeader()->hide();
    view->verticalHeader()->hide();
    // One line of text a row, like a list; the style's default is roomier.
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height comes from the font: a 16 px line gives 22 px rows.
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setStretchLastSection(true);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setShowGrid(false);
    view->setWordWrap(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter catches the Copy key in the table; see eventFilter.
    view->installEventFilter(this);
    // Names the table's corner select-all button for screen readers.
    for (QAbstractButton *corner : view->findChildren<QAbstractButton *>())
        corner->setAccessibleName(tr("Select the whole summary"));
    connect(view, &QWidget::customContextMenuRequested, this, &SummaryTab::showMenu);
    connect(view, &QTableWidget::itemActivated, this, &SummaryTab::openLink);
    layout->insertWidget(0, view);
    // Tab goes from the table to the button below it, as they are placed.
    setTabOrder(view, copyAllButton);
    // Colours are set first, then the rows. rebuild() returned early while view was null, so the
    // table is filled here.
    paintView();
    rebuild();
    // Built while the tab shows: shown now, not on the next turn of the loop.
    if (isVisible())
        view->show();
}

QTableWidget *SummaryTab::table() const
{
    // The table is built on demand even from this const accessor, so a caller always gets a filled
    // table.
    const_cast<SummaryTab *>(this)->buildView();
    return view;
}

void SummaryTab::showEvent(QShowEvent *event)
{
    buildView();
    QWidget::showEvent(event);
}

void SummaryTab::paintView()
{
    const Theme::Colors &set = Theme::current();
    Theme::paintView(view, set);
    Theme::setFocusEdge(view, set);
}

SummaryTab::~SummaryTab() = default;

void SummaryTab::start(const QString &query)
{
    // Answers still being read belong to the request before.
    ++generation;
    // Queued items of the old request are dropped. Its worker threads still finish, but their
    // results fail the generation check.
    queued.clear();
    request = std::make_unique<facts::RequestRecord>(query);
    // current is a copy of the record's result and is refreshed after every change to the record.
    current = request->result();
    rebuild();
}

// A long answer is read in another thread: reading a few hundred thousand
// lines would keep the window from input for most of a second. What it
// says is added in the order the answers came.
void SummaryTab::addAnswer(const AnswerEvent &event)
{
    // Either raw text or JSON longer than ReadApartChars sends the answer to a worker thread.
    const bool longAnswer = event.rawText.size() > ReadApartChars || event.json.size() > ReadApartChars;
    // A short answer with nothing waiting is read and added at once.
    if (!longAnswer && queued.isEmpty()) {
        addRead(facts::RequestRecord::read(event, request->hostName()));
        return;
    }
    Queued item;
    // A short answer behind a pending long one is read now but waits in the queue, so answers stay
    // in arrival order.
    if (!longAnswer) {
        item.ready = true;
        item.answer = facts::RequestRecord::read(event, request->hostName());
        queued.append(item);
        return;
    }
    // Ids tell pending items apart for the finished handler below.
    item.id = ++lastId;
    queued.append(item);
    auto promise = std::make_shared<QPromise<facts::RequestRecord::ReadAnswer>>();
    auto *watcher = new QFutureWatcher<facts::RequestRecord::ReadAnswer>(this);
    // The handler captures the generation current at the start. Once start() has raised it, the
    // result is discarded, and that queue entry is already gone.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ofRun = generation, id = item.id] {
        watcher->deleteLater();
        // A result count of zero means the task finished without adding a result.
        if (ofRun != generation || watcher->future().resultCount() == 0)
            return;
        for (Queued &q : queued) {
            if (q.id == id) {
                q.answer = watcher->result();
                q.ready = true;
            }
        }
        addReadyOnes();
    });
    watcher->setFuture(promise->future());
    // The event and the host name are captured by value, so the worker reads nothing of this
    // widget while it runs.
    QThreadPool::globalInstance()->start([promise, event, host = request->hostName()] {
        promise->start();
        promise->addResult(facts::RequestRecord::read(event, host));
        promise->finish();
    });
}

void SummaryTab::addReadyOnes()
{
    // Items leave only from the front. With a queue of [long pending, short ready], nothing is
    // added until the long one finishes, and then both go in order.
    while (!queued.isEmpty() && queued.constFirst().ready) {
        const Queued q = queued.takeFirst();
        if (q.log)
            addLogNow(*q.log);
        else
            addRead(q.answer);
    }
}

void SummaryTab::addRead(const facts::RequestRecord::ReadAnswer &answer)
{
    // factsArrived fires when the record passes from no facts to some, not on every answer.
    const bool had = hasFacts();
    request->add(answer);
    current = request->result();
    rebuild();
    if (!had && hasFacts())
        Q_EMIT factsArrived();
}

void SummaryTab::addLog(const LogEvent &event)
{
    // Only failed RDAP lookups change the summary; every other log event is ignored.
    if (event.message != LogEvent::RdapFailed)
        return;
    // Queued behind pending answers, so the failure reaches the record in arrival order.
    if (!queued.isEmpty()) {
        Queued item;
        item.ready = true;
        item.log = event;
        queued.append(item);
        return;
    }
    addLogNow(event);
}

void SummaryTab::addLogNow(const LogEvent &event)
{
    request->addLog(event);
    current = request->result();
    rebuild();
}

void SummaryTab::setRoutingOriginAs(const QString &address, const QStringList &asNumbers, const QString &server)
{
    // A synopsis of an earlier request, or of another host, is not this
    // record's.
    const QHostAddress about(current.query);
    // Parsed addresses are compared, so two spellings of one IP match. A query that is no address,
    // or an empty AS list, changes nothing.
    if (about.isNull() || about != QHostAddress(address) || asNumbers.isEmpty())
        return;
    facts::Source source;
    source.server = server;
    source.protocol = QStringLiteral("routing");
    const bool had = hasFacts();
    request->setOriginAs(asNumbers, source);
    current = request->result();
    rebuild();
    if (!had && hasFacts())
        Q_EMIT factsArrived();
}

void SummaryTab::setToday(const QDate &day)
{
    // A fixed day keeps date distances and expiry flags stable. An invalid date returns to the
    // current day.
    fixedToday = day;
    rebuild();
}

QDate SummaryTab::today() const
{
    // The UTC day is used, so distances do not shift with the local time zone.
    return fixedToday.isValid() ? fixedToday : QDateTime::currentDateTimeUtc().date();
}

QList<SummaryTab::Row> SummaryTab::rows() const
{
    using facts::Key;
    QList<Row> out;
    const QDate day = today();
    // The Registration rows appear once there is a query, a verdict or any fact. A record started
    // with an empty query therefore gives no rows at all, and Copy all is disabled.
    if (!current.query.isEmpty() || current.registration != facts::Registration::Unknown || !current.isEmpty()) {
        Row verdict;
        verdict.label = tr("Registration");
        verdict.value = QString::fromLatin1(facts::registrationName(current.registration));
        verdict.tip = sourceTip(current.evidenceSource);
        verdict.attention = current.registration == facts::Registration::RateLimited;
        out << verdict;
        if (!current.evidence.isEmpty())
            out << Row{tr("Evidence"), plain(current.evidence), {}, sourceTip(current.evidenceSource), false, false};
    }
    // Keys are walked in enum order, and only a key's first fact carries its label, so three name
    // servers give one labelled row and two with blank labels.
    for (int k = 0; k < int(Key::KeyCount); ++k) {
        const Key key = Key(k);
        const QList<facts::Fact> list = current.facts(key);
        for (int i = 0; i < list.size(); ++i) {
            const facts::Fact &fact = list.at(i);
            Row row;
            row.label = i == 0 ? facts::keyLabel(key) : QString();
            row.tip = sourceTip(fact.source);
            if (fact.redacted) {
                row.value = tr("redacted");
                row.redacted = true;
            } else if (isDateKey(key)) {
                // Only the first ten characters are parsed. A value like YYYY-MM-DDThh:mm:ss is
                // shown as its date part with a distance, and the full text moves into the tip.
                const QDate date = QDate::fromString(fact.value.left(10), Qt::ISODate);
                row.value = date.isValid() ? date.toString(Qt::ISODate) + QStringLiteral(" (")
                                                 + facts::distanceText(date, day) + QLatin1Char(')')
                                           : plain(fact.value);
                if (fact.value.size() > 10)
                    row.tip = tr("Value: %1").arg(plain(fact.value)) + QLatin1Char('\n') + row.tip;
                // Flags an expiry within ExpirySoonDays. A date already past is flagged too, since
                // daysTo is then negative.
                row.attention = key == Key::Expires && date.isValid() && day.daysTo(date) <= ExpirySoonDays;
            } else {
                row.value = plain(fact.value);
                row.link = linkOf(fact.value);
                // Status values are compared without case, and only these two are flagged.
                row.attention = key == Key::Status
                                && (fact.value.compare(QLatin1String("redemptionPeriod"), Qt::CaseInsensitive) == 0
                                    || fact.value.compare(QLatin1String("pendingDelete"), Qt::CaseInsensitive) == 0);
            }
            out << row;
        }
    }
    // Unread lines go under a single Not read label, each shown as its key label and the quoted
    // text.
    for (int i = 0; i < current.unread.size(); ++i) {
        const facts::Unread &u = current.unread.at(i);
        Row row{i == 0 ? tr("Not read") : QString(),
                facts::keyLabel(u.key) + QStringLiteral(": \"") + plain(u.text) + QLatin1Char('"'), {},
                sourceTip(u.source), false, false};
        out << row;
    }
    return out;
}

void SummaryTab::rebuild()
{
    const Theme::Colors &set = Theme::current();
    const QList<Row> list = rows();
    // Enabled from rows(), even before the table exists.
    copyAllButton->setEnabled(!list.isEmpty());
    if (!view)
        return;
    // Rows are rebuilt from scratch each time; clearContents deletes the old items.
    view->clearContents();
    view->setRowCount(int(list.size()));
    for (int r = 0; r < list.size(); ++r) {
        const Row &row = list.at(r);
        auto *label = new QTableWidgetItem(row.label);
        QFont bold = view->font();
        bold.setBold(true);
        label->setFont(bold);
        auto *value = new QTableWidgetItem(row.value);
        value->setToolTip(row.tip);
        label->setToolTip(row.tip);
        if (row.redacted) {
            QFont italic = view->font();
            italic.setItalic(true);
            value->setFont(italic);
            value->setForeground(set.muted);
        }
        if (!row.link.isEmpty()) {
            QFont underlined = view->font();
            underlined.setUnderline(true);
            value->setFont(underlined);
            value->setForeground(set.link);
            value->setData(LinkRole, row.link);
            value->setToolTip(tr("Double-click or Enter opens %1").arg(row.link)
                              + (row.tip.isEmpty() ? QString() : QStringLiteral("\n") + row.tip));
        }
        if (row.attention) {
            for (QTableWidgetItem *item : {label, value}) {
                item->setBackground(set.attention);
                item->setForeground(set.attentionText);
                // Qt::UserRole marks an attention cell, separate from LinkRole.
                item->setData(Qt::UserRole, true);
            }
        }
        view->setItem(r, 0, label);
        view->setItem(r, 1, value);
    }
    // Labels as wide as the longest, with a gap before the values.
    view->resizeColumnToContents(0);
    // Adds the width of "MM" after the longest label.
    view->setColumnWidth(0, view->columnWidth(0) + view->fontMetrics().horizontalAdvance(QStringLiteral("MM")));
}

void SummaryTab::applyTheme()
{
    // The table is repainted only once it exists. rebuild() still runs, to refresh the button
    // state.
    if (view)
        paintView();
    rebuild();
}

QString SummaryTab::text() const
{
    // Empty exactly when rows() is, which matches a disabled Copy all. Otherwise it is
    // facts::summaryLines with a final line feed.
    if (rows().isEmpty())
        return QString();
    return facts::summaryLines(current, today()).join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString SummaryTab::html() const
{
    const Theme::Colors &set = Theme::current();
    // Built from rows() alone, so it works without the table. Every label, value, tip and link is
    // HTML-escaped, and the colours come from the current theme.
    QString out = QStringLiteral("<table class=\"summary\" cellspacing=\"0\" cellpadding=\"3\">\n");
    for (const Row &row : rows()) {
        const QString style = row.attention ? QStringLiteral(" style=\"background-color: %1; color: %2\"")
                                                  .arg(set.attention.name(), set.attentionText.name())
                                            : QString();
        QString value = row.value.toHtmlEscaped();
        if (row.redacted)
            value = QStringLiteral("<i style=\"color: %1\">%2</i>").arg(set.muted.name(), value);
        else if (!row.link.isEmpty())
            value = QStringLiteral("<a href=\"%1\">%2</a>").arg(row.link.toHtmlEscaped(), value);
        out += QStringLiteral("<tr%1><th align=\"left\" valign=\"top\">%2</th><td title=\"%3\">%4</td></tr>\n")
                   .arg(style, row.label.toHtmlEscaped(), row.tip.toHtmlEscaped(), value);
    }
    out += QStringLiteral("</table>\n");
    return out;
}

void SummaryTab::copySelection() const
{
    if (!view)
        return;
    QList<QTableWidgetItem *> items = view->selectedItems();
    if (items.isEmpty())
        return;
    // Items are sorted by row and then column, so the copied text follows the table's layout.
    std::sort(items.begin(), items.end(), [](QTableWidgetItem *a, QTableWidgetItem *b) {
        return a->row() != b->row() ? a->row() < b->row() : a->column() < b->column();
    });
    QStringList lines;
    int lastRow = -1;
    for (QTableWidgetItem *item : items) {
        // Cells of one row are joined by tabs and rows by line feeds, so a two-cell row copies as
        // "label<TAB>value".
        if (item->row() != lastRow)
            lines << item->text();
        else
            lines.last() += QLatin1Char('\t') + item->text();
        lastRow = item->row();
    }
    QApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

void SummaryTab::copyAll() const
{
    QApplication::clipboard()->setText(text());
}

void SummaryTab::openLink(QTableWidgetItem *item) const
{
    if (!item)
        return;
    const QString link = item->data(LinkRole).toString();
    if (!link.isEmpty())
        UrlLauncher::open(QUrl(link, QUrl::StrictMode));
}

void SummaryTab::showMenu(const QPoint &pos)
{
    // Right-clicking an unselected cell makes it the whole selection, so Copy acts on what was
    // clicked. On a selected cell the selection stays as it is.
    QTableWidgetItem *item = view->itemAt(pos);
    if (item && !item->isSelected()) {
        view->clearSelection();
        item->setSelected(true);
    }
    QMenu menu(this);
    QAction *copy = menu.addAction(tr("Copy"), this, &SummaryTab::copySelection);
    copy->setEnabled(!view->selectedItems().isEmpty());
    if (item && !item->data(LinkRole).toString().isEmpty())
        menu.addAction(tr("Open Link"), this, [this, item] { openLink(item); });
    menu.addSeparator();
    // Enabled only when the table has rows.
    menu.addAction(tr("Copy all"), this, &SummaryTab::copyAll)->setEnabled(view->rowCount() > 0);
    menu.exec(view->viewport()->mapToGlobal(pos));
}

bool SummaryTab::eventFilter(QObject *watched, QEvent *event)
{
    // The Copy key copies the selection as tab-separated text and is consumed, so the table's own
    // key handling does not run.
    if (watched == view && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Copy)) {
        copySelection();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}
