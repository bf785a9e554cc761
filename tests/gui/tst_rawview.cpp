// The raw tab's view: its rows as text comes in, selection and Copy by
// keyboard and mouse, the find bar over it, paging, painting and what a
// screen reader gets.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QtTest>

#include "gui/form/findbar.h"
#include "gui/form/rawtextview.h"
#include "support/testsettings.h"

// Each slot builds its own RawTextView, feeds it with appendText and drives it through real key,
// mouse and context-menu events; expectedRows gives the reference row starts that rowStarts is
// compared with, and pointOf turns a text position into a viewport point by asking the view
// itself.
class TestRawView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void rowsSameInPieces_data();
    void rowsSameInPieces();
    void keyboardSelectionCopied_data();
    void keyboardSelectionCopied();
    void mouseSelection_data();
    void mouseSelection();
    void findBarOverTheView_data();
    void findBarOverTheView();
    void contextMenu_data();
    void contextMenu();
    void pagingMovesTheView();
    void paintsItsText();
    void readableByScreenReaders();
    void clearedForTheNextAnswer();

private:
    // Rows by the rule, one character at a time: a row starts after each
    // line feed and after wrap characters of a line.
    static QList<qsizetype> expectedRows(const QString &text, qsizetype wrap);
    // Returns (-1, -1) when no column of the viewport maps to pos, so every caller checks x() >= 0
    // before pressing there.
    static QPoint pointOf(RawTextView &view, qsizetype pos);
};

// Switches to the test settings once, before any slot builds a view.
void TestRawView::initTestCase()
{
    useTestSettings();
}

// Worked example: "abcdefghij\nxyz\n" with wrap 4 gives {0, 4, 8, 11, 15}; the rows at 4 and 8 are
// wraps, 11 follows the first line feed and 15 is the empty row after the last one. An empty text
// gives {0}.
QList<qsizetype> TestRawView::expectedRows(const QString &text, qsizetype wrap)
{
    // The first row exists even for an empty text, which clearedForTheNextAnswer expects after a
    // clear.
    QList<qsizetype> rows{0};
    qsizetype inRow = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The line feed is tested before the wrap and resets the count without being counted, so
        // "12345678\n" with wrap 8 has no empty row between its eighth character and its line
        // feed. A CR counts like any other character.
        if (text.at(i) == QLatin1Char('\n')) {
            rows.append(i + 1);
            inRow = 0;
            continue;
        }
        // A full row is closed only when one more character arrives, so a full row at the text's
        // end adds no empty row.
        if (inRow == wrap) {
            rows.append(i);
            inRow = 0;
        }
        ++inRow;
    }
    return rows;
}

// The viewport point the view maps to pos, found by asking it.
QPoint TestRawView::pointOf(RawTextView &view, qsizetype pos)
{
    // y aims at the middle of the row, counted from the first visible row, so the point holds
    // whatever the scroll position.
    const int rowHeight = view.fontMetrics().lineSpacing();
    const qsizetype row = view.rowOf(pos) - view.firstVisibleRow();
    const int y = int(row) * rowHeight + rowHeight / 2 + 2;
    // Every column is tried and the first one the view maps back to pos wins, so the test depends
    // on neither font widths nor margins.
    for (int x = 0; x < view.viewport()->width(); ++x) {
        if (view.positionAt(QPoint(x, y)) == pos)
            return QPoint(x, y);
    }
    return QPoint(-1, -1);
}

// Piece sizes cut the text at awkward places: with piece 5, "a: 1\r\nb: 2..." is appended as "a:
// 1\r" and then "\nb: 2", splitting the CRLF.
void TestRawView::rowsSameInPieces_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wrap");
    QTest::addColumn<int>("piece"); // characters per append
    QTest::newRow("empty") << QString() << 8 << 1;
    QTest::newRow("no final line feed") << QString("domain: example\nstatus: active") << 80 << 3;
    QTest::newRow("CRLF, cut between CR and LF") << QString("a: 1\r\nb: 2\r\n\r\n") << 80 << 5;
    // Fifty x's at wrap 8 give rows at 0, 8, ... 48; the line feed at 50 starts the row at 51, and
    // piece 7 cuts rows in the middle.
    QTest::newRow("a line longer than the wrap width") << QString(50, 'x') + "\nshort\n" + QString(24, 'y') << 8 << 7;
    QTest::newRow("a line of exactly the wrap width") << QString("12345678\n12345678") << 8 << 4;
    QTest::newRow("empty lines only") << QString(20, '\n') << 8 << 3;
    QString many;
    for (int i = 0; i < 100000; ++i)
        many += QStringLiteral("remarks:        line %1 of a long answer\n").arg(i);
    QTest::newRow("100 000 lines, indexed over several turns") << many << 8192 << 65521;
}

// Text appended in pieces has the rows of the same text appended at once,
// and both are the rows the rule gives.
void TestRawView::rowsSameInPieces()
{
    QFETCH(QString, text);
    QFETCH(int, wrap);
    QFETCH(int, piece);
    RawTextView whole;
    // Wrapping to the width is off in both views, so rows depend only on setWrapChars and
    // expectedRows applies whatever size the widget gets.
    whole.setWrapToWidth(false);
    whole.setWrapChars(wrap);
    whole.appendText(text);
    RawTextView pieces;
    pieces.setWrapToWidth(false);
    pieces.setWrapChars(wrap);
    // The last piece is shorter when piece doesn't divide the size; for the empty text no append
    // happens at all and the view must still report one row at 0.
    for (qsizetype at = 0; at < text.size(); at += piece)
        pieces.appendText(text.mid(at, piece));
    // A long text is indexed from the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!whole.isIndexing() && !pieces.isIndexing(), 20000);
    const QList<qsizetype> expected = expectedRows(text, wrap);
    QCOMPARE(whole.rowStarts(), expected);
    QCOMPARE(pieces.rowStarts(), expected);
    // The pieces view keeps every character: nothing lost at the cuts and nothing added, CRs
    // included.
    QCOMPARE(pieces.toPlainText(), text);
    QCOMPARE(pieces.size(), text.size());
    // Rows shown are the text without line feeds, and a CR before a line feed.
    for (qsizetype row = 0; row < expected.size(); ++row) {
        // A row ends where the next one starts; the last ends at the text's end.
        const qsizetype end = row + 1 < expected.size() ? expected.at(row + 1) : text.size();
        QString shown = text.mid(expected.at(row), end - expected.at(row));
        if (shown.endsWith('\n'))
            shown.chop(1);
        // The CR is taken off only when the row was ended by a line feed, so "a: 1\r\n" shows as
        // "a: 1" while a CR at a wrap or at the text's end stays; endsWith is checked first, which
        // keeps text.at(end - 1) from being read for the single empty row of an empty text.
        if (shown.endsWith('\r') && end <= text.size() && text.at(end - 1) == '\n')
            shown.chop(1);
        QCOMPARE(pieces.rowText(row), shown);
        if (row > 200)
            break; // the rest are alike
    }
}

// Keys: H Ctrl+Home, E Ctrl+End, A Ctrl+A, d Shift+Down, u Shift+Up,
// r Shift+Right, l Shift+Left, e Shift+End, h Shift+Home, D Down, R Right.
void TestRawView::keyboardSelectionCopied_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wrap");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("copied");
    const QString wrapped = "abcdefghij\nxyz\n";
    // Traced on rows {0, 4, 8, 11, 15}: Ctrl+Home puts the cursor at 0, Shift+Down moves to the
    // wrapped row's start at 4, and two Shift+Right reach 6, selecting [0, 6).
    QTest::newRow("across a wrap") << wrapped << 4 << "Hdrr" << "abcdef";
    // Shift+Down three times goes to 4, 8 and 11, the start of "xyz"; Shift+End stops at 14,
    // before the line feed, so the last line feed isn't copied.
    QTest::newRow("across lines") << wrapped << 4 << "Hddde" << "abcdefghij\nxyz";
    QTest::newRow("whole text") << wrapped << 4 << "A" << wrapped;
    // Ctrl+End goes to 15, the empty last row; Shift+Up goes to 11 and Shift+Left to 10, selecting
    // [10, 15) with both line feeds.
    QTest::newRow("back from the end") << wrapped << 4 << "Eul" << "\nxyz\n";
    QTest::newRow("a CRLF line with its line end") << QString("ab\r\ncd\r\n") << 80 << "Hd" << "ab\r\n";
    // Two Rights leave the cursor at 2, before the CR; one Shift+Right then moves over CR and LF
    // together to 4, and the next to 5, selecting [2, 5).
    QTest::newRow("Shift+Right over CRLF takes both") << QString("ab\r\ncd") << 80 << "HRRrr" << "\r\nc";
    // Down from 0 lands on 4, two Rights reach 6, and Shift+Home goes back to 4, the start of the
    // wrapped row rather than of the line.
    QTest::newRow("Shift+Home from inside a row") << wrapped << 4 << "HDRRh" << "ef";
}

void TestRawView::keyboardSelectionCopied()
{
    QFETCH(QString, text);
    QFETCH(int, wrap);
    QFETCH(QString, keys);
    QFETCH(QString, copied);
    RawTextView view;
    view.setWrapToWidth(false);
    view.setWrapChars(wrap);
    view.resize(400, 300);
    view.appendText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // The clipboard is emptied first, so earlier contents can't satisfy the final comparison.
    QGuiApplication::clipboard()->clear();
    for (const QChar k : keys) {
        // A character with no case here is ignored; every key goes to the view itself.
        switch (k.unicode()) {
        case 'H': QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier); break;
        case 'E': QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier); break;
        case 'A': QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier); break;
        case 'd': QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier); break;
        case 'u': QTest::keyClick(&view, Qt::Key_Up, Qt::ShiftModifier); break;
        case 'r': QTest::keyClick(&view, Qt::Key_Right, Qt::ShiftModifier); break;
        case 'l': QTest::keyClick(&view, Qt::Key_Left, Qt::ShiftModifier); break;
        case 'e': QTest::keyClick(&view, Qt::Key_End, Qt::ShiftModifier); break;
        case 'h': QTest::keyClick(&view, Qt::Key_Home, Qt::ShiftModifier); break;
        case 'D': QTest::keyClick(&view, Qt::Key_Down); break;
        case 'R': QTest::keyClick(&view, Qt::Key_Right); break;
        }
    }
    // The selection is checked before Ctrl+C, so a failure shows whether selecting or copying went
    // wrong.
    QCOMPARE(view.selectedText(), copied);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

void TestRawView::mouseSelection_data()
{
    // Positions in "alpha beta\ngamma delta\n": 2 is the "p" of alpha, 4 its last "a", 11 starts
    // "gamma", 14 is its second "m", 17 starts "delta" and 19 is its "l".
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("copied");
    // The text: "alpha beta\ngamma delta\n".
    QTest::newRow("press and drag") << "drag" << "pha beta\ngam";
    QTest::newRow("double-click a word") << "double" << "delta";
    QTest::newRow("shift-click extends") << "shift" << "a beta\ngamma d";
}

void TestRawView::mouseSelection()
{
    QFETCH(QString, gesture);
    QFETCH(QString, copied);
    RawTextView view;
    view.resize(400, 300);
    view.appendText("alpha beta\ngamma delta\n");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QWidget *surface = view.viewport();
    if (gesture == "drag") {
        // Pressing at 2 and releasing at 14 selects [2, 14), which stops before the second "m".
        const QPoint from = pointOf(view, 2), to = pointOf(view, 14);
        QVERIFY(from.x() >= 0 && to.x() >= 0);
        QTest::mousePress(surface, Qt::LeftButton, {}, from);
        // The move is built by hand so that it carries the left button as held during the drag,
        // and it goes to the viewport, where the press went.
        QMouseEvent move(QEvent::MouseMove, to, surface->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
        QTest::mouseRelease(surface, Qt::LeftButton, {}, to);
    } else if (gesture == "double") {
        // A double-click at 19, inside "delta", selects the whole word [17, 22) without its line
        // feed.
        const QPoint in = pointOf(view, 19);
        QVERIFY(in.x() >= 0);
        QTest::mouseDClick(surface, Qt::LeftButton, {}, in);
    } else {
        const QPoint from = pointOf(view, 4), to = pointOf(view, 18);
        QVERIFY(from.x() >= 0 && to.x() >= 0);
        // The plain click puts the anchor at 4; the Shift-click moves only the cursor, to 18,
        // selecting [4, 18).
        QTest::mouseClick(surface, Qt::LeftButton, {}, from);
        QTest::mouseClick(surface, Qt::LeftButton, Qt::ShiftModifier, to);
    }
    QCOMPARE(view.selectedText(), copied);
    // copy() is called directly here, while the keyboard test copies with Ctrl+C, so both ways
    // into the clipboard are covered.
    view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

// "n" next, "p" previous. match: the occurrence selected (-1 none).
void TestRawView::findBarOverTheView_data()
{
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QString>("needle");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("match");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("marks");
    // Ignoring case, "alpha" occurs at 0, 11 and 23; typing selects 0, each "n" moves on, and a
    // step past either end wraps round and reports Wrapped instead of Found.
    const QStringList text{"alpha beta\nALPHA gamma\nalpha delta\n"};
    const int found = int(FindBar::State::Found), wrapped = int(FindBar::State::Wrapped),
              notFound = int(FindBar::State::NotFound);
    QTest::newRow("typing finds the first") << text << "alpha" << "" << 0 << found << 3;
    QTest::newRow("next") << text << "alpha" << "n" << 1 << found << 3;
    QTest::newRow("next past the last wraps") << text << "alpha" << "nnn" << 0 << wrapped << 3;
    QTest::newRow("previous from the first wraps") << text << "alpha" << "p" << 2 << wrapped << 3;
    QTest::newRow("previous goes back") << text << "alpha" << "nnp" << 1 << found << 3;
    QTest::newRow("not found") << text << "omega" << "n" << -1 << notFound << 0;
    // The matches are at 11, split by the append, and 31; "n" from the first reaches the second.
    QTest::newRow("a match over two appends")
        << QStringList{"registrar: exam", "ple\nregistrant: example\n"} << "example" << "n" << 1 << found << 2;
    QTest::newRow("previous over two appends")
        << QStringList{"x example y exa", "mple z"} << "example" << "p" << 1 << wrapped << 2;
    // There are 1500 occurrences of "ab", yet the bar and the view count only MaxHighlights marks;
    // the first occurrence is still selected.
    QTest::newRow("at most 1 000 marks") << QStringList{QString("ab ").repeated(1500)} << "ab" << "" << 0 << found
                                         << FindBar::MaxHighlights;
}

void TestRawView::findBarOverTheView()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, needle);
    QFETCH(QString, steps);
    QFETCH(int, match);
    QFETCH(int, state);
    QFETCH(int, marks);
    QWidget window;
    // View and bar are siblings in one window, the bar below the view, so opening the bar doesn't
    // cover the text.
    auto *view = new RawTextView(&window);
    auto *bar = new FindBar(&window);
    view->setGeometry(0, 0, 400, 200);
    bar->setGeometry(0, 210, 400, 30);
    for (const QString &piece : pieces)
        view->appendText(piece);
    window.resize(400, 250);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The target is set after all pieces are appended, so the search runs over text the view
    // already holds.
    bar->setTarget(view);
    bar->open();
    // Setting the field's text is enough to search: rows with no steps expect the first occurrence
    // selected.
    bar->field()->setText(needle);
    for (const QChar step : steps)
        step == 'n' ? bar->findNext() : bar->findPrevious();
    QCOMPARE(int(bar->state()), state);
    QCOMPARE(bar->highlightCount(), marks);
    QCOMPARE(view->markCount(), marks);
    if (state == int(FindBar::State::NotFound))
        QCOMPARE(bar->statusText(), QString("Not found"));
    // The reference offsets come from the view's own text, case-insensitively and without overlap,
    // since each search resumes after the previous match, and the match column indexes them.
    const QString all = view->toPlainText();
    QList<qsizetype> starts;
    for (qsizetype i = all.indexOf(needle, 0, Qt::CaseInsensitive); i >= 0;
         i = all.indexOf(needle, i + needle.size(), Qt::CaseInsensitive))
        starts << i;
    if (match < 0) {
        QVERIFY(!view->hasSelection());
    } else {
        // The selection must start at that occurrence and cover exactly the needle, compared
        // ignoring case so "ALPHA" counts.
        QCOMPARE(view->selectionStart(), starts.at(match));
        QCOMPARE(view->selectedText().compare(needle, Qt::CaseInsensitive), 0);
    }
    bar->close();
    // Closing the bar removes every mark from the view.
    QCOMPARE(view->markCount(), 0);
}

void TestRawView::contextMenu_data()
{
    QTest::addColumn<bool>("selected");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("copied");
    // With [0, 3) selected, choosing Copy puts "abc" in the clipboard; without a selection, Select
    // All followed by copy() takes the whole text.
    QTest::newRow("Copy with a selection") << true << "&Copy" << "abc";
    QTest::newRow("Select All, then Copy") << false << "Select All" << "abc def\nghi\n";
}

// The menu offers Copy (only with a selection) and Select All.
void TestRawView::contextMenu()
{
    QFETCH(bool, selected);
    QFETCH(QString, chosen);
    QFETCH(QString, copied);
    RawTextView view;
    view.resize(300, 120);
    view.appendText("abc def\nghi\n");
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    if (selected)
        view.setSelection(0, 3);
    QGuiApplication::clipboard()->clear();
    QStringList offered;
    bool copyEnabled = false;
    // The timer fires while the menu opened by the event below is on screen; it records the
    // actions and Copy's enabled state, closes the menu and only then triggers the chosen action.
    // With no active popup nothing is recorded, and the comparison of offered fails.
    QTimer::singleShot(50, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QAction *pick = nullptr;
        for (QAction *a : menu->actions()) {
            offered << a->text();
            if (a->text() == "&Copy")
                copyEnabled = a->isEnabled();
            if (a->text() == chosen)
                pick = a;
        }
        menu->close();
        if (pick)
            pick->trigger();
    });
    // The checks below rely on what the timer recorded while the menu was open.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view.viewport()->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(view.viewport(), &event);
    // Exactly two actions, in this order; Copy's text includes its mnemonic ampersand.
    QCOMPARE(offered, (QStringList{"&Copy", "Select All"}));
    QCOMPARE(copyEnabled, selected);
    // Select All only selects, so copy() is called to move the whole text into the clipboard.
    if (!selected)
        view.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), copied);
}

// Page Down and Up move the view by what it shows; Ctrl+End and
// Ctrl+Home go to the ends.
void TestRawView::pagingMovesTheView()
{
    // A thousand short lines make the text much taller than a 200-pixel view, so paging has room
    // both ways.
    RawTextView view;
    view.resize(300, 200);
    QString text;
    for (int i = 0; i < 1000; ++i)
        text += QStringLiteral("line %1\n").arg(i);
    view.appendText(text);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFocus();
    QScrollBar *bar = view.verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    // The page size is read from the view rather than computed, so the test holds for any font.
    const int page = view.visibleRows();
    QVERIFY(page > 1);
    QTest::keyClick(&view, Qt::Key_PageDown);
    // The scroll bar counts rows: one Page Down moves it by exactly visibleRows, and the cursor
    // lands on that row.
    QCOMPARE(bar->value(), page);
    QCOMPARE(view.rowOf(view.cursorPosition()), qsizetype(page));
    QTest::keyClick(&view, Qt::Key_PageDown);
    QCOMPARE(bar->value(), 2 * page);
    QTest::keyClick(&view, Qt::Key_PageUp);
    QCOMPARE(bar->value(), page);
    QVERIFY(!view.hasSelection());
    QTest::keyClick(&view, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(bar->value(), bar->maximum());
    // Ctrl+End puts the cursor after the final line feed, at text.size(), and scrolls to the
    // maximum.
    QCOMPARE(view.cursorPosition(), text.size());
    QTest::keyClick(&view, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(bar->value(), 0);
    QCOMPARE(view.cursorPosition(), 0);
    QTest::keyClick(&view, Qt::Key_PageDown, Qt::ShiftModifier);
    // Shift+Page Down from 0 selects everything from the start up to the new cursor.
    QCOMPARE(view.selectedText(), text.left(view.cursorPosition()));
    QVERIFY(view.selectedText().startsWith("line 0\nline 1\n"));
}

// A view with text looks different from the empty one; its own colours
// come from the palette.
void TestRawView::paintsItsText()
{
    RawTextView view;
    view.resize(300, 120);
    QPalette palette = view.palette();
    // A white base and black text fix what the two pixel counts below measure, whatever the
    // platform palette.
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Text, Qt::black);
    view.setPalette(palette);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    // grab() paints the viewport when called, so the second grab, right after appendText, already
    // shows the new text.
    const QImage empty = view.viewport()->grab().toImage();
    view.appendText("domain:   EXAMPLE.COM\nregistrar: Example Registrar\n");
    const QImage shown = view.viewport()->grab().toImage();
    QCOMPARE(shown.size(), empty.size());
    int differing = 0, dark = 0;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            if (shown.pixel(x, y) != empty.pixel(x, y))
                ++differing;
            // differing counts what the text changed; dark counts pixels near the palette's black
            // text colour.
            if (qGray(shown.pixel(x, y)) < 100)
                ++dark;
        }
    }
    QVERIFY2(differing > 50, qPrintable(QString::number(differing)));
    QVERIFY2(dark > 20, "the text is not drawn in the palette's text colour");
}

void TestRawView::readableByScreenReaders()
{
    RawTextView view;
    view.setAccessibleName("Raw answer");
    // "domain: example.com\n" is 20 characters, so the second line starts at 20 and offset 24 lies
    // in "status"; offset 10 is the "a" of "example", whose word ends at the dot.
    const QString text = "domain: example.com\nstatus: active\n";
    view.appendText(text);
    view.show();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&view);
    QVERIFY(face);
    QCOMPARE(face->text(QAccessible::Name), QString("Raw answer"));
    // The view reports editable text in a read-only state and must offer the text interface
    // checked below.
    QCOMPARE(face->role(), QAccessible::EditableText);
    QVERIFY(face->state().readOnly);
    QAccessibleTextInterface *reader = face->textInterface();
    QVERIFY(reader);
    QCOMPARE(reader->characterCount(), int(text.size()));
    QCOMPARE(reader->text(0, reader->characterCount()), text);
    int start = 0, end = 0;
    QCOMPARE(reader->textAtOffset(24, QAccessible::LineBoundary, &start, &end), QString("status: active\n"));
    QCOMPARE(start, 20);
    QCOMPARE(reader->textAtOffset(10, QAccessible::WordBoundary, &start, &end), QString("example"));
    // Selecting [8, 15), the word "example", must reach the reader as selection 0 with the same
    // bounds.
    view.setSelection(8, 15);
    int from = -1, to = -1;
    reader->selection(0, &from, &to);
    QCOMPARE(from, 8);
    QCOMPARE(to, 15);
}

void TestRawView::clearedForTheNextAnswer()
{
    RawTextView view;
    view.setWrapToWidth(false);
    // With wrap 4, "abcdefgh\n" has rows {0, 4, 9} and the selection [1, 5) spans the wrap;
    // clear() must drop text, rows and selection together.
    view.setWrapChars(4);
    view.appendText("abcdefgh\n");
    view.setSelection(1, 5);
    view.clear();
    QCOMPARE(view.toPlainText(), QString());
    QCOMPARE(view.rowStarts(), QList<qsizetype>{0});
    QVERIFY(!view.hasSelection());
    view.appendText("xy\nz");
    // After the clear positions count from 0 again: "xy\nz" has rows {0, 3}, with "z" as row 1.
    QCOMPARE(view.rowStarts(), (QList<qsizetype>{0, 3}));
    QCOMPARE(view.rowText(1), QString("z"));
}

QTEST_MAIN(TestRawView)
#include "tst_rawview.moc"
