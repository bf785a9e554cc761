#pragma once

#include <memory>

#include <QPointer>
#include <QWidget>

#include "gui/form/findtarget.h"

class QLabel;
class QLineEdit;
class QTextDocument;
class QToolButton;

// The find bar under the answer tabs: a text field, previous and next, and
// a line that says how the search went. It searches one view at a time
// (a text view through its FindTarget, or an item view), moves the view's
// selection to the match, and marks every match of a text view in the
// theme's attention colours.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    enum class State { Empty, Found, Wrapped, NotFound };
    // Matches marked at most; a longer count reads "more than".
    static constexpr int MaxHighlights = 1000;

    explicit FindBar(QWidget *parent = nullptr);

    // The view searched next; null when the tab has nothing to search.
    void setTarget(QWidget *view);
    QWidget *target() const { return view; }

    // Shows the bar with the field focused and its text selected, and
    // marks the text's matches in the target.
    void open();
    // Hides the bar and drops the marks; focus goes back to the view.
    void close();

    // From the current match on, around the end; false when nothing matches.
    bool findNext();
    bool findPrevious();

    State state() const { return current; }
    int highlightCount() const { return marked; }
    QLineEdit *field() const { return edit; }
    QString statusText() const;

Q_SIGNALS:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    bool find(bool backward, bool fromMatchStart);
    bool findInItems(bool backward, bool fromMatchStart);
    void markAll();
    void clearMarks(QWidget *on);
    void setState(State state);

    QLineEdit *edit;
    QToolButton *previousButton;
    QToolButton *nextButton;
    QToolButton *closeButton;
    QLabel *status;
    QPointer<QWidget> view;
    std::unique_ptr<FindTarget> finder; // the view's search, when it is a text view
    State current = State::Empty;
    int marked = 0;
    bool decorated = false; // the style's images set (first shown)
};
