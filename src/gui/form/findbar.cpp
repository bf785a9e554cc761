/*
 * Runs a find bar over whichever view it is given: a widget that implements FindTarget searches
 * itself, a QTextEdit or QPlainTextEdit is searched through its document, and an item view is
 * searched cell by cell in its model. setTarget picks the finder through findTargetOf, clearing
 * the old view's marks first. Typing searches from the current match's start and marks every
 * match; Enter, Shift+Enter and the buttons step forward or back. All paths report through
 * setState, which fills the status label and colours the field, reading the shared marked count
 * and current state.
 */
#include "findbar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>

#include "gui/app/theme.h"

namespace {
// A QTextEdit's or QPlainTextEdit's search: its document, its cursor and
// its extra selections.
class TextEditFinder : public FindTarget
{
public:
    explicit TextEditFinder(QWidget *view)
        : view(view)
    {
    }

    // Searches from the view's cursor and, when nothing lies ahead, once more from the document's
    // start (or end when backward); wrapped is set only if that second pass finds something. For
    // example, with the cursor past the last match, the first find fails, the second from position
    // 0 succeeds, and wrapped becomes true.
    bool findText(const QString &text, bool backward, bool fromMatchStart, bool *wrapped) override
    {
        *wrapped = false;
        QTextDocument *doc = document();
        if (!doc)
            return false;
        const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
        QTextCursor from = cursor();
        // Moving to the selection's start lets the current match be found again: with "ab"
        // selected at 10..12, typing "abc" searches from 10 and keeps the match at 10 instead of
        // skipping it.
        if (fromMatchStart && from.hasSelection()) {
            const int start = from.selectionStart();
            from.setPosition(start);
        }
        QTextCursor found = doc->find(text, from, flags);
        if (found.isNull()) {
            QTextCursor edge(doc);
            if (backward)
                edge.movePosition(QTextCursor::End);
            found = doc->find(text, edge, flags);
            *wrapped = !found.isNull();
        }
        if (found.isNull())
            return false;
        // The found cursor carries the match as its selection, so setting it selects the match in
        // the view.
        if (auto *t = qobject_cast<QTextEdit *>(view)) {
            t->setTextCursor(found);
            t->ensureCursorVisible();
        } else if (auto *p = qobject_cast<QPlainTextEdit *>(view)) {
            p->setTextCursor(found);
            p->ensureCursorVisible();
        }
        return true;
    }

    // Collects up to most matches from the document's start, each search beginning after the
    // previous match, and returns how many it kept. setExtraSelections replaces the view's whole
    // list, so earlier marks go.
    int markMatches(const QString &text, int most, const QColor &background, const QColor &foreground) override
    {
        QTextDocument *doc = document();
        QList<QTextEdit::ExtraSelection> marks;
        // Without a document nothing is marked or cleared and the count is 0.
        if (!doc)
            return 0;
        QTextCharFormat format;
        format.setBackground(background);
        format.setForeground(foreground);
        QTextCursor c(doc);
        while (marks.size() < most) {
            c = doc->find(text, c);
            if (c.isNull())
                break;
            marks.append({c, format});
        }
        setMarks(marks);
        return int(marks.size());
    }

    void clearMatchMarks() override { setMarks({}); }

private:
    QTextDocument *document() const
    {
        if (auto *t = qobject_cast<QTextEdit *>(view))
            return t->document();
        if (auto *p = qobject_cast<QPlainTextEdit *>(view))
            return p->document();
        return nullptr;
    }

    QTextCursor cursor() const
    {
        if (auto *t = qobject_cast<QTextEdit *>(view))
            return t->textCursor();
        if (auto *p = qobject_cast<QPlainTextEdit *>(view))
            return p->textCursor();
        return {};
    }

    void setMarks(const QList<QTextEdit::ExtraSelection> &marks)
    {
        if (auto *t = qobject_cast<QTextEdit *>(view))
            t->setExtraSelections(marks);
        else if (auto *p = qobject_cast<QPlainTextEdit *>(view))
            p->setExtraSelections(marks);
    }

    // A QPointer turns null when the view is destroyed; document() then returns null and searches
    // fail instead of touching a dead widget.
    QPointer<QWidget> view;
};

// A view that searches itself, reached through the same handle.
class OwnFinder : public FindTarget
{
public:
    // Forwards every call to the view's own FindTarget, which it does not own.
    explicit OwnFinder(FindTarget *own)
        : own(own)
    {
    }
    bool findText(const QString &text, bool backward, bool fromMatchStart, bool *wrapped) override
    {
        return own->findText(text, backward, fromMatchStart, wrapped);
    }
    int markMatches(const QString &text, int most, const QColor &background, const QColor &foreground) override
    {
        return own->markMatches(text, most, background, foreground);
    }
    void clearMatchMarks() override { own->clearMatchMarks(); }

private:
    FindTarget *own;
};
} // namespace

// A view that implements FindTarget is preferred even if it is also a text edit; any other widget,
// item views included, gets nullptr and FindBar falls back to findInItems.
std::unique_ptr<FindTarget> findTargetOf(QWidget *view)
{
    if (auto *own = dynamic_cast<FindTarget *>(view))
        return std::make_unique<OwnFinder>(own);
    if (qobject_cast<QTextEdit *>(view) || qobject_cast<QPlainTextEdit *>(view))
        return std::make_unique<TextEditFinder>(view);
    return nullptr;
}

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("findBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 0);
    auto *label = new QLabel(tr("Find:"), this);
    edit = new QLineEdit(this);
    edit->setObjectName(QStringLiteral("findField"));
    edit->setAccessibleName(tr("Find in the current tab"));
    edit->setPlaceholderText(tr("Text to find"));
    // The buddy lets the label's mnemonic move focus into the field.
    label->setBuddy(edit);
    previousButton = new QToolButton(this);
    previousButton->setObjectName(QStringLiteral("findPrevious"));
    previousButton->setText(tr("Previous"));
    previousButton->setAccessibleName(tr("Find previous"));
    previousButton->setToolTip(tr("Find previous (Shift+Enter, Shift+F3)"));
    nextButton = new QToolButton(this);
    nextButton->setObjectName(QStringLiteral("findNext"));
    nextButton->setText(tr("Next"));
    nextButton->setAccessibleName(tr("Find next"));
    nextButton->setToolTip(tr("Find next (Enter, F3)"));
    status = new QLabel(this);
    status->setObjectName(QStringLiteral("findStatus"));
    status->setAccessibleName(tr("Find result"));
    closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("findClose"));
    closeButton->setText(tr("Close"));
    closeButton->setAccessibleName(tr("Close the find bar"));
    closeButton->setToolTip(tr("Close the find bar (Escape)"));
    // Keyboard users reach them by their keys; tabbing stays in the field
    // and the views.
    for (QToolButton *b : {previousButton, nextButton, closeButton}) {
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::TabFocus);
    }
    layout->addWidget(label);
    layout->addWidget(edit, 1);
    layout->addWidget(previousButton);
    layout->addWidget(nextButton);
    layout->addWidget(status, 1);
    layout->addWidget(closeButton);

    connect(previousButton, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(nextButton, &QToolButton::clicked, this, &FindBar::findNext);
    connect(closeButton, &QToolButton::clicked, this, &FindBar::close);
    // Typing searches on from where the match begins, so a longer text
    // stays on the same place.
    connect(edit, &QLineEdit::textChanged, this, [this] {
        // find runs before markAll because markAll keeps a Wrapped state that find has just set;
        // the other order would overwrite it with Found.
        find(false, true);
        markAll();
    });
    edit->installEventFilter(this);
    // The bar starts hidden; open() shows it.
    hide();
}

// The style's images (clear, close) are read when the bar first shows, not
// with every window: the style reads them by file name, and the first such
// read makes Qt load every image format plugin.
void FindBar::showEvent(QShowEvent *event)
{
    // decorated keeps the icons and clear button from being set up again on later shows.
    if (!decorated) {
        decorated = true;
        edit->setClearButtonEnabled(true);
        for (QToolButton *clear : edit->findChildren<QToolButton *>())
            clear->setAccessibleName(tr("Clear the text to find"));
        closeButton->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
    }
    QWidget::showEvent(event);
}

void FindBar::setTarget(QWidget *next)
{
    if (next == view)
        return;
    // The marks must be cleared while finder still belongs to the old view, before it is replaced.
    clearMarks(view);
    view = next;
    finder = findTargetOf(next);
    if (isVisible())
        markAll();
}

void FindBar::open()
{
    show();
    edit->setFocus(Qt::ShortcutFocusReason);
    edit->selectAll();
    markAll();
    // markAll returns early without a finder, so the empty state is set here as well for item
    // views and no target.
    if (edit->text().isEmpty())
        setState(State::Empty);
}

void FindBar::close()
{
    clearMarks(view);
    marked = 0;
    // Focus is read before hiding, since hiding moves focus out of the bar; it is handed back to
    // the view only if the bar had it.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus && view)
        view->setFocus(Qt::OtherFocusReason);
    Q_EMIT closed();
}

bool FindBar::findNext()
{
    return find(false, false);
}

bool FindBar::findPrevious()
{
    return find(true, false);
}

bool FindBar::find(bool backward, bool fromMatchStart)
{
    const QString text = edit->text();
    if (text.isEmpty()) {
        setState(State::Empty);
        return false;
    }
    // Views with no finder, item views among them, are searched through their model.
    if (!finder || !view)
        return findInItems(backward, fromMatchStart);
    bool wrapped = false;
    if (!finder->findText(text, backward, fromMatchStart, &wrapped)) {
        setState(State::NotFound);
        return false;
    }
    setState(wrapped ? State::Wrapped : State::Found);
    return true;
}

// A table's cells, row by row, the current one first.
bool FindBar::findInItems(bool backward, bool fromMatchStart)
{
    // Cells are numbered row by row, cell = row * columns + column, over the model's top-level
    // rows only. With no current index, start sits just outside the first cell to visit: backward
    // start 0 makes step 1 land on the last cell, forward start cells - 1 makes step 1 wrap to
    // cell 0.
    auto *items = qobject_cast<QAbstractItemView *>(view);
    QAbstractItemModel *model = items ? items->model() : nullptr;
    const int rows = model ? model->rowCount() : 0;
    const int columns = model ? model->columnCount() : 0;
    const int cells = rows * columns;
    if (cells == 0) {
        setState(State::NotFound);
        return false;
    }
    const QModelIndex at = items->currentIndex();
    const int start = at.isValid() ? at.row() * columns + at.column() : (backward ? 0 : cells - 1);
    const QString text = edit->text();
    // Step 0 tests the current cell only when searching from the match's start; going up to step
    // == cells tests the starting cell last.
    for (int step = fromMatchStart ? 0 : 1; step <= cells; ++step) {
        // The double modulo keeps negative offsets in range: with 3 rows of 4 columns and current
        // cell (1,2), start is 6; going backward, step 7 gives -1, which maps to 11, cell (2,3).
        const int cell = ((backward ? start - step : start + step) % cells + cells) % cells;
        const QModelIndex index = model->index(cell / columns, cell % columns);
        // Matches the model's display text, ignoring case.
        if (!model->data(index).toString().contains(text, Qt::CaseInsensitive))
            continue;
        items->setCurrentIndex(index);
        items->scrollTo(index);
        // The search wrapped if the raw offset left 0..cells-1 before the modulo.
        const bool wrapped = backward ? start - step < 0 : start + step >= cells;
        setState(wrapped ? State::Wrapped : State::Found);
        return true;
    }
    setState(State::NotFound);
    return false;
}

void FindBar::markAll()
{
    // marked is reset first so a count from an older text or view never shows; without a finder it
    // stays 0 and the state is left as find set it.
    marked = 0;
    if (!finder || !view)
        return;
    const QString text = edit->text();
    if (text.isEmpty()) {
        finder->clearMatchMarks();
    } else {
        const Theme::Colors &set = Theme::current();
        marked = finder->markMatches(text, MaxHighlights, set.attention, set.attentionText);
    }
    // A Wrapped state from the search just before is kept; otherwise any mark means Found and none
    // means NotFound.
    setState(text.isEmpty() ? State::Empty : marked > 0 ? (current == State::Wrapped ? current : State::Found)
                                                        : State::NotFound);
}

void FindBar::clearMarks(QWidget *on)
{
    if (on && finder)
        finder->clearMatchMarks();
}

// Returns the status label's current text.
QString FindBar::statusText() const
{
    return status->text();
}

void FindBar::setState(State state)
{
    current = state;
    QString text;
    switch (state) {
    case State::Empty:
        break;
    case State::Found:
        // markMatches stops at MaxHighlights, so reaching it means there may be more; the label
        // then says more than MaxHighlights - 1. Found with marked 0, as after an item-view
        // search, shows no count.
        text = marked >= MaxHighlights ? tr("More than %1 matches").arg(MaxHighlights - 1)
               : marked > 0            ? tr("%n match(es)", nullptr, marked)
                                       : QString();
        break;
    case State::Wrapped:
        text = tr("Went on from the other end");
        break;
    case State::NotFound:
        text = tr("Not found");
        break;
    }
    status->setText(text);
    // Said by colour as well as in words; the property picks the rule.
    edit->setProperty("notFound", state == State::NotFound);
    const Theme::Colors &set = Theme::current();
    // An empty style sheet removes the field's colours again when the state is not NotFound.
    edit->setStyleSheet(state == State::NotFound
                            ? QStringLiteral("QLineEdit { background: %1; color: %2; }")
                                  .arg(set.attention.name(), set.attentionText.name())
                            : QString());
}

// Return and Enter in the field step through matches, Shift going back; returning true consumes
// the key so the line edit does not handle it too. Other keys pass on.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == edit && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                findPrevious();
            else
                findNext();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Marks hold the colours they were made with, so they are rebuilt from the current theme; a hidden
// bar has none to redo.
void FindBar::changeEvent(QEvent *event)
{
    // The theme's colours changed: the marks follow.
    if (event->type() == QEvent::PaletteChange && isVisible())
        markAll();
    QWidget::changeEvent(event);
}
