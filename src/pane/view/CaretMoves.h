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

    explicit CaretMoves(const PaneDocument& document) : document_(document) {}

    // Where `move` takes the caret from `at`. A vertical move aims at `desiredX`, and sets
    // it from `at` when it is negative.
    TextPos target(Move move, TextPos at, int pageRows, qreal& desiredX) const;

    TextPos charStep(TextPos at, bool forward) const;
    TextPos wordStep(TextPos at, bool forward) const;
    TextPos rowStep(TextPos at, bool down, qreal& desiredX) const;
    // The ends of the row that holds `at`.
    TextPos rowStart(TextPos at) const;
    TextPos rowEnd(TextPos at) const;

    // What a double click selects: the word (or run of punctuation or blanks) at `at`; and
    // a triple click: the whole line with its break. As (anchor, caret).
    std::pair<TextPos, TextPos> wordAround(TextPos at) const;
    std::pair<TextPos, TextPos> lineAround(TextPos at) const;

private:
    // End: before the blank that ends a wrapped row, so the caret stays on it.
    TextPos rowEndStop(TextPos at) const;

    const PaneDocument& document_;
};
