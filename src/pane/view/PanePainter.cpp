/*
 * Paints the visible rows in a single pass: the dirty area is filled with the base colour, then
 * the loop walks down from `state.top`, with `y` and `row` advancing together. Rows that belong to
 * one laid piece form a band, drawn by one call on its QTextLayout along with its part of the
 * selection, the selected line break and the caret. Bands outside the dirty rectangle are measured
 * but not drawn. What to show comes in through PaintState, and `rows` must already have the view's
 * font and width.
 */
#include "pane/view/PanePainter.h"

#include "pane/view/PaneColours.h"

#include <QPainter>
#include <QTextLayout>

void paintRows(QPainter& painter, const ReplyStore& store, RowLayout& rows, const PaintState& state)
{
    const QPalette& pal = state.palette;
    painter.fillRect(state.dirty, pal.brush(QPalette::Base));

    const TextPos selBegin = std::min(state.anchor, state.caret);
    const TextPos selEnd = std::max(state.anchor, state.caret);
    QTextCharFormat selected;
    const QColor selectionBackground = panecolours::selectionBackground(pal);
    selected.setBackground(selectionBackground);
    selected.setForeground(panecolours::selectionText(pal));
    const RowRef caretRow = rows.rowOf(state.caret, state.caretAtRowEnd);
    // At the end of the row before a break, where QTextLayout would draw it at the next
    // row's start.
    const bool caretBeforeBreak = state.caretAtRowEnd && caretRow != rows.rowOf(state.caret);
    const qreal bottom = state.height;

    qreal y = state.marginY;
    std::optional<RowRef> row = rows.rowOf(state.top);
    while (row && y < bottom) {
        // The rows of one piece in view, drawn at once.
        const std::shared_ptr<const LaidPiece> laid = rows.piece(row->line, row->piece);
        // A reference into the piece: the shared pointer above has to live as long as the band is
        // being drawn.
        const QTextLayout& layout = laid->layout;
        const int first = row->row;
        int last = first;
        // The first row is taken whatever its height, and the last may run past the bottom. With
        // rows of 16, `y` 2 and a height of 40, `end` goes 18, 34, 50: three rows, the third cut
        // off.
        qreal end = y + layout.lineAt(first).height();
        while (last + 1 < laid->rows() && end < bottom)
            end += layout.lineAt(++last).height();
        const QRectF band(0, y, state.width, end - y);
        if (band.intersects(state.dirty)) {
            const std::size_t i = laid->line;
            const DecodedRange& decoded = laid->decoded;
            // Where the layout's own zero falls, so that row `first` lands at `y`. If that row
            // lies 48 down in the layout and `y` is 2, the origin is at -46 and the clip hides the
            // rows above.
            const QPointF origin(state.marginX, y - layout.lineAt(first).y());
            QList<QTextLayout::FormatRange> ranges;
            const bool inSelection = selBegin != selEnd && selBegin.line <= i && i <= selEnd.line;
            if (inSelection) {
                const std::size_t from =
                    decoded.unitOfColumn(i == selBegin.line ? std::max(selBegin.column, decoded.begin) : decoded.begin);
                const std::size_t to =
                    decoded.unitOfColumn(i == selEnd.line ? std::min(selEnd.column, decoded.end) : decoded.end);
                // A long line can have several pieces; one the selection does not reach gets no
                // range.
                if (to > from)
                    ranges.append({static_cast<int>(from), static_cast<int>(to - from), selected});
            }
            painter.save();
            painter.setClipRect(band);
            painter.setPen(panecolours::lineText(pal, store.lineKind(i)));
            layout.draw(&painter, origin, ranges, band);
            if (inSelection && i < selEnd.line && laid->lastOfLine && last + 1 == laid->rows()) {
                // The selected line break, as a space's width after the line.
                const QTextLine tail = layout.lineAt(last);
                painter.fillRect(QRectF(origin.x() + tail.naturalTextWidth(), origin.y() + tail.y(), state.spaceWidth,
                                        tail.height()),
                                 selectionBackground);
            }
            if (state.drawCaret && caretRow.line == i && caretRow.piece == laid->index && first <= caretRow.row
                && caretRow.row <= last) {
                // The caret's column counts in the stored line, while the layout wants a unit of
                // the piece's decoded text.
                const int unit = static_cast<int>(decoded.unitOfColumn(state.caret.column));
                if (caretBeforeBreak) {
                    const QTextLine at = layout.lineAt(caretRow.row);
                    painter.fillRect(
                        QRectF(origin.x() + at.cursorToX(unit), origin.y() + at.y(), 1, at.ascent() + at.descent()),
                        painter.pen().brush());
                } else {
                    layout.drawCursor(&painter, origin, unit, 1);
                }
            }
            painter.restore();
        }
        y = end;
        // Rows left over in the piece mean the bottom was reached, so the loop ends on `y`;
        // otherwise the walk goes on with the next piece, or ends with the text.
        row = last + 1 < laid->rows() ? std::optional<RowRef>(RowRef{row->line, row->piece, last + 1})
                                      : rows.next(RowRef{row->line, row->piece, last});
    }
}
