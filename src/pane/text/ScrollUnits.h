// The scroll bar's scale: one unit per line, and one more per kBytesPerUnit bytes of a long
// line. The thumb then stands for how much of the text lies above the view and moves while
// the view passes through a tall line, and every part of a line of any length is a place
// the thumb can be dragged to. No row needs to be laid out to know it.
#pragma once

#include "pane/text/ReplyStore.h"

#include <cstdint>
#include <vector>

class ScrollUnits {
public:
    static constexpr std::size_t kBytesPerUnit = 512;

    explicit ScrollUnits(const ReplyStore& store) : store_(store) {}

    // The store's lines from `line` on changed (appended, typed into, removed): their
    // units are counted again. Cost in step with the long lines, never with the short ones.
    void linesChangedFrom(std::size_t line);
    // Lines [first, oldEnd) became lines [first, newEnd); those after moved along. Cost in
    // step with the new lines and the long lines.
    void linesReplaced(std::size_t first, std::size_t oldEnd, std::size_t newEnd);
    void clear() { long_.clear(); }

    std::uint64_t total() const;
    std::uint64_t unitsOf(TextPos at) const;
    // The place a unit stands for: a line and a byte column in it.
    TextPos positionOf(std::uint64_t unit) const;

private:
    struct LongLine {
        std::uint64_t line;
        std::uint64_t extraBefore;  // extra units of the long lines before this one
    };
    std::uint64_t extraOf(std::size_t line) const { return store_.lineBytes(line).size() / kBytesPerUnit; }
    std::uint64_t unitsBefore(std::size_t line) const;

    const ReplyStore& store_;
    // Lines of at least kBytesPerUnit bytes, in order.
    std::vector<LongLine> long_;
};
