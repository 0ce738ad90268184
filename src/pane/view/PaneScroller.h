// Scrolling a text pane by row. The top of the view is the start of a row, which may lie
// anywhere inside a line; every step walks rows from a known one, so it costs the rows it
// passes, never a line's length. The scroll bar only mirrors the top on the scale of
// ScrollUnits, and a move of the bar is mapped back to a row.
#pragma once

#include "pane/layout/PaneDocument.h"

#include <QPoint>
#include <QRectF>

class QAbstractScrollArea;

class PaneScroller {
public:
    // As the plain text box has them: a little room left and right of the text, less on top.
    static constexpr int kMarginX = 4;
    static constexpr int kMarginY = 2;

    PaneScroller(QAbstractScrollArea& view, PaneDocument& document) : view_(view), document_(document) {}

    // The start of the row at the top of the view, and the lowest such top the text allows.
    TextPos top() const { return top_; }
    TextPos lowestTop() const { return lowestTop_; }

    qreal textWidth() const;
    qreal viewRoom() const;
    int pageRows() const;
    // The row layout follows the view's font and width.
    void syncRows() const;

    // The range is worked out again before the next step that needs it.
    void rangeChanged() { rangeDirty_ = true; }
    void updateScrollRange();
    // Applies a pending range and a pending scroll to the end.
    void flush();
    // At the next flush the view shows the end of the text.
    void scrollToEndLater() { scrollToEndPending_ = true; }

    // Puts the row holding `at` at the top, as far as the end of the text allows.
    void setTop(TextPos top);
    // Moves the top by rows (down when positive), within the text's ends.
    void scrollRows(long long rows);
    // The row that holds `at` comes into view, scrolling as little as can be (`atRowEnd`:
    // see CaretMoves::Caret).
    void ensureVisible(TextPos at, bool atRowEnd = false);
    // The wheel turned by `angleDelta` eighths of a degree: the rows its whole notches
    // scroll by (down when positive); what is left of a notch waits for the next turn.
    long long wheelRows(int angleDelta);

    // The scroll bar's step and page actions scroll by rows; a dragged or set value moves
    // the top to the place the value stands for.
    void scrollBarAction(int action);
    void scrollBarMoved();

    // The place under a point of the viewport (the nearest one in view).
    TextPos positionAt(QPoint viewportPoint) const;
    // The caret's rectangle at a place, in viewport coordinates; above or below the
    // viewport when the place is out of view; at the end of the row before when `atRowEnd`.
    QRectF cursorRect(TextPos at, bool atRowEnd = false) const;

    // Whether a line is wholly in view, or fills the whole view.
    bool isLineVisible(std::size_t line) const;

    // The text changed: a top after the change follows its line or, in the changed lines,
    // stops where the change begins.
    void linesReplaced(const PaneDocument::Edit& edit);
    // The text was cleared, or reads differently: the top stays where it can.
    void reset();
    void clampTop();

    // The bar shows the top (unless its thumb is being dragged).
    void syncScrollBar();

private:
    TextPos topForBottom(TextPos at) const;
    int barValueFor(TextPos top) const;

    QAbstractScrollArea& view_;
    PaneDocument& document_;
    TextPos top_;
    TextPos lowestTop_;
    int wheelDelta_ = 0;
    bool adjustingRange_ = false;
    bool scrollToEndPending_ = false;
    bool rangeDirty_ = true;
};
