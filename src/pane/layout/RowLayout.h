// The rows of the pane's lines wrapped at the view's width, laid out only where asked.
//
// A line is cut into pieces of at most kPieceBytes bytes, each laid out on its own (a piece
// ends after a blank near its nominal end where there is one). Where a piece begins follows
// from the line's bytes near that place alone, so any row of a line of any length is found
// without laying out what comes before it, and the cost of a step never grows with the line.
// Pieces laid out lately are kept, so scrolling and repainting lay out nothing again.
#pragma once

#include "pane/layout/LineDecoder.h"
#include "pane/text/ReplyStore.h"

#include <QFont>
#include <QTextLayout>

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <utility>

// One row: a piece of a line and a row of that piece's layout.
struct RowRef {
    std::size_t line = 0;
    std::size_t piece = 0;
    int row = 0;
    auto operator<=>(const RowRef&) const = default;
};

// A piece of a line, decoded and laid out.
struct LaidPiece {
    std::size_t line = 0;
    std::size_t index = 0;
    bool lastOfLine = true;
    DecodedRange decoded;
    QTextLayout layout;

    int rows() const { return layout.lineCount(); }
};

class RowLayout {
public:
    // A piece lays out in well under a frame; a row break is forced only this rarely.
    static constexpr std::size_t kPieceBytes = 8 * 1024;
    // Longer than any word a person writes, far shorter than the stretch that makes
    // breaking at words slow.
    static constexpr qsizetype kLongestWord = 1024;

    explicit RowLayout(const ReplyStore& store) : store_(store) {}

    // Each of these drops what was laid out when it changes something.
    void setFont(const QFont& font);
    void setWidth(qreal width);
    // The text or its encoding changed: everything, or the lines from `line` on.
    void invalidate();
    void invalidateFrom(std::size_t line);

    std::size_t pieceCount(std::size_t line) const;
    std::size_t pieceBegin(std::size_t line, std::size_t piece) const;
    std::size_t pieceEnd(std::size_t line, std::size_t piece) const;
    std::size_t pieceOf(std::size_t line, std::size_t column) const;
    std::shared_ptr<const LaidPiece> piece(std::size_t line, std::size_t index);

    // The row that shows a position (a position where a row breaks belongs to the row after).
    RowRef rowOf(TextPos at);
    // The same, but a position where a row of its line breaks belongs to the row before when
    // `atRowEnd`: the caret End left at the end of a row cut inside a word.
    RowRef rowOf(TextPos at, bool atRowEnd);
    // Whether a position is where a row of its line breaks (not the line's start or end).
    bool breaksRow(TextPos at);
    TextPos rowStart(const RowRef& row);
    // Where the next row begins, or the line's end for its last row.
    TextPos rowEnd(const RowRef& row);
    std::optional<RowRef> next(const RowRef& row);
    std::optional<RowRef> previous(const RowRef& row);
    RowRef firstRow(std::size_t line) { return RowRef{line, 0, 0}; }
    RowRef lastRow(std::size_t line);
    QTextLine textLine(const RowRef& row);
    qreal height(const RowRef& row) { return textLine(row).height(); }

    // Walks over the rows of a view whose top row begins at `top`, rows stacked from y = 0.
    // Each costs the rows it passes.
    // The top with which the row holding `at` is the lowest one within `room`.
    TextPos topForBottom(TextPos at, qreal room);
    // The start of the row `count` rows below (above when negative) the one at `top`, not
    // below `lowest`.
    TextPos stepRows(TextPos top, long long count, TextPos lowest);
    // Where a row's top is, if it begins above `limit`.
    std::optional<qreal> rowY(TextPos top, const RowRef& row, qreal limit);
    // The row at height `y` and its top; rows that end below `limit` are not taken.
    std::pair<RowRef, qreal> rowAt(TextPos top, qreal y, qreal limit);

    // Every row of a line: lays all of it out, so only for lines known to be short, and tests.
    int rowCount(std::size_t line);

    const LineDecoder& decoder() const { return decoder_; }

private:
    void syncEncoding();

    const ReplyStore& store_;
    QFont font_;
    qreal width_ = 100;
    LineDecoder decoder_;
    // Most recently used first.
    std::list<std::shared_ptr<const LaidPiece>> recent_;
    std::map<std::pair<std::size_t, std::size_t>, std::list<std::shared_ptr<const LaidPiece>>::iterator> index_;
    std::size_t unitsKept_ = 0;
};
