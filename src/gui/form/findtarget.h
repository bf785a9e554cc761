#pragma once

#include <memory>

#include <QColor>
#include <QString>

class QWidget;

// What the find bar needs of a text view: find a text from the current
// selection on and show it, and mark a number of its matches. The text
// edits get theirs from findTargetOf(); a view of its own implements it.
// Searches ignore case, as the text edits' do.
class FindTarget
{
public:
    virtual ~FindTarget() = default;
    // Selects and shows the next match after the selection (before it when
    // backward; from the selection's start when fromMatchStart), going on
    // from the other end when there is none that way. False when the text
    // is nowhere; wrapped says the other end was used.
    virtual bool findText(const QString &text, bool backward, bool fromMatchStart, bool *wrapped) = 0;
    // Marks the first most matches in the colours given; returns how many.
    virtual int markMatches(const QString &text, int most, const QColor &background, const QColor &foreground) = 0;
    virtual void clearMatchMarks() = 0;
};

// The view's own search, or one on a QTextEdit's or QPlainTextEdit's
// document; null for anything else. The view must outlive what is returned.
std::unique_ptr<FindTarget> findTargetOf(QWidget *view);
