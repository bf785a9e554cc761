/*
 * Shows a large read-only text without a text document: each appended text is kept as a piece that
 * records its starting offset. A row index records where each row starts, breaking after every
 * line feed and after every wrap characters. The index is built a step per turn of the event loop
 * by indexTimer, so a long answer never stalls the window. Painting, hit testing and cursor moves
 * lay out only the rows they touch and keep the layouts in a bounded cache. Selection, search,
 * match marks, copying and an accessibility interface all work on absolute character offsets over
 * the pieces.
 */
#include "rawtextview.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPagedPaintDevice>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

namespace {
constexpr int Margin = 4;
// The layout cache holds at most this many rows' layouts; a row that has dropped out is laid out
// again when next painted.
constexpr int LayoutCacheRows = 400;

// Used for double-click word selection and for the accessible word boundary; combining marks count
// as part of a word.
bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c.isMark();
}
} // namespace

// A screen reader reads the text through this: its name, role and text.
class RawTextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface
{
public:
    // Reports the view as an editable-text role, and state() then marks it read-only, multi-line
    // and selectable.
    explicit RawTextViewAccessible(RawTextView *view)
        : QAccessibleWidget(view, QAccessible::EditableText)
    {
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // Only the text interface is answered here; every other interface type comes from the
        // widget base.
        if (t == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.selectableText = true;
        return s;
    }

    QString text(QAccessible::Text t) const override
    {
        // Gives the whole text only up to 64K characters, so a screen reader asking for the value
        // never gets a multi-megabyte answer; larger texts are read through the offset-based calls
        // below.
        if (t == QAccessible::Value)
            return view()->size() <= 64 * 1024 ? view()->toPlainText() : QString();
        return QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // Only one selection exists, at index 0; any other index, or no selection, reports the
        // empty range 0..0.
        if (selectionIndex == 0 && view()->hasSelection()) {
            *startOffset = int(view()->selectionStart());
            *endOffset = int(view()->selectionEnd());
        }
    }
    int selectionCount() const override { return view()->hasSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    // Removing the selection collapses it onto the cursor, so the cursor itself does not move.
    void removeSelection(int) override { view()->setSelection(view()->cursorPosition(), view()->cursorPosition()); }
    void setSelection(int, int startOffset, int endOffset) override { view()->setSelection(startOffset, endOffset); }
    int cursorPosition() const override { return int(view()->cursorPosition()); }
    void setCursorPosition(int position) override { view()->setSelection(position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        // A reversed range (end before start) gives an empty string rather than a negative length.
        return view()->text(startOffset, qMax(0, endOffset - startOffset));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset, int *endOffset) const override
    {
        const qsizetype size = view()->size();
        // The offset is clamped to the text first, so an offset past the end answers about the
        // end.
        const qsizetype at = qBound(qsizetype(0), qsizetype(offset), size);
        qsizetype start = at;
        qsizetype end = qMin(size, at + 1);
        switch (type) {
        case QAccessible::CharBoundary:
            break;
        case QAccessible::WordBoundary:
            // Grows outward from the offset over word characters; on a space or a sign the unit is
            // that one character.
            while (start > 0 && isWordChar(view()->text(start - 1, 1).at(0)))
                --start;
            while (end < size && isWordChar(view()->text(end, 1).at(0)))
                ++end;
            break;
        case QAccessible::NoBoundary:
            start = 0;
            end = size;
            break;
        default: { // a line, sentence or paragraph: the line
            // Searching back from at - 1 finds the line feed that ends the previous line. At
            // offset 0 that search has nothing to search and returns -1, so the line starts at 0.
            const qsizetype found = view()->lastIndexOf(QStringLiteral("\n"), at - 1, Qt::CaseSensitive);
            start = found < 0 ? 0 : found + 1;
            const qsizetype next = view()->indexOf(QStringLiteral("\n"), at, Qt::CaseSensitive);
            // The line's end includes its line feed; for "ab\ncd" and offset 1 the unit is 0..3,
            // "ab\n".
            end = next < 0 ? size : next + 1;
            break;
        }
        }
        *startOffset = int(start);
        *endOffset = int(end);
        return view()->text(start, end - start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                             int *endOffset) const override
    {
        // Finds the unit containing the offset; the unit before it is the one containing the
        // character just ahead of that unit's start.
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        // The unit already starts at 0, so nothing precedes it.
        if (s <= 0) {
            *startOffset = *endOffset = 0;
            return QString();
        }
        return textAtOffset(s - 1, type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *startOffset,
                            int *endOffset) const override
    {
        int s = 0, e = 0;
        textAtOffset(offset, type, &s, &e);
        // The unit reaches the end of the text, so nothing follows it; both offsets report the
        // character count.
        if (e >= characterCount()) {
            *startOffset = *endOffset = characterCount();
            return QString();
        }
        return textAtOffset(e, type, startOffset, endOffset);
    }
    int characterCount() const override { return int(view()->size()); }
    // Per-character geometry is not reported; an empty rectangle is returned for every offset.
    QRect characterRect(int) const override { return QRect(); }
    int offsetAtPoint(const QPoint &point) const override
    {
        // The point comes in global coordinates and is mapped into the viewport before the view's
        // own hit test.
        return int(view()->positionAt(view()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override { view()->ensurePositionVisible(startIndex); }
    QString attributes(int offset, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = offset;
        return QString();
    }

private:
    RawTextView *view() const { return static_cast<RawTextView *>(object()); }
};

namespace {
QAccessibleInterface *rawTextViewAccessible(const QString &className, QObject *object)
{
    // The factory is asked for every accessible object, so it answers only for widgets of this
    // class and leaves all others to the next factory.
    if (className == QLatin1String("RawTextView") && object && object->isWidgetType())
        return new RawTextViewAccessible(static_cast<RawTextView *>(object));
    return nullptr;
}
} // namespace

RawTextView::RawTextView(QWidget *parent)
    : QAbstractScrollArea(parent)
    , layouts(LayoutCacheRows)
{
    // The static initializer runs once per process, so the factory is installed once however many
    // views are created.
    static const bool factory = (QAccessible::installFactory(rawTextViewAccessible), true);
    Q_UNUSED(factory);
    setFocusPolicy(Qt::StrongFocus);
    // Input methods are turned off because the view never takes typed text.
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    // The rows list is never empty: row 0 always starts at offset 0, and every reset below re-adds
    // it.
    rows.append(0);
    wrap = wantedWrap();
    indexTimer = new QTimer(this);
    indexTimer->setSingleShot(true);
    // A zero interval runs each indexing step on the next turn of the event loop, after pending
    // input and paint events.
    indexTimer->setInterval(0);
    connect(indexTimer, &QTimer::timeout, this, &RawTextView::indexStep);
    updateScrollBars();
}

RawTextView::~RawTextView() = default;

void RawTextView::setWrapChars(qsizetype chars)
{
    // At least one character per row, so wrapping can always make progress.
    maxWrap = qMax<qsizetype>(1, chars);
    // Rebuilds the row index only when the wrap width actually changes.
    rewrap();
}

void RawTextView::setWrapToWidth(bool on)
{
    toWidth = on;
    rewrap();
}

// About as many characters as the view is wide: the widths of the
// characters are not measured, so a row of wide ones may need scrolling.
qsizetype RawTextView::wantedWrap() const
{
    // With width wrapping off, every row is maxWrap characters at most.
    if (!toWidth)
        return maxWrap;
    int width = viewport()->width();
    if (!isVisible()) {
        // A tab page not shown keeps the size it had; the page shown has
        // the size this one will get.
        const QWidget *shown = parentWidget();
        // Walks up to the nearest shown ancestor (for example the tab widget's visible page area)
        // and takes its width less this view's frame and a scroll bar.
        while (shown && !shown->isVisible())
            shown = shown->parentWidget();
        if (!shown)
            return maxWrap;
        width = shown->contentsRect().width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width();
    }
    // Example: a 800-pixel viewport with an average character width of 8 fits (800 - 8) / 8 = 99
    // characters, then bounded by MinRowChars (when below maxWrap) and maxWrap.
    const qsizetype fits = (width - 2 * Margin) / qMax(1, fontMetrics().averageCharWidth());
    return qBound(qMin<qsizetype>(MinRowChars, maxWrap), fits, maxWrap);
}

// The rows again for another width, from the top of the view down at once
// and the rest a step per turn; the top row's text stays at the top.
void RawTextView::rewrap()
{
    // Nothing is reindexed when the width in characters stays the same, as with most small
    // resizes.
    const qsizetype want = wantedWrap();
    if (want == wrap)
        return;
    // Remembers the character offset at the top of the view before the rows are thrown away; the
    // index is clamped because the scroll bar may be ahead of a partly built index.
    const qsizetype top = rows.at(qMin<qsizetype>(firstVisibleRow(), rows.size() - 1));
    wrap = want;
    rows.clear();
    rows.append(0);
    indexed = 0;
    lastRowChars = 0;
    longestRow = 0;
    // Cached layouts belong to the old rows and their row numbers no longer match.
    dropLayouts();
    // Indexes at least through the remembered offset so its row exists for the scroll below, and
    // at least one step of text so the first screen fills at once.
    indexTo(qMax(top + 1, qMin(total, IndexStepChars)));
    // After rewrapping, the row holding the remembered offset becomes the top row; that row may
    // start a little before it.
    verticalScrollBar()->setValue(int(rowOf(top)));
    if (indexed < total)
        indexTimer->start();
}

void RawTextView::appendText(const QString &text)
{
    if (text.isEmpty())
        return;
    // Pieces are stored in order with their absolute start, which pieceAt's binary search relies
    // on.
    pieces.append({total, text});
    total += text.size();
    // A long text is indexed a step per turn of the event loop.
    if (total - indexed <= IndexStepChars)
        indexTo(total);
    else
        indexTimer->start();
}

void RawTextView::indexStep()
{
    // Each turn indexes IndexStepChars more characters and re-arms the timer until the whole text
    // is indexed.
    indexTo(indexed + IndexStepChars);
    if (indexed < total)
        indexTimer->start();
}

// Rows start after each line feed and every wrap characters within a line.
void RawTextView::indexTo(qsizetype limit)
{
    // Indexing never goes past the text; a limit already reached does nothing.
    limit = qMin(limit, total);
    if (indexed >= limit)
        return;
    // The last row may still be open (no line feed yet), so its cached layout is dropped once
    // indexing adds to it.
    const qsizetype changedRow = rows.size() - 1; // the last row may grow
    while (indexed < limit) {
        const Piece &piece = pieces.at(pieceAt(indexed));
        // Only the part of this piece below the limit is scanned; a piece that goes past the limit
        // is finished on a later call.
        const QStringView all = QStringView(piece.text).left(qMin(piece.text.size(), limit - piece.start));
        qsizetype pos = indexed - piece.start;
        while (pos < all.size()) {
            qsizetype lineEnd = all.indexOf(QLatin1Char('\n'), pos);
            const bool fed = lineEnd >= 0;
            if (!fed)
                lineEnd = all.size();
            qsizetype p = piece.start + pos;
            const qsizetype end = piece.start + lineEnd;
            // wrap - lastRowChars is the room left in the open row. Example with wrap 4: "abcde\n"
            // from a fresh row breaks at offset 4, then the line feed closes the row, so rows
            // become 0, 4, 6.
            while (end - p > wrap - lastRowChars) {
                p += wrap - lastRowChars;
                rows.append(p);
                lastRowChars = 0;
                longestRow = wrap;
            }
            // The rest of the line joins the open row; a line continued in the next piece keeps
            // counting from here.
            lastRowChars += end - p;
            longestRow = qMax(longestRow, lastRowChars);
            if (fed) {
                // A line feed always ends its row and belongs to it; the next row starts just
                // after it. A text ending in a line feed leaves an empty last row.
                rows.append(piece.start + lineEnd + 1);
                lastRowChars = 0;
            }
            pos = lineEnd + (fed ? 1 : 0);
        }
        // Moves to the next piece, or stops at the limit inside this one.
        indexed = piece.start + all.size();
    }
    layouts.remove(changedRow);
    updateScrollBars();
    viewport()->update();
    // Emitted when the last character is indexed, whether by an immediate or a timed step.
    if (indexed >= total)
        Q_EMIT indexingFinished();
}

void RawTextView::clear()
{
    // Stops pending indexing first, since it would read pieces that no longer exist.
    indexTimer->stop();
    pieces.clear();
    total = 0;
    indexed = 0;
    rows.clear();
    rows.append(0);
    lastRowChars = 0;
    longestRow = 0;
    anchor = position = 0;
    // -1 means no remembered column for up and down moves.
    wantedX = -1;
    dragging = false;
    marks.clear();
    dropLayouts();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    updateScrollBars();
    viewport()->update();
}

QString RawTextView::toPlainText() const
{
    // With one piece, its string is returned as is instead of being assembled character by
    // character.
    if (pieces.size() == 1)
        return pieces.constFirst().text;
    return text(0, total);
}

qsizetype RawTextView::pieceAt(qsizetype pos) const
{
    // Binary search for the last piece starting at or before pos. With no pieces, or before the
    // first, it gives 0, so callers check the position against total before using the piece.
    auto it = std::upper_bound(pieces.cbegin(), pieces.cend(), pos,
                               [](qsizetype p, const Piece &piece) { return p < piece.start; });
    return qMax<qsizetype>(0, (it - pieces.cbegin()) - 1);
}

QChar RawTextView::charAt(qsizetype pos) const
{
    // Out-of-range positions give a null character, so the callers' look-behind and look-ahead at
    // the text's ends need no bounds checks of their own.
    if (pos < 0 || pos >= total)
        return QChar();
    const Piece &p = pieces.at(pieceAt(pos));
    return p.text.at(pos - p.start);
}

QString RawTextView::text(qsizetype start, qsizetype length) const
{
    // Start and length are clamped to the text, so any request answers with what exists, and an
    // empty request returns an empty string.
    start = qBound<qsizetype>(0, start, total);
    length = qBound<qsizetype>(0, length, total - start);
    QString out;
    if (length == 0)
        return out;
    qsizetype i = pieceAt(start);
    const Piece &first = pieces.at(i);
    // When the range lies inside one piece it is cut from that piece alone.
    if (start + length <= first.start + first.text.size())
        return first.text.mid(start - first.start, length);
    out.reserve(length);
    qsizetype pos = start;
    const qsizetype end = start + length;
    for (; pos < end && i < pieces.size(); ++i) {
        const Piece &p = pieces.at(i);
        const qsizetype from = pos - p.start;
        const qsizetype take = qMin(p.text.size() - from, end - pos);
        out += QStringView(p.text).mid(from, take);
        pos += take;
    }
    return out;
}

qsizetype RawTextView::rowOf(qsizetype pos) const
{
    // Like pieceAt: the last row starting at or before pos. With rows 0, 4, 7, position 4 is in
    // row 1 and position 7 in row 2.
    auto it = std::upper_bound(rows.cbegin(), rows.cend(), pos);
    return qMax<qsizetype>(0, (it - rows.cbegin()) - 1);
}

qsizetype RawTextView::rowEnd(qsizetype row) const
{
    // The last row ends where indexing has got to, because rows past that are not known yet.
    qsizetype end = row + 1 < rows.size() ? rows.at(row + 1) : indexed;
    // A row ending in a line feed ends before it, and also before a carriage return just ahead of
    // it: for "abc\r\n" at offset 10 the row ends at 13. A row ended by wrapping keeps all its
    // characters.
    if (end > rows.at(row) && charAt(end - 1) == QLatin1Char('\n')) {
        --end;
        if (end > rows.at(row) && charAt(end - 1) == QLatin1Char('\r'))
            --end;
    }
    return end;
}

QString RawTextView::rowText(qsizetype row) const
{
    if (row < 0 || row >= rows.size())
        return QString();
    return text(rows.at(row), rowEnd(row) - rows.at(row));
}

int RawTextView::lineHeight() const
{
    // At least one pixel, so row arithmetic never divides by zero.
    return qMax(1, fontMetrics().lineSpacing());
}

int RawTextView::visibleRows() const
{
    // Whole rows that fit below the top margin, and at least one.
    return qMax(1, (viewport()->height() - Margin) / lineHeight());
}

qsizetype RawTextView::firstVisibleRow() const
{
    // The vertical scroll bar counts rows, not pixels: its value is the top row.
    return verticalScrollBar()->value();
}

QTextLayout *RawTextView::layoutOf(qsizetype row) const
{
    if (QTextLayout *cached = layouts.object(row))
        return cached;
    // The shown string has exactly as many characters as the row, since every replacement below is
    // one character for one, so layout cursor positions equal offsets within the row.
    QString shown = rowText(row);
    // Control characters are shown as their pictures rather than obeyed.
    for (QChar &c : shown) {
        // Control characters other than tab become their Unicode control pictures (U+2400 block,
        // U+2421 for delete), so a carriage return or escape shows as a sign instead of moving the
        // text.
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(char16_t(0x2400 + c.unicode()));
        else if (c.unicode() == 0x7F)
            c = QChar(char16_t(0x2421));
    }
    auto *layout = new QTextLayout(shown, font());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Tab stops every eight space widths.
    option.setTabStopDistance(8 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    option.setTextDirection(Qt::LeftToRight);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid()) {
        // One unbounded line: wrapping was already done by the row index, so the layout must never
        // break the row again.
        line.setLineWidth(1e9);
        line.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    // A row wider than any seen so far widens the horizontal scroll range. The update is posted to
    // the next turn because this runs during painting and hit testing.
    if (line.isValid() && line.naturalTextWidth() > widestSeen) {
        widestSeen = line.naturalTextWidth();
        QTimer::singleShot(0, const_cast<RawTextView *>(this), [this] { const_cast<RawTextView *>(this)->updateScrollBars(); });
    }
    layouts.insert(row, layout);
    return layout;
}

void RawTextView::dropLayouts()
{
    // widestSeen comes from measured layouts, so it is reset with them.
    layouts.clear();
    widestSeen = 0;
}

void RawTextView::updateScrollBars()
{
    const int shown = visibleRows();
    QScrollBar *v = verticalScrollBar();
    // The last scroll position puts the last row at the bottom of the view.
    v->setRange(0, int(qMax<qsizetype>(0, rows.size() - shown)));
    v->setPageStep(shown);
    v->setSingleStep(1);
    // Rows not yet laid out are estimated from the longest row's character count, capped at 512
    // characters, and measured widths replace the estimate once they are larger.
    const qreal estimate = qMin<qsizetype>(longestRow, 512) * fontMetrics().averageCharWidth();
    const int width = int(qMax(estimate, widestSeen)) + 2 * Margin;
    QScrollBar *h = horizontalScrollBar();
    h->setRange(0, qMax(0, width - viewport()->width()));
    h->setPageStep(viewport()->width());
    h->setSingleStep(qMax(1, fontMetrics().averageCharWidth() * 4));
}

void RawTextView::paintEvent(QPaintEvent *event)
{
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const int height = lineHeight();
    const qsizetype first = firstVisibleRow();
    // One extra row is taken when the height is not a whole number of rows, so a partly shown
    // bottom row is painted too.
    const qsizetype last = qMin(rows.size() - 1, first + (viewport()->height() + height - 1) / height);
    const qreal x = Margin - horizontalScrollBar()->value();
    const qsizetype selFrom = selectionStart();
    const qsizetype selTo = selectionEnd();
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    QTextCharFormat marked;
    marked.setBackground(markBackground);
    marked.setForeground(markForeground);
    // Marks are sorted by start and do not overlap (markMatches adds them in order), so the first
    // mark ending after the top row's start is found by binary search and painting walks on from
    // there.
    auto firstMark = std::lower_bound(marks.cbegin(), marks.cend(), first < rows.size() ? rows.at(first) : total,
                                      [](const Mark &m, qsizetype pos) { return m.start + m.length <= pos; });
    for (qsizetype row = first; row <= last; ++row) {
        const QRect band(0, int(row - first) * height + Margin / 2, viewport()->width(), height);
        // Rows outside the damaged area are skipped without being laid out.
        if (!band.intersects(event->rect()))
            continue;
        QTextLayout *layout = layoutOf(row);
        const qsizetype start = rows.at(row);
        const qsizetype end = rowEnd(row);
        QList<QTextLayout::FormatRange> ranges;
        // A mark may cover several rows; each row draws only its own part.
        for (auto m = firstMark; m != marks.cend() && m->start < end; ++m) {
            const qsizetype from = qMax(m->start, start);
            const qsizetype to = qMin(m->start + m->length, end);
            if (to > from)
                ranges.append({int(from - start), int(to - from), marked});
        }
        // A selection is drawn over each row it touches. Line feeds are past rowEnd and are never
        // highlighted.
        if (selTo > start && selFrom < end + 1 && selFrom != selTo) {
            const qsizetype from = qMax(selFrom, start);
            const qsizetype to = qMin(selTo, end);
            if (to > from)
                ranges.append({int(from - start), int(to - from), selected});
        }
        layout->draw(&painter, QPointF(x, band.top()), ranges);
        // The cursor is drawn only with focus. A position at a wrap point is both the end of one
        // row and the start of the next; rowOf places it at the start of the next row.
        if (hasFocus() && position >= start && (position < end || (position == end && rowOf(position) == row)))
            layout->drawCursor(&painter, QPointF(x, band.top()), int(position - start));
    }
}

void RawTextView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width may change the characters per row; rewrap does nothing when it does not.
    rewrap();
    updateScrollBars();
}

void RawTextView::scrollContentsBy(int, int)
{
    // Painting reads the scroll bar values directly, so a full repaint replaces pixel scrolling.
    viewport()->update();
}

void RawTextView::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        // Layouts and the wrap width both depend on the font, so both are rebuilt.
        dropLayouts();
        rewrap();
        updateScrollBars();
    }
    QAbstractScrollArea::changeEvent(event);
}

void RawTextView::focusInEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusInEvent(event);
    // Repainting shows or hides the cursor, which is drawn only with focus.
    viewport()->update();
}

void RawTextView::focusOutEvent(QFocusEvent *event)
{
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool RawTextView::event(QEvent *event)
{
    // Copy and Select All are the view's own while it has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Accepting the override keeps window-wide shortcuts from taking these keys, so they
        // arrive in keyPressEvent instead.
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

qsizetype RawTextView::positionAt(const QPoint &point) const
{
    const qsizetype row =
        qBound<qsizetype>(0, firstVisibleRow() + qFloor(qreal(point.y() - Margin / 2) / lineHeight()), rows.size() - 1);
    // A click above the first row's top margin goes to the text's start.
    if (point.y() < Margin / 2 && firstVisibleRow() == 0)
        return 0;
    QTextLayout *layout = layoutOf(row);
    const qreal x = point.x() - Margin + horizontalScrollBar()->value();
    // The layout's cursor index at that x is the column within the row.
    const int column = layout->lineCount() > 0 ? layout->lineAt(0).xToCursor(x) : 0;
    // Clicking past a row's end lands at its end, before any line feed, never inside the next row.
    return qMin(rows.at(row) + column, rowEnd(row));
}

void RawTextView::ensurePositionVisible(qsizetype pos)
{
    // The row of a position not yet indexed is built first, so rowOf below finds it.
    indexTo(pos + 1);
    const qsizetype row = rowOf(qBound<qsizetype>(0, pos, total));
    QScrollBar *v = verticalScrollBar();
    const int shown = visibleRows();
    // Scrolls only when the row is off screen: above, it becomes the top row; below, the bottom
    // row.
    if (row < v->value())
        v->setValue(int(row));
    else if (row >= v->value() + shown)
        v->setValue(int(row - shown + 1));
    QTextLayout *layout = layoutOf(row);
    if (layout->lineCount() == 0)
        return;
    const int x = int(layout->lineAt(0).cursorToX(int(pos - rows.at(row))));
    QScrollBar *h = horizontalScrollBar();
    const int room = viewport()->width() - 2 * Margin;
    // Horizontally a position left of the view is put a quarter of the width in from the left, and
    // one right of it three quarters across, so the text around it shows too.
    if (x < h->value())
        h->setValue(qMax(0, x - room / 4));
    else if (x > h->value() + room)
        h->setValue(x - room * 3 / 4);
}

void RawTextView::setSelection(qsizetype anchorAt, qsizetype positionAt)
{
    // Both ends are clamped to the text; the anchor may lie after the position for a backward
    // selection.
    anchor = qBound<qsizetype>(0, anchorAt, total);
    position = qBound<qsizetype>(0, positionAt, total);
    // An explicit selection ends any held column for up and down moves.
    wantedX = -1;
    selectionChanged();
}

void RawTextView::selectionChanged()
{
    viewport()->update();
    // Every selection or cursor change is announced so screen readers follow the cursor.
    QAccessibleTextCursorEvent moved(this, int(position));
    QAccessible::updateAccessibility(&moved);
}

QString RawTextView::selectedText() const
{
    return text(selectionStart(), selectionEnd() - selectionStart());
}

void RawTextView::copy()
{
    // Copies nothing when the selection is empty, leaving the clipboard as it was.
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void RawTextView::selectAll()
{
    anchor = 0;
    position = total;
    selectionChanged();
}

void RawTextView::moveCursor(qsizetype to, bool keepAnchor)
{
    position = qBound<qsizetype>(0, to, total);
    // Indexes through the target so its row exists for scrolling.
    indexTo(position + 1);
    if (!keepAnchor)
        anchor = position;
    ensurePositionVisible(position);
    selectionChanged();
}

// The position that many rows down (up when negative), at the same x.
qsizetype RawTextView::rowMove(qsizetype from, qsizetype count) const
{
    const qsizetype row = rowOf(from);
    const qsizetype target = qBound<qsizetype>(0, row + count, rows.size() - 1);
    // At the first or last row the move goes to that row's start (up) or end (down) instead of
    // staying put.
    if (target == row)
        return count < 0 ? rows.at(row) : rowEnd(row);
    QTextLayout *here = layoutOf(row);
    auto *self = const_cast<RawTextView *>(this);
    // The column is taken from the first move of a series and kept while wantedX stays set, so
    // moving through a short row does not lose the original column.
    if (self->wantedX < 0)
        self->wantedX = here->lineCount() > 0 ? here->lineAt(0).cursorToX(int(from - rows.at(row))) : 0;
    QTextLayout *there = layoutOf(target);
    const int column = there->lineCount() > 0 ? there->lineAt(0).xToCursor(wantedX) : 0;
    return qMin(rows.at(target) + column, rowEnd(target));
}

void RawTextView::keyPressEvent(QKeyEvent *event)
{
    // Copy and Select All come before the movement keys, since their sequences are tested first.
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    struct Move {
        QKeySequence::StandardKey move, select;
    };
    enum What { Left, Right, Up, Down, RowStart, RowEnd, PageUp, PageDown, Top, Bottom };
    static const Move keys[] = {
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar},
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument},
    };
    for (int i = 0; i < int(std::size(keys)); ++i) {
        const bool select = event->matches(keys[i].select);
        if (!select && !event->matches(keys[i].move))
            continue;
        const qsizetype row = rowOf(position);
        const int page = visibleRows();
        qsizetype to = position;
        const bool vertical = i == Up || i == Down || i == PageUp || i == PageDown;
        // Only vertical moves keep the remembered column; any other move forgets it.
        if (!vertical)
            wantedX = -1;
        switch (What(i)) {
        case Left:
            to = position - 1;
            // A carriage return and line feed pair is crossed in one step each way.
            if (to > 0 && charAt(to) == QLatin1Char('\n') && charAt(to - 1) == QLatin1Char('\r'))
                --to;
            break;
        case Right:
            to = position + 1;
            if (charAt(position) == QLatin1Char('\r') && charAt(position + 1) == QLatin1Char('\n'))
                ++to;
            break;
        case Up: to = rowMove(position, -1); break;
        case Down: to = rowMove(position, 1); break;
        case RowStart: to = rows.at(row); break;
        case RowEnd: to = rowEnd(row); break;
        case PageUp:
        case PageDown: {
            const int step = i == PageUp ? -page : page;
            QScrollBar *v = verticalScrollBar();
            // Notes how far down the view the cursor's row is, to keep it there after the page
            // scroll.
            const qsizetype offset = row - v->value();
            to = rowMove(position, step);
            v->setValue(v->value() + step);
            // The cursor keeps its place in the view where it can.
            const qsizetype wanted = v->value() + qBound(qsizetype(0), offset, qsizetype(page - 1));
            // Near the end the scroll bar stops short of a full page. Example: page 30, cursor row
            // 105, top 100; PageDown aims at row 135 but the top stops at 120, so the cursor goes
            // to row 125, five rows down as before.
            if (wanted != rowOf(to) && wanted < rows.size())
                to = rowMove(position, wanted - row);
            break;
        }
        case Top: to = 0; break;
        case Bottom: to = total; break;
        }
        // moveCursor does not change wantedX itself, and the kept value is written back after it
        // for vertical moves.
        const qreal keptX = wantedX;
        moveCursor(to, select);
        if (vertical)
            wantedX = keptX;
        return;
    }
    // Keys not handled here go to the scroll area, which scrolls the view for them.
    QAbstractScrollArea::keyPressEvent(event);
}

void RawTextView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    const qsizetype at = positionAt(event->position().toPoint());
    position = at;
    // Shift-click extends the selection from the existing anchor.
    if (!(event->modifiers() & Qt::ShiftModifier))
        anchor = at;
    wantedX = -1;
    dragging = true;
    selectionChanged();
}

void RawTextView::mouseMoveEvent(QMouseEvent *event)
{
    // Only a drag begun by a left press in the view moves the selection end.
    if (!dragging || !(event->buttons() & Qt::LeftButton))
        return;
    position = positionAt(event->position().toPoint());
    // Dragging past an edge scrolls the view after the pointer.
    ensurePositionVisible(position);
    selectionChanged();
}

void RawTextView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && dragging) {
        dragging = false;
        QClipboard *clipboard = QGuiApplication::clipboard();
        // Where the platform has a selection clipboard, finishing a drag puts the selected text
        // there, as text views usually do.
        if (hasSelection() && clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
    }
}

void RawTextView::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qsizetype at = positionAt(event->position().toPoint());
    const qsizetype row = rowOf(at);
    qsizetype start = at;
    qsizetype end = at;
    // The word is searched only within the clicked row, so a word broken by wrapping selects just
    // its part in that row.
    while (start > rows.at(row) && isWordChar(charAt(start - 1)))
        --start;
    while (end < rowEnd(row) && isWordChar(charAt(end)))
        ++end;
    if (start == end && end < rowEnd(row))
        ++end; // a space or a sign alone
    anchor = start;
    position = end;
    wantedX = -1;
    dragging = false;
    selectionChanged();
}

void RawTextView::contextMenuEvent(QContextMenuEvent *event)
{
    QMenu menu(this);
    QAction *copyAction = menu.addAction(tr("&Copy"), this, &RawTextView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    // The actions carry the standard shortcuts only as labels; the keys themselves are handled in
    // keyPressEvent.
    copyAction->setEnabled(hasSelection());
    QAction *all = menu.addAction(tr("Select All"), this, &RawTextView::selectAll);
    all->setShortcut(QKeySequence::SelectAll);
    all->setEnabled(total > 0);
    menu.exec(event->globalPos());
}

qsizetype RawTextView::indexOf(const QString &needle, qsizetype from, Qt::CaseSensitivity cs) const
{
    const qsizetype n = needle.size();
    // An empty needle, a negative start or a needle that no longer fits after from finds nothing;
    // the last check also covers an empty text.
    if (n == 0 || from < 0 || from + n > total)
        return -1;
    for (qsizetype i = pieceAt(from); i < pieces.size(); ++i) {
        const Piece &p = pieces.at(i);
        // The first piece is searched from from; later pieces from their own start.
        const qsizetype local = qMax<qsizetype>(0, from - p.start);
        const qsizetype found = QStringView(p.text).indexOf(needle, local, cs);
        if (found >= 0)
            return p.start + found;
        // A match over the piece's end.
        const qsizetype pieceEnd = p.start + p.text.size();
        if (i + 1 < pieces.size() && n > 1) {
            // A match not found inside the piece may still start in its last n - 1 characters and
            // run into the next. Example with n = 3 and a piece ending at 100: the window is
            // 98..102, which holds only matches starting at 98 or 99.
            const qsizetype windowStart = qMax(from, pieceEnd - n + 1);
            const QString window = text(windowStart, pieceEnd + n - 1 - windowStart);
            const qsizetype across = window.indexOf(needle, 0, cs);
            if (across >= 0)
                return windowStart + across;
        }
    }
    return -1;
}

qsizetype RawTextView::lastIndexOf(const QString &needle, qsizetype from, Qt::CaseSensitivity cs) const
{
    const qsizetype n = needle.size();
    // from is clamped to the last place a match can start, so total can be passed for "from the
    // end".
    from = qMin(from, total - n);
    if (n == 0 || from < 0)
        return -1;
    for (qsizetype i = pieceAt(from); i >= 0; --i) {
        const Piece &p = pieces.at(i);
        const qsizetype pieceEnd = p.start + p.text.size();
        // Matches that run over the piece's end start later than any match inside it, so they are
        // looked for first to keep the result the last one.
        if (i + 1 < pieces.size() && n > 1 && from > pieceEnd - n) {
            const qsizetype windowStart = qMax(p.start, pieceEnd - n + 1);
            // The window ends where a match starting at from would end, so no match starting after
            // from is returned.
            const QString window = text(windowStart, qMin(from + n, pieceEnd + n - 1) - windowStart);
            const qsizetype across = window.lastIndexOf(needle, -1, cs);
            if (across >= 0)
                return windowStart + across;
        }
        // Inside the piece, a match may start no later than from and no later than the piece's
        // last full fit.
        const qsizetype local = qMin(from - p.start, p.text.size() - n);
        if (local >= 0) {
            const qsizetype found = QStringView(p.text).lastIndexOf(needle, local, cs);
            if (found >= 0)
                return p.start + found;
        }
    }
    return -1;
}

bool RawTextView::findText(const QString &needle, bool backward, bool fromMatchStart, bool *wrapped)
{
    if (wrapped)
        *wrapped = false;
    if (needle.isEmpty())
        return false;
    qsizetype found;
    if (backward) {
        // Backward search looks for a match starting before the selection, so the current match is
        // skipped.
        found = lastIndexOf(needle, selectionStart() - 1);
        if (found < 0) {
            // With nothing earlier, the search wraps and takes the last match in the text.
            found = lastIndexOf(needle, total);
            if (wrapped)
                *wrapped = found >= 0;
        }
    } else {
        // Searching from the match start lets the current match stay selected when it still
        // matches; from its end moves on to the next.
        found = indexOf(needle, fromMatchStart ? selectionStart() : selectionEnd());
        if (found < 0) {
            found = indexOf(needle, 0);
            // wrapped is set only when the search from the top is what found the match.
            if (wrapped)
                *wrapped = found >= 0;
        }
    }
    if (found < 0)
        return false;
    anchor = found;
    position = found + needle.size();
    wantedX = -1;
    // The match's start is scrolled into view first and then its end, so the end is the part
    // certain to show.
    ensurePositionVisible(anchor);
    ensurePositionVisible(position);
    selectionChanged();
    return true;
}

int RawTextView::markMatches(const QString &needle, int most, const QColor &background, const QColor &foreground)
{
    marks.clear();
    markBackground = background;
    markForeground = foreground;
    // Matches are taken left to right, each after the previous one ends, so they are sorted and do
    // not overlap; at most most are marked.
    for (qsizetype at = indexOf(needle, 0); at >= 0 && marks.size() < most; at = indexOf(needle, at + needle.size()))
        marks.append({at, needle.size()});
    viewport()->update();
    // The count returned is the number marked, which is less than the number in the text when most
    // was reached.
    return int(marks.size());
}

void RawTextView::clearMatchMarks()
{
    marks.clear();
    viewport()->update();
}

void RawTextView::print(QPagedPaintDevice *printer) const
{
    QTextDocument document;
    document.setDefaultFont(font());
    // Printing goes through a text document with the whole text, which lays it out page by page;
    // the view's own rows and control pictures are not used.
    document.setPlainText(toPlainText());
    document.print(printer);
}
