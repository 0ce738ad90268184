// The small types every unit of the reply pane speaks in: where a place in the text is, what
// kind of line it is, which exchange it belongs to, which encoding turns it into characters.
#pragma once

#include <cstddef>
#include <cstdint>
// Qt's moc cannot parse the concepts this header brings in.
#ifndef Q_MOC_RUN
#include <compare>
#endif

// How the bytes are turned into characters; one choice for the whole pane.
enum class ReplyEncoding { Windows1251, Utf8, Koi8R };

// Where a line came from. Sent lines are our own commands, shown on request: painted in
// their own colour, copied like any text, but never saved, since a save keeps exactly what
// the server sent (and what the user typed into the pane). Program lines are the window's
// own (the blank separator after the log-in): shown like received text, never saved.
enum class LineKind : std::uint8_t { Received, Typed, Sent, Program };

// Which exchange a line belongs to (the reply it is part of, the command it echoes), as the
// window numbers them; 0 is none.
using ReplyTag = std::uint32_t;

// Lines of one tag: [first, end).
struct TagRun {
    std::size_t first = 0;
    std::size_t end = 0;
    ReplyTag tag = 0;
};

// A place in the text: a line and a byte offset into that line.
struct TextPos {
    std::size_t line = 0;
    std::size_t column = 0;
    auto operator<=>(const TextPos&) const = default;
};

struct TextMatch {
    TextPos begin;
    TextPos end;
};
