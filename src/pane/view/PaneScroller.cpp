/*
 * Holds the top of the view as a text position at the start of a row, and converts between it, the
 * scroll bar's value and points of the viewport. Changes to the text or the size only mark the
 * range as out of date; setTop, scrollRows and ensureVisible bring it up to date before they rely
 * on `lowestTop_`. A new top is pushed to the bar, and a bar moved by the user comes back through
 * scrollBarMoved, which ignores values that already match the top. Rows can only be measured
 * correctly once syncRows has passed on the font and width.
 */
#include "pane/view/PaneScroller.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <climits>

qreal PaneScroller::textWidth() const
{
    return std::max(1, view_.viewport()->width() - 2 * kMarginX);
}

qreal PaneScroller::viewRoom() const
{
    return view_.viewport()->height() - kMarginY;
}

// Whole rows by the font's line spacing, at least one: a viewport 300 high has room for 298, which
// at a spacing of 16 gives 18 rows.
int PaneScroller::pageRows() const
{
    const int lineSpacing = std::max(1, view_.fontMetrics().lineSpacing());
    return std::max(1, static_cast<int>(viewRoom()) / lineSpacing);
}

void PaneScroller::syncRows() const
{
    document_.rows().setFont(view_.font());
    document_.rows().setWidth(textWidth());
}

TextPos PaneScroller::topForBottom(TextPos at) const
{
    return document_.rows().topForBottom(at, viewRoom());
}

void PaneScroller::updateScrollRange()
{
    rangeDirty_ = false;
    syncRows();
    RowLayout& rows = document_.rows();
    // The lowest top comes first because the line below limits the current top with it.
    lowestTop_ = topForBottom(document_.store().end());
    top_ = std::min(rows.rowStart(rows.rowOf(document_.clamp(top_))), lowestTop_);
    // A text taller than the view gets a range even when all of it is within a unit.
    const ScrollUnits& units = document_.units();
    const std::uint64_t lowest = std::max<std::uint64_t>(units.unitsOf(lowestTop_), TextPos{} < lowestTop_ ? 1 : 0);
    // The page is what the text has beyond the lowest top, and at least 1: a total of 1000 units
    // with the lowest top at 900 gives 100.
    const std::uint64_t page = std::max<std::uint64_t>(units.total(), lowest + 1) - lowest;
    QScrollBar* bar = view_.verticalScrollBar();
    bar->setPageStep(static_cast<int>(std::clamp<std::uint64_t>(page, 1, INT_MAX)));
    // A value the new range cuts off is no move of the user's.
    adjustingRange_ = true;
    bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(lowest, INT_MAX)));
    adjustingRange_ = false;
    syncScrollBar();
}

void PaneScroller::flush()
{
    if (rangeDirty_)
        updateScrollRange();
    // Runs after the range is renewed, since `lowestTop_` may still be that of the old text or
    // width.
    if (scrollToEndPending_) {
        scrollToEndPending_ = false;
        setTop(lowestTop_);
    }
}

int PaneScroller::barValueFor(TextPos top) const
{
    // With a maximum of 100, a top that measures 100 units but lies above the lowest one gives 99.
    const QScrollBar* bar = view_.verticalScrollBar();
    if (!(top < lowestTop_))
        return bar->maximum();
    // Only the lowest top stands at the maximum, so that dragging there shows the end.
    return static_cast<int>(std::min<std::uint64_t>(document_.units().unitsOf(top), std::max(0, bar->maximum() - 1)));
}

void PaneScroller::syncScrollBar()
{
    QScrollBar* bar = view_.verticalScrollBar();
    if (bar->isSliderDown())
        return;  // the thumb stays under the pointer while dragged
    bar->setValue(barValueFor(top_));
}

void PaneScroller::setTop(TextPos top)
{
    if (rangeDirty_)
        updateScrollRange();
    RowLayout& rows = document_.rows();
    // Any position will do as input: it is clamped to the text, taken back to the start of its row
    // and held at the lowest top.
    top = std::min(rows.rowStart(rows.rowOf(document_.clamp(top))), lowestTop_);
    if (top != top_) {
        top_ = top;
        view_.viewport()->update();
        if (view_.hasFocus())
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
    }
    // Done even when the top stays the same, as the bar may stand elsewhere. `top_` has to be set
    // before this: changing the value calls back into scrollBarMoved, which stops because the
    // value matches the top.
    syncScrollBar();
}

void PaneScroller::scrollRows(long long count)
{
    if (rangeDirty_)
        updateScrollRange();
    setTop(document_.rows().stepRows(top_, count, lowestTop_));
}

void PaneScroller::ensureVisible(TextPos at, bool atRowEnd)
{
    if (rangeDirty_)
        updateScrollRange();
    RowLayout& rows = document_.rows();
    const RowRef row = rows.rowOf(at, atRowEnd);
    const TextPos rowStart = rows.rowStart(row);
    // A row above the view becomes the top one. One that is below, or cut off at the bottom, is
    // placed at the bottom edge instead, so the view moves no further than needed.
    if (rowStart < top_) {
        setTop(rowStart);
        return;
    }
    const std::optional<qreal> y = rows.rowY(top_, row, viewRoom());
    if (y && *y + rows.height(row) <= viewRoom())
        return;
    setTop(topForBottom(rowStart));
}

long long PaneScroller::wheelRows(int angleDelta)
{
    // The remainder stays in `wheelDelta_` with its sign. At 120 to a notch and 3 lines a notch,
    // two turns of 80 give 0 and then -3, with 40 left over; turning the wheel up is positive,
    // hence the minus.
    wheelDelta_ += angleDelta;
    const int notches = wheelDelta_ / QWheelEvent::DefaultDeltasPerStep;
    wheelDelta_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    return -static_cast<long long>(notches) * QApplication::wheelScrollLines();
}

void PaneScroller::scrollBarAction(int action)
{
    long long rows = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: rows = 1; break;
    case QAbstractSlider::SliderSingleStepSub: rows = -1; break;
    case QAbstractSlider::SliderPageStepAdd: rows = pageRows(); break;
    case QAbstractSlider::SliderPageStepSub: rows = -pageRows(); break;
    default: return;  // the slider's own place: scrollBarMoved maps it
    }
    // The bar announces an action before it takes on its own slider position. The rows are
    // scrolled here, and the position is then overwritten, or the bar's own step would count as a
    // further move.
    scrollRows(rows);
    // Where the slider lands once the action is done.
    view_.verticalScrollBar()->setSliderPosition(barValueFor(top_));
}

void PaneScroller::scrollBarMoved()
{
    QScrollBar* bar = view_.verticalScrollBar();
    const int value = bar->value();
    if (adjustingRange_ || value == barValueFor(top_))
        return;  // the bar follows the top, not the other way round
    // The maximum stands for the lowest top exactly; converting it from units could land on some
    // row short of the end.
    const TextPos at = value >= bar->maximum()
        ? lowestTop_
        : document_.units().positionOf(static_cast<std::uint64_t>(std::max(0, value)));
    RowLayout& rows = document_.rows();
    // Set directly rather than through setTop, which would write the value of the row's start back
    // to the bar while the user is moving it.
    top_ = std::min(rows.rowStart(rows.rowOf(document_.clamp(at))), lowestTop_);
    view_.viewport()->update();
}

TextPos PaneScroller::positionAt(QPoint point) const
{
    RowLayout& rows = document_.rows();
    const RowRef row = rows.rowAt(top_, point.y() - kMarginY, view_.viewport()->height() - kMarginY).first;
    const std::shared_ptr<const LaidPiece> laid = rows.piece(row.line, row.piece);
    // The x becomes a cursor place in the decoded text of the piece, then a column of the stored
    // line.
    const int unit = laid->layout.lineAt(row.row).xToCursor(point.x() - kMarginX);
    return {row.line, laid->decoded.columnOfUnit(static_cast<std::size_t>(std::max(0, unit)))};
}

QRectF PaneScroller::cursorRect(TextPos at, bool atRowEnd) const
{
    RowLayout& rows = document_.rows();
    at = document_.clamp(at);
    const qreal lineSpacing = view_.fontMetrics().lineSpacing();
    const qreal height = view_.viewport()->height();
    // A place out of view still gets a rectangle, wholly outside: with a spacing of 16 one above
    // spans -17 to -1, and one below starts 1 past the viewport's height.
    const RowRef row = rows.rowOf(at, atRowEnd);
    if (rows.rowStart(row) < top_)
        return {kMarginX, -lineSpacing - 1, 1, lineSpacing};
    if (const std::optional<qreal> y = rows.rowY(top_, row, height - kMarginY)) {
        const std::shared_ptr<const LaidPiece> laid = rows.piece(row.line, row.piece);
        const QTextLine line = laid->layout.lineAt(row.row);
        const qreal x = line.cursorToX(static_cast<int>(laid->decoded.unitOfColumn(at.column)));
        return {kMarginX + x, kMarginY + *y, 1, line.height()};
    }
    return {kMarginX, height + 1, 1, lineSpacing};
}

bool PaneScroller::isLineVisible(std::size_t line) const
{
    syncRows();
    if (line >= document_.store().lineCount() || line < top_.line)
        return false;
    // When the top lies inside the line, its earlier rows are above the view, so reaching its last
    // row is not enough.
    const bool fromItsStart = top_.line < line || top_.column == 0;
    RowLayout& rows = document_.rows();
    RowRef row = rows.rowOf(top_);
    qreal y = kMarginY;
    for (;;) {
        const qreal h = rows.height(row);
        // The first row that does not fit whole ends the walk. The line then counts only if it is
        // also the top line, so that its rows take up the view from top to bottom.
        if (y + h > view_.viewport()->height())
            return top_.line == line && row.line == line;  // the line fills the view
        if (row.line == line && row == rows.lastRow(line))
            return fromItsStart;
        const std::optional<RowRef> below = rows.next(row);
        if (!below)
            return false;
        y += h;
        row = *below;
    }
}

void PaneScroller::linesReplaced(const PaneDocument::Edit& edit)
{
    // What lies before the change keeps its place.
    if (top_.line >= edit.oldEnd)
        top_.line = top_.line - edit.oldEnd + edit.newEnd;
    else if (edit.first < top_)
        top_ = edit.first;
    // The result may lie inside a row until updateScrollRange takes it back to a row's start.
    top_ = document_.clamp(top_);
    rangeDirty_ = true;
}

void PaneScroller::reset()
{
    // The range is not marked here, so the caller has to renew it: until then the lowest top is
    // the start of the text and nothing can scroll.
    top_ = lowestTop_ = TextPos{};
    scrollToEndPending_ = false;
}

void PaneScroller::clampTop()
{
    top_ = document_.clamp(top_);
    rangeDirty_ = true;
}
