/*
 * Works out where the caret goes for a key, and which word or line lies around a place. forKey
 * turns a key event into a Move, and target turns that Move and the present caret into a new one,
 * which is returned and not stored. Steps by character and word look in a LineWindow cut around
 * the caret, while steps by row ask RowLayout for laid-out pieces. Where a line wraps, one place
 * ends a row and begins the next, and atRowEnd tells which is meant. desiredX keeps the horizontal
 * place through a series of row steps; a negative value makes rowStep measure it afresh.
 */
#include "pane/view/CaretMoves.h"

#include "pane/layout/TextStops.h"

#include <QKeyEvent>
#include <QTextLayout>

namespace {

// How far either side of the caret whole characters and words are looked for: longer
// than any character or word a person writes, short enough that a step in a line of
// many megabytes decodes a few kilobytes.
constexpr std::size_t kClusterRadius = 256;
// These distances are used as bytes: in UTF-8, 1024 bytes of Cyrillic are 512 letters.
constexpr std::size_t kWordRadius = 1024;

// Ties a moving key and its selecting partner to one target. `vertical` marks the moves that go
// through rowStep and so use desiredX.
struct KeyEntry {
    QKeySequence::StandardKey move;
    QKeySequence::StandardKey select;
    CaretMoves::Move target;
    bool vertical;
};

// Home and End keep to the row, as in any text box that wraps.
constexpr KeyEntry kKeys[] = {
    {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, CaretMoves::Move::NextChar, false},
    {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, CaretMoves::Move::PreviousChar, false},
    {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, CaretMoves::Move::NextWord, false},
    {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, CaretMoves::Move::PreviousWord, false},
    {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, CaretMoves::Move::NextRow, true},
    {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, CaretMoves::Move::PreviousRow, true},
    {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage, CaretMoves::Move::NextPage, true},
    {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage, CaretMoves::Move::PreviousPage, true},
    {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, CaretMoves::Move::RowStart, false},
    {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, CaretMoves::Move::RowEnd, false},
    {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock, CaretMoves::Move::LineStart, false},
    {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock, CaretMoves::Move::LineEnd, false},
    {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, CaretMoves::Move::TextStart, false},
    {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, CaretMoves::Move::TextEnd, false},
};

}  // namespace

std::optional<CaretMoves::KeyMove> CaretMoves::forKey(const QKeyEvent* event)
{
    for (const KeyEntry& entry : kKeys) {
        // The moving key is tried first, so !plain is true just when the selecting key matched.
        // The first entry that matches wins.
        const bool plain = event->matches(entry.move);
        if (plain || event->matches(entry.select))
            return KeyMove{entry.target, !plain, entry.vertical};
    }
    return std::nullopt;
}

CaretMoves::Caret CaretMoves::target(Move move, Caret from, int pageRows, qreal& desiredX) const
{
    const ReplyStore& store = document_.store();
    const TextPos at = from.at;
    switch (move) {
    case Move::NextChar: return {charStep(at, true)};
    case Move::PreviousChar: return {charStep(at, false)};
    case Move::NextWord: return {wordStep(at, true)};
    case Move::PreviousWord: return {wordStep(at, false)};
    case Move::NextRow: return rowStep(from, true, desiredX);
    case Move::PreviousRow: return rowStep(from, false, desiredX);
    case Move::NextPage:
    case Move::PreviousPage:
        // A page is pageRows single steps sharing one desiredX, so short rows on the way do not
        // pull the caret left. With pageRows at 0 the caret stays where it is.
        for (int k = 0; k < pageRows; ++k)
            from = rowStep(from, move == Move::NextPage, desiredX);
        return from;
    case Move::RowStart: return {rowStart(at, from.atRowEnd)};
    case Move::RowEnd: {
        const TextPos end = rowEndStop(at, from.atRowEnd);
        // If the stop is also where the row breaks, the flag keeps the caret on this row instead
        // of the start of the next.
        return {end, document_.rows().breaksRow(end)};
    }
    case Move::LineStart: return {TextPos{at.line, 0}};
    case Move::LineEnd: return {TextPos{at.line, store.lineBytes(at.line).size()}};
    case Move::TextStart: return {TextPos{}};
    case Move::TextEnd: return {store.end()};
    }
    return from;
}

TextPos CaretMoves::charStep(TextPos at, bool forward) const
{
    // Whole characters as a reader sees them: an accent stays with its letter, a flag and a
    // family emoji are one step, in every encoding.
    const ReplyStore& store = document_.store();
    const LineWindow w = document_.offsets().window(at.line, at.column, kClusterRadius);
    const auto unit = static_cast<qsizetype>(w.unitOfColumn(at.column));
    const QStringView text(w.text);
    if (forward) {
        // Both tests are needed: in a long line the window can run out before the line does, and
        // that is no line break. At the true end the step goes to column 0 of the next line, or
        // stays put on the last line.
        if (unit >= text.size() && w.end >= store.lineBytes(at.line).size())
            return at.line + 1 < store.lineCount() ? TextPos{at.line + 1, 0} : at;
        return {at.line, w.columnOfUnit(static_cast<std::size_t>(textstops::nextCluster(text, unit)))};
    }
    // Unit 0 is the line's start only if the window begins there. The step back over a break lands
    // at the end of the line above.
    if (unit == 0 && w.startsLine())
        return at.line > 0 ? TextPos{at.line - 1, store.lineBytes(at.line - 1).size()} : at;
    return {at.line, w.columnOfUnit(static_cast<std::size_t>(textstops::previousCluster(text, unit)))};
}

TextPos CaretMoves::wordStep(TextPos at, bool forward) const
{
    const LineWindow w = document_.offsets().window(at.line, at.column, kWordRadius);
    const auto unit = static_cast<qsizetype>(w.unitOfColumn(at.column));
    const QStringView text(w.text);
    if (forward) {
        // At the line's end a word step crosses just the break: from the end of "ab" above "cd" it
        // stops before "cd", not after it.
        if (unit >= text.size() && w.end >= document_.store().lineBytes(at.line).size())
            return charStep(at, true);
        return {at.line, w.columnOfUnit(static_cast<std::size_t>(textstops::nextWordStop(text, unit)))};
    }
    if (unit == 0 && w.startsLine())
        return charStep(at, false);
    return {at.line, w.columnOfUnit(static_cast<std::size_t>(textstops::previousWordStop(text, unit)))};
}

CaretMoves::Caret CaretMoves::rowStep(Caret from, bool down, qreal& desiredX) const
{
    const TextPos at = from.at;
    RowLayout& rows = document_.rows();
    // On a wrap, atRowEnd decides which of the two rows the step starts from.
    const RowRef here = rows.rowOf(at, from.atRowEnd);
    {
        const std::shared_ptr<const LaidPiece> laid = rows.piece(here.line, here.piece);
        // Measured only when not yet known. Starting at x 300 and passing a row 40 wide, the caret
        // stops at that row's end, but the row after is again asked for 300.
        if (desiredX < 0)
            desiredX = laid->layout.lineAt(here.row).cursorToX(static_cast<int>(laid->decoded.unitOfColumn(at.column)));
    }
    const std::optional<RowRef> target = down ? rows.next(here) : rows.previous(here);
    // With no row to go to, a step down goes to the end of the caret's line and a step up to the
    // start of the text.
    if (!target)
        return {down ? TextPos{at.line, document_.store().lineBytes(at.line).size()} : TextPos{0, 0}};
    const std::shared_ptr<const LaidPiece> laid = rows.piece(target->line, target->piece);
    const int unit = laid->layout.lineAt(target->row).xToCursor(desiredX);
    // xToCursor answers in units of the piece, which columnOfUnit turns into a byte column of the
    // line. A negative answer is raised to 0 before the cast, which would make it a huge number.
    const TextPos to{target->line, laid->decoded.columnOfUnit(static_cast<std::size_t>(std::max(0, unit)))};
    // True when the place alone would count as another row but as a row end belongs to the target.
    // If desiredX lies past the end of a wrapped row, the place found is also the next row's
    // start, and without the flag a step down would land one row too low.
    return {to, rows.rowOf(to) != *target && rows.rowOf(to, true) == *target};
}

TextPos CaretMoves::rowStart(TextPos at, bool atRowEnd) const
{
    RowLayout& rows = document_.rows();
    return rows.rowStart(rows.rowOf(document_.clamp(at), atRowEnd));
}

TextPos CaretMoves::rowEnd(TextPos at, bool atRowEnd) const
{
    RowLayout& rows = document_.rows();
    return rows.rowEnd(rows.rowOf(document_.clamp(at), atRowEnd));
}

TextPos CaretMoves::rowEndStop(TextPos at, bool atRowEnd) const
{
    const TextPos end = rowEnd(at, atRowEnd);
    // At the line's end a trailing blank is part of the text to stand after, so the stop stays
    // there. At column 0 there is nothing in the line to step back over.
    if (end.column >= document_.store().lineBytes(end.line).size() || end.column == 0)
        return end;
    // A wrapped row can end after the space it broke at, where the next row begins. A row "one two
    // " from column 0 ends at 8, and the stop becomes 7.
    const TextPos before = charStep(end, false);
    // Four bytes either side are enough, as no UTF-8 character is longer and only the unit at
    // `before` is looked at.
    const LineWindow w = document_.offsets().window(end.line, before.column, 4);
    const std::size_t unit = w.unitOfColumn(before.column);
    const bool blank = unit < w.text.size() && QChar::isSpace(w.text[unit]);
    // Steps back only over a blank, so a row broken inside a word keeps its real end. The
    // comparison keeps the stop from leaving the row when the blank began before it.
    return blank && before >= rowStart(at, atRowEnd) ? before : end;
}

std::pair<TextPos, TextPos> CaretMoves::wordAround(TextPos at) const
{
    const LineWindow w = document_.offsets().window(at.line, at.column, kWordRadius);
    // The word is sought inside the window alone, so one reaching beyond it is cut at the window's
    // edge. The result is in units of the window and has to be mapped back to byte columns.
    const auto [begin, end] = textstops::wordAt(QStringView(w.text), static_cast<qsizetype>(w.unitOfColumn(at.column)));
    return {{at.line, w.columnOfUnit(static_cast<std::size_t>(begin))},
            {at.line, w.columnOfUnit(static_cast<std::size_t>(end))}};
}

std::pair<TextPos, TextPos> CaretMoves::lineAround(TextPos at) const
{
    const ReplyStore& store = document_.store();
    // Ending at the start of the next line takes the break into the range. The last line has no
    // break, so its range ends after its last byte.
    const TextPos end =
        at.line + 1 < store.lineCount() ? TextPos{at.line + 1, 0} : TextPos{at.line, store.lineBytes(at.line).size()};
    return {{at.line, 0}, end};
}
