// Where the caret goes in a text pane: by whole characters as a reader sees them, by words,
// by rows as laid out, by pages, to the ends of a row, a line and the text; and the table
// from the keys of the platform to those moves. Each move reads a few kilobytes around the
// caret at most, however long the line.
#pragma once

#include "pane/layout/PaneDocument.h"

#include <QKeySequence>

#include <optional>
#include <utility>

class QKeyEvent;

class CaretMoves {
public:
    enum class Move {
        NextChar,
        PreviousChar,
        NextWord,
        PreviousWord,
        NextRow,
        PreviousRow,
        NextPage,
        PreviousPage,
        RowStart,
        RowEnd,
        LineStart,
        LineEnd,
        TextStart,
        TextEnd,
    };
    // A key's move; `vertical` moves keep aiming at the same x across short rows.
    struct KeyMove {
        Move move;
        bool select;
        bool vertical;
    };
    // The move a key press asks for, if any.
    static std::optional<KeyMove> forKey(const QKeyEvent* event);

    // Where the caret is. Where a row breaks inside a word (no blank to stand before) the
    // end of the row and the start of the next are one position; End leaves the caret at
    // the row's end, and it stays there, drawn there, Home and Up/Down going from that row,
    // until it moves: `atRowEnd`. Elsewhere the position alone says where it is.
    struct Caret {
        TextPos at;
        bool atRowEnd = false;
    };

    explicit CaretMoves(const PaneDocument& document) : document_(document) {}

    // Where `move` takes the caret from `from`. A vertical move aims at `desiredX`, and sets
    // it from `from` when it is negative.
    Caret target(Move move, Caret from, int pageRows, qreal& desiredX) const;

    TextPos charStep(TextPos at, bool forward) const;
    TextPos wordStep(TextPos at, bool forward) const;
    // A row down or up; aiming past the end of a row cut inside a run leaves the caret at
    // that row's end.
    Caret rowStep(Caret from, bool down, qreal& desiredX) const;
    // The ends of the row that holds `at`.
    TextPos rowStart(TextPos at, bool atRowEnd = false) const;
    TextPos rowEnd(TextPos at, bool atRowEnd = false) const;

    // What a double click selects: the word (or run of punctuation or blanks) at `at`; and
    // a triple click: the whole line with its break. As (anchor, caret).
    std::pair<TextPos, TextPos> wordAround(TextPos at) const;
    std::pair<TextPos, TextPos> lineAround(TextPos at) const;

private:
    // End: before the blank that ends a wrapped row, so the caret stays on it.
    TextPos rowEndStop(TextPos at, bool atRowEnd) const;

    const PaneDocument& document_;
};
