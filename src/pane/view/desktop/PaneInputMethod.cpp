/*
 * Applies input method events to the pane's text and answers the method's questions about it.
 * Positions are exchanged as units of a window around the caret, and both directions get that
 * window from the same helper, so an offset from the method is read on the scale it was told. The
 * preedit never enters the document: it is kept here, replaced by every event, and painted over
 * the text at the caret.
 */
#include "pane/view/desktop/PaneInputMethod.h"

#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QPainter>
#include <QPalette>
#include <QTextLayout>

#include <algorithm>

namespace {

// What an input method sees of the caret's line at most, either side of the caret.
constexpr std::size_t kSurroundingRadius = 512;

}  // namespace

LineWindow PaneInputMethod::surrounding(TextPos caret) const
{
    return document_.offsets().window(caret.line, caret.column, kSurroundingRadius);
}

// The order matters: the selection goes first, then the replaced range, then the commit, and the
// attributes come last because their offsets refer to the text after the commit. The editor's
// caret and anchor are references, so each step sees where the edits before it left them.
void PaneInputMethod::handle(const QInputMethodEvent* event, Editor editor)
{
    // An event that repeats the same preedit, say to move the cursor within it, is not input and
    // leaves the selection alone.
    const bool input =
        !event->commitString().isEmpty() || event->replacementLength() > 0 || event->preeditString() != preedit_;
    // Typing over a selection replaces it, composing included.
    if (input && editor.caret != editor.anchor)
        editor.removeSelection();
    if (event->replacementLength() > 0 || event->replacementStart() != 0) {
        // Relative to the caret, in the units of the surrounding text the method saw.
        const LineWindow w = surrounding(editor.caret);
        const auto caretUnit = static_cast<qsizetype>(w.unitOfColumn(editor.caret.column));
        // Units outside the window are pulled to its edges, so a replacement never leaves the
        // caret's line.
        const auto clampUnit = [&](qsizetype u) {
            return w.columnOfUnit(static_cast<std::size_t>(std::clamp<qsizetype>(u, 0, w.text.size())));
        };
        // With the caret at unit 10, a start of -3 and a length of 3, the anchor goes to unit 7
        // and the caret to unit 10. If there is text to commit, that range is still selected when
        // insert runs; otherwise it is removed here.
        const qsizetype from = caretUnit + event->replacementStart();
        const std::size_t line = editor.caret.line;
        editor.anchor = {line, clampUnit(from)};
        editor.caret = {line, clampUnit(from + event->replacementLength())};
        if (event->commitString().isEmpty())
            editor.removeSelection();
    }
    // Called with an empty string too, when only the preedit changes.
    editor.insert(event->commitString());
    preedit_ = event->preeditString();
    // Unless a Cursor attribute says otherwise, the cursor stands visible at the end of the
    // preedit. Such an attribute with length 0 hides it.
    preeditCursor_ = static_cast<int>(preedit_.size());
    preeditCursorShown_ = true;
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
            preeditCursorShown_ = a.length != 0;
        } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
            // The method selects in the surrounding text (reconversion).
            const LineWindow w = surrounding(editor.caret);
            const std::size_t line = editor.caret.line;
            const auto at = [&](qsizetype u) {
                return TextPos{line,
                               w.columnOfUnit(static_cast<std::size_t>(std::clamp<qsizetype>(u, 0, w.text.size())))};
            };
            editor.anchor = at(a.start);
            // A negative length puts the caret before the anchor.
            editor.caret = at(a.start + a.length);
        }
    }
}

std::optional<QVariant> PaneInputMethod::query(Qt::InputMethodQuery query, TextPos caret, TextPos anchor) const
{
    // Queries that need no window are settled first. An invalid QVariant is still an answer,
    // meaning no length limit, whereas nullopt leaves the query to the caller.
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImReadOnly: return false;
    case Qt::ImMaximumTextLength: return QVariant();
    // Counted in the whole document, unlike the positions below, which count from the start of the
    // window.
    case Qt::ImAbsolutePosition: return static_cast<qlonglong>(document_.offsets().offsetOf(caret));
    case Qt::ImSurroundingText:
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition:
    case Qt::ImCurrentSelection:
    case Qt::ImTextBeforeCursor:
    case Qt::ImTextAfterCursor: break;
    default: return std::nullopt;
    }
    const LineWindow w = surrounding(caret);
    const auto caretUnit = static_cast<qsizetype>(w.unitOfColumn(caret.column));
    // The anchor on another line (or outside the window) is at the window's edge.
    qsizetype anchorUnit = caretUnit;
    // With the caret at unit 300 and the anchor on an earlier line, the anchor is reported as 0
    // and the current selection as the first 300 units.
    if (anchor.line < caret.line || (anchor.line == caret.line && anchor.column < w.begin))
        anchorUnit = 0;
    else if (anchor.line > caret.line || anchor.column > w.end)
        anchorUnit = static_cast<qsizetype>(w.text.size());
    else
        anchorUnit = static_cast<qsizetype>(w.unitOfColumn(anchor.column));
    const QString text = QString::fromStdU16String(w.text);
    switch (query) {
    case Qt::ImSurroundingText: return text;
    case Qt::ImCursorPosition: return caretUnit;
    case Qt::ImAnchorPosition: return anchorUnit;
    case Qt::ImCurrentSelection: return text.mid(std::min(caretUnit, anchorUnit), std::abs(caretUnit - anchorUnit));
    case Qt::ImTextBeforeCursor: return text.left(caretUnit);
    case Qt::ImTextAfterCursor: return text.mid(caretUnit);
    default: return std::nullopt;
    }
}

QRectF PaneInputMethod::caretInPreedit(QRectF caretRect, const QFontMetrics& metrics) const
{
    // The shift is the width of the preedit's text left of its cursor.
    if (!preedit_.isEmpty())
        caretRect.translate(metrics.horizontalAdvance(preedit_.left(preeditCursor_)), 0);
    return caretRect;
}

void PaneInputMethod::paint(QPainter& painter, QRectF caret, const QFont& font, const QPalette& palette, qreal width,
                            bool focused) const
{
    if (preedit_.isEmpty() || caret.isNull())
        return;
    // Drawn over the text after the caret, on the base colour, underlined as every
    // platform shows text still being composed.
    QTextLayout layout(preedit_, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Only one line is created, so the preedit does not continue on the rows below. The minimum of
    // 1 keeps a zero or negative width out of the layout.
    line.setLineWidth(std::max<qreal>(1, width));
    layout.endLayout();
    const QPointF origin(caret.left(), caret.top());
    const QRectF area(origin, QSizeF(line.naturalTextWidth(), caret.height()));
    // Only the width of the composed text is covered; the document's text beyond it stays visible.
    painter.fillRect(area, palette.brush(QPalette::Base));
    painter.setPen(palette.color(QPalette::Text));
    layout.draw(&painter, origin);
    const qreal underline = caret.bottom() - 1.5;
    painter.drawLine(QPointF(area.left(), underline), QPointF(area.right(), underline));
    if (preeditCursorShown_ && focused)
        layout.drawCursor(&painter, origin, preeditCursor_, 1);
}
