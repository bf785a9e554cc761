#pragma once

#include <QAbstractScrollArea>
#include <QCache>
#include <QList>
#include <QString>

#include "gui/form/findtarget.h"

class QPagedPaintDevice;
class QTimer;
class QTextLayout;

// A read-only view of plain text of many megabytes: the text is kept as the
// strings it was given (shared, not copied), an index of row starts grows
// with each append, and only the rows in sight are laid out and painted.
// A line is shown in rows of about the view's width, up to wrapChars();
// copying and searching see the text as it is. Selection by mouse and
// keyboard, Copy, Select All and the find bar's search work as in the
// other views.
class RawTextView : public QAbstractScrollArea, public FindTarget
{
    Q_OBJECT

public:
    static constexpr qsizetype DefaultWrapChars = 8 * 1024;
    // Characters indexed in one turn of the event loop.
    static constexpr qsizetype IndexStepChars = 1024 * 1024;

    explicit RawTextView(QWidget *parent = nullptr);
    ~RawTextView() override;

    // Lines are shown in rows of at most this many characters, and of
    // about the view's width while wrapToWidth is on (it is at first).
    void setWrapChars(qsizetype chars);
    qsizetype wrapChars() const { return maxWrap; }
    void setWrapToWidth(bool on);
    // The characters of a full row now.
    qsizetype rowChars() const { return wrap; }
    static constexpr qsizetype MinRowChars = 16;

    // Adds text at the end; the view keeps a shared copy of the string.
    // The cost is that of the appended part.
    void appendText(const QString &text);
    void clear();
    QString toPlainText() const;
    QString text(qsizetype start, qsizetype length) const;
    qsizetype size() const { return total; }
    bool isEmpty() const { return total == 0; }

    // The rows of text appended in one go are known at once up to
    // IndexStepChars; the rest are found a step per turn of the event loop.
    bool isIndexing() const { return indexed < total; }
    void finishIndex() { indexTo(total); }
    // Rows: each line, cut into pieces of wrapChars(); a text that ends
    // with a line feed has an empty last row.
    qsizetype rowCount() const { return rows.size(); }
    const QList<qsizetype> &rowStarts() const { return rows; }
    qsizetype rowOf(qsizetype position) const;
    // The row as shown: without its line feed (and a carriage return before it).
    QString rowText(qsizetype row) const;
    qsizetype firstVisibleRow() const;
    int visibleRows() const;

    // Selection and cursor, as positions in the text.
    qsizetype cursorPosition() const { return position; }
    qsizetype anchorPosition() const { return anchor; }
    bool hasSelection() const { return anchor != position; }
    qsizetype selectionStart() const { return qMin(anchor, position); }
    qsizetype selectionEnd() const { return qMax(anchor, position); }
    QString selectedText() const;
    void setSelection(qsizetype anchorAt, qsizetype positionAt);
    // The text position at a point of the viewport.
    qsizetype positionAt(const QPoint &point) const;
    void ensurePositionVisible(qsizetype pos);

    // FindTarget
    bool findText(const QString &text, bool backward, bool fromMatchStart, bool *wrapped) override;
    int markMatches(const QString &text, int most, const QColor &background, const QColor &foreground) override;
    void clearMatchMarks() override;
    int markCount() const { return int(marks.size()); }
    // Where the text is, from position from on (before from when
    // backward, a match starting at most at from); -1 when nowhere.
    qsizetype indexOf(const QString &needle, qsizetype from, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;
    qsizetype lastIndexOf(const QString &needle, qsizetype from, Qt::CaseSensitivity cs = Qt::CaseInsensitive) const;

    void print(QPagedPaintDevice *printer) const;

public Q_SLOTS:
    void copy();
    void selectAll();

Q_SIGNALS:
    // Every row of the text is known.
    void indexingFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool event(QEvent *event) override;

private:
    struct Piece {
        qsizetype start;
        QString text;
    };
    struct Mark {
        qsizetype start;
        qsizetype length;
    };

    void indexTo(qsizetype limit);
    qsizetype wantedWrap() const;
    void rewrap();
    void indexStep();
    qsizetype pieceAt(qsizetype pos) const;
    QChar charAt(qsizetype pos) const;
    qsizetype rowEnd(qsizetype row) const; // after the row's last shown character
    QTextLayout *layoutOf(qsizetype row) const;
    int lineHeight() const;
    void updateScrollBars();
    void moveCursor(qsizetype to, bool keepAnchor);
    qsizetype rowMove(qsizetype from, qsizetype rows) const;
    void dropLayouts();
    void selectionChanged();

    QList<Piece> pieces;
    qsizetype total = 0;
    qsizetype indexed = 0; // rows are known up to here
    QTimer *indexTimer = nullptr;
    QList<qsizetype> rows;
    qsizetype lastRowChars = 0; // characters in the last row so far
    qsizetype longestRow = 0;   // in characters, for the horizontal range
    qsizetype maxWrap = DefaultWrapChars;
    bool toWidth = true;
    qsizetype wrap = DefaultWrapChars; // the row length in use
    qsizetype anchor = 0;
    qsizetype position = 0;
    qreal wantedX = -1; // kept over a run of up and down keys
    bool dragging = false;
    QList<Mark> marks;
    QColor markBackground, markForeground;
    mutable QCache<qsizetype, QTextLayout> layouts;
    mutable qreal widestSeen = 0;
};
