/*
 * Wraps lines into rows piece by piece and walks over those rows for a view. Positions go from
 * line and column to a piece, then through the piece's decoded text to a row of its QTextLayout,
 * and back the same way. Rows come from piece(), which lays a piece out or takes it from a cache:
 * recent_ holds the pieces by last use, index_ finds them by line and piece, and unitsKept_ totals
 * their text, so the three must change together. A RowRef is only a set of numbers and means
 * nothing certain once the font, width, text or encoding has changed.
 */
#include "pane/layout/RowLayout.h"

#include "pane/layout/ControlPictures.h"

#include <QTextOption>

#include <algorithm>

namespace {

// What is kept laid out: a few screens of a long line, or a few hundred short lines.
constexpr std::size_t kUnitsKept = 256 * 1024;
constexpr std::size_t kPiecesKept = 512;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool hasLongUnbrokenRun(const QString& text)
{
    // A text this short cannot hold a run over the limit, so the scan is skipped. The limit itself
    // is allowed: 1024 units without a blank give false, 1025 give true.
    if (text.size() <= RowLayout::kLongestWord)
        return false;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            run = 0;
        else if (++run > RowLayout::kLongestWord)
            return true;
    }
    return false;
}

}  // namespace

void RowLayout::setFont(const QFont& font)
{
    if (font == font_)
        return;
    font_ = font;
    invalidate();
}

void RowLayout::setWidth(qreal width)
{
    // Clamped before the comparison, so going from 0 to a negative width counts as no change and
    // keeps the cache.
    width = std::max<qreal>(1, width);
    if (width == width_)
        return;
    width_ = width;
    invalidate();
}

void RowLayout::invalidate()
{
    recent_.clear();
    index_.clear();
    unitsKept_ = 0;
}

void RowLayout::invalidateFrom(std::size_t line)
{
    // Keys sort by line, then piece, so everything from {line, 0} on belongs to this line or a
    // later one. Earlier lines keep their numbers and bytes, and so their layouts.
    for (auto it = index_.lower_bound({line, 0}); it != index_.end();) {
        unitsKept_ -= static_cast<std::size_t>((*it->second)->decoded.text.size());
        recent_.erase(it->second);
        it = index_.erase(it);
    }
}

void RowLayout::syncEncoding()
{
    // Cached pieces hold text and columns from the old decoder, so they go when it is replaced.
    if (decoder_.encoding() != store_.encoding()) {
        decoder_ = LineDecoder(store_.encoding());
        invalidate();
    }
}

std::size_t RowLayout::pieceCount(std::size_t line) const
{
    const std::size_t length = store_.lineBytes(line).size();
    // Rounds up, and an empty line still has one piece: 0 bytes give 1, 8192 give 1, 8193 give 2.
    return std::max<std::size_t>(1, (length + kPieceBytes - 1) / kPieceBytes);
}

std::size_t RowLayout::pieceBegin(std::size_t line, std::size_t piece) const
{
    if (piece == 0)
        return 0;
    // From here on `piece` must be below pieceCount(line). The nominal place is then at least
    // 8192, and the subtraction of kLongestWord below cannot wrap around.
    const std::string_view bytes = store_.lineBytes(line);
    const std::size_t nominal = std::min(piece * kPieceBytes, bytes.size());
    // After a blank close before the nominal place, so the forced row break falls where a
    // word ends; without one, at the character there.
    const std::size_t earliest = nominal - static_cast<std::size_t>(kLongestWord);
    // Looks at the 1024 bytes before the nominal place, nearest first. For piece 1 with its last
    // blank at byte 8189, the piece begins at 8190 and the blank stays at the end of piece 0.
    for (std::size_t k = nominal; k > earliest; --k)
        if (isBlank(bytes[k - 1]))
            return k;
    return decoder_.boundaryAtOrBefore(bytes, nominal);
}

std::size_t RowLayout::pieceEnd(std::size_t line, std::size_t piece) const
{
    return piece + 1 < pieceCount(line) ? pieceBegin(line, piece + 1) : store_.lineBytes(line).size();
}

std::size_t RowLayout::pieceOf(std::size_t line, std::size_t column) const
{
    const std::size_t count = pieceCount(line);
    // A first guess from the nominal size, which the real beginnings then correct. If piece 1
    // begins at 8190, column 8190 gives 0 here and is moved on to 1. The cap matters at a line's
    // end: column 16384 of a line of that length divides to 2, but the last piece is 1.
    std::size_t k = std::min(column / kPieceBytes, count - 1);
    if (k > 0 && column < pieceBegin(line, k))
        --k;
    else if (k + 1 < count && column >= pieceBegin(line, k + 1))
        ++k;
    return k;
}

std::shared_ptr<const LaidPiece> RowLayout::piece(std::size_t line, std::size_t index)
{
    syncEncoding();
    const auto key = std::make_pair(line, index);
    if (const auto found = index_.find(key); found != index_.end()) {
        // Splicing moves the list node without invalidating iterators, so the entry in index_
        // stays good.
        recent_.splice(recent_.begin(), recent_, found->second);
        return recent_.front();
    }
    auto laid = std::make_shared<LaidPiece>();
    laid->line = line;
    laid->index = index;
    laid->lastOfLine = index + 1 >= pieceCount(line);
    laid->decoded = decoder_.decode(store_.lineBytes(line), pieceBegin(line, index), pieceEnd(line, index));
    laid->layout.setText(laid->decoded.text);
    laid->layout.setFont(font_);
    laid->layout.setFormats(controlPictureFormats(laid->decoded.text, font_));
    QTextOption option;
    // Breaking at word boundaries looks for the next one from every row afresh: over a
    // long stretch without one (base64, HTML without blanks) that takes time growing with
    // the square of its length. Such a piece breaks anywhere instead.
    option.setWrapMode(hasLongUnbrokenRun(laid->decoded.text) ? QTextOption::WrapAnywhere
                                                              : QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid->layout.setTextOption(option);
    laid->layout.setCacheEnabled(true);
    laid->layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine row = laid->layout.createLine();
        if (!row.isValid())
            break;
        // The width decides how much text the row takes, so it must be set before the height is
        // read and before the next createLine(), which starts where this row stopped.
        row.setLineWidth(width_);
        row.setPosition(QPointF(0, y));
        y += row.height();
    }
    laid->layout.endLayout();

    unitsKept_ += static_cast<std::size_t>(laid->decoded.text.size());
    recent_.push_front(std::move(laid));
    index_[key] = recent_.begin();
    // The newest piece stays even if it alone is over the limit, as it is the one returned. A
    // caller still holding an evicted piece keeps it alive through its shared_ptr.
    while (recent_.size() > 1 && (unitsKept_ > kUnitsKept || recent_.size() > kPiecesKept)) {
        const auto& oldest = recent_.back();
        unitsKept_ -= static_cast<std::size_t>(oldest->decoded.text.size());
        // `oldest` refers into the list, so its key is used before pop_back() destroys it.
        index_.erase({oldest->line, oldest->index});
        recent_.pop_back();
    }
    return recent_.front();
}

RowRef RowLayout::rowOf(TextPos at)
{
    // Lines past the end fall to the last line, which needs a store of at least one line.
    at.line = std::min(at.line, store_.lineCount() - 1);
    const std::size_t k = pieceOf(at.line, at.column);
    const std::shared_ptr<const LaidPiece> laid = piece(at.line, k);
    const auto unit = static_cast<int>(laid->decoded.unitOfColumn(at.column));
    const QTextLine row = laid->layout.lineForTextPosition(unit);
    return {at.line, k, row.isValid() ? row.lineNumber() : laid->rows() - 1};
}

RowRef RowLayout::rowOf(TextPos at, bool atRowEnd)
{
    const RowRef row = rowOf(at);
    if (!atRowEnd || !breaksRow(at))
        return row;
    const std::optional<RowRef> before = previous(row);
    return before && before->line == row.line ? *before : row;
}

bool RowLayout::breaksRow(TextPos at)
{
    if (at.line >= store_.lineCount() || at.column == 0 || at.column >= store_.lineBytes(at.line).size())
        return false;
    // The first row of a later piece counts too, since the end of a piece forces a row break.
    return rowStart(rowOf(at)) == at;
}

TextPos RowLayout::rowStart(const RowRef& row)
{
    const std::shared_ptr<const LaidPiece> laid = piece(row.line, row.piece);
    const QTextLine line = laid->layout.lineAt(row.row);
    return {row.line, laid->decoded.columnOfUnit(static_cast<std::size_t>(line.textStart()))};
}

TextPos RowLayout::rowEnd(const RowRef& row)
{
    const std::shared_ptr<const LaidPiece> laid = piece(row.line, row.piece);
    if (row.row + 1 < laid->rows())
        return {row.line,
                laid->decoded.columnOfUnit(static_cast<std::size_t>(laid->layout.lineAt(row.row + 1).textStart()))};
    // The last row of a piece ends where the next piece begins, or at the line's end in the last
    // piece.
    return {row.line, laid->decoded.end};
}

std::optional<RowRef> RowLayout::next(const RowRef& row)
{
    const std::shared_ptr<const LaidPiece> laid = piece(row.line, row.piece);
    if (row.row + 1 < laid->rows())
        return RowRef{row.line, row.piece, row.row + 1};
    // Row 0 can be named without laying the next piece out, because QTextLayout gives even empty
    // text one row. Going back is different: previous() must lay out the piece before to learn its
    // last row.
    if (!laid->lastOfLine)
        return RowRef{row.line, row.piece + 1, 0};
    if (row.line + 1 < store_.lineCount())
        return RowRef{row.line + 1, 0, 0};
    return std::nullopt;
}

std::optional<RowRef> RowLayout::previous(const RowRef& row)
{
    if (row.row > 0)
        return RowRef{row.line, row.piece, row.row - 1};
    if (row.piece > 0)
        return RowRef{row.line, row.piece - 1, piece(row.line, row.piece - 1)->rows() - 1};
    if (row.line > 0)
        return lastRow(row.line - 1);
    return std::nullopt;
}

RowRef RowLayout::lastRow(std::size_t line)
{
    const std::size_t last = pieceCount(line) - 1;
    return {line, last, piece(line, last)->rows() - 1};
}

QTextLine RowLayout::textLine(const RowRef& row)
{
    // The piece stays alive in the cache for as long as the caller uses the row: nothing
    // in between lays out another piece.
    return piece(row.line, row.piece)->layout.lineAt(row.row);
}

int RowLayout::rowCount(std::size_t line)
{
    int rows = 0;
    for (std::size_t k = 0; k < pieceCount(line); ++k)
        rows += piece(line, k)->rows();
    return rows;
}

TextPos RowLayout::topForBottom(TextPos at, qreal room)
{
    RowRef row = rowOf(at);
    // The row holding `at` is taken even when it is taller than `room`. With rows of 20 and a room
    // of 70, two more fit above it (60 in all) and a third would make 80.
    qreal used = height(row);
    while (const std::optional<RowRef> above = previous(row)) {
        const qreal h = height(*above);
        if (used + h > room)
            break;
        used += h;
        row = *above;
    }
    return rowStart(row);
}

TextPos RowLayout::stepRows(TextPos top, long long count, TextPos lowest)
{
    RowRef row = rowOf(top);
    // Stops exactly at `lowest` when that is itself the start of a row, as topForBottom() returns.
    // Only steps down are bounded by it; steps up end at the first row of the text.
    for (; count > 0 && rowStart(row) < lowest; --count)
        if (const std::optional<RowRef> below = next(row))
            row = *below;
    for (; count < 0; ++count) {
        const std::optional<RowRef> above = previous(row);
        if (!above)
            break;
        row = *above;
    }
    return rowStart(row);
}

std::optional<qreal> RowLayout::rowY(TextPos top, const RowRef& target, qreal limit)
{
    // The walk below only goes down, so a row above the top is ruled out first instead of being
    // sought all the way to `limit`.
    if (rowStart(target) < top)
        return std::nullopt;
    RowRef row = rowOf(top);
    for (qreal y = 0; y < limit;) {
        if (row == target)
            return y;
        y += height(row);
        const std::optional<RowRef> below = next(row);
        if (!below)
            break;
        row = *below;
    }
    return std::nullopt;
}

std::pair<RowRef, qreal> RowLayout::rowAt(TextPos top, qreal y, qreal limit)
{
    RowRef row = rowOf(top);
    qreal rowTop = 0;
    for (;;) {
        const qreal h = height(row);
        const std::optional<RowRef> below = next(row);
        // With rows of 20, a limit of 50 and y = 45, the second row is returned with top 20,
        // because the third would end at 60. A negative y gives the top row, and so does a limit
        // smaller than that row.
        if (y < rowTop + h || !below || rowTop + h + height(*below) > limit)
            return {row, rowTop};
        rowTop += h;
        row = *below;
    }
}
