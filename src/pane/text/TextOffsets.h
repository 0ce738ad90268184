// Character offsets into the pane's whole text, as assistive technology and input methods
// count them: UTF-16 units, one unit per line break. The text may be a gigabyte, so
// nothing here ever decodes it whole. Offsets of line starts are kept for every 256th
// line and counted on demand from there; a line's length in units is its byte length in
// the single-byte encodings and is counted over its bytes in UTF-8 (remembered for long
// lines). The pane says which lines changed; counts made in another encoding are dropped.
// No widgets in here.
#pragma once

#include "pane/text/DecodedText.h"
#include "pane/text/ReplyStore.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

// A stretch of one line decoded with the byte column of every unit, cut from a line of
// any length.
struct LineWindow : DecodedText<std::u16string, std::size_t> {
    std::size_t line = 0;
    bool startsLine() const { return begin == 0; }
};

class TextOffsets {
public:
    explicit TextOffsets(const ReplyStore& store) : store_(store) {}

    // Lines from `line` on were edited, appended or removed.
    void changedFrom(std::size_t line);

    std::uint64_t lineStart(std::size_t line);
    std::uint64_t lineUnits(std::size_t line);
    std::uint64_t total();
    std::uint64_t offsetOf(TextPos at);
    // The position of an offset; past the end is the end. An offset inside a character
    // made of two units (a surrogate pair) is that character's start.
    TextPos positionOf(std::uint64_t offset);

    // Units from the line's start to `column`, and back: the column where `units` units
    // have been counted (a code point's start).
    std::size_t unitsBefore(std::size_t line, std::size_t column);
    std::size_t columnAt(std::size_t line, std::size_t units);
    // The start of the character that the byte at `column` belongs to.
    std::size_t characterStart(std::size_t line, std::size_t column) const;

    // At most about `radius` units either side of `column` in its line, cut at character
    // starts: what boundaries are looked for in.
    LineWindow window(std::size_t line, std::size_t column, std::size_t radius);

private:
    static constexpr std::size_t kBlock = 256;
    // Lines at least this long have their unit count remembered.
    static constexpr std::size_t kLongLine = 64 * 1024;

    // A long UTF-8 line: its length in units, and a mark every kLongLine bytes (at a
    // character's start) with the units before it, so that no question scans more than
    // kLongLine bytes of it.
    struct Marks {
        std::uint64_t units = 0;
        std::vector<std::size_t> columns;
        std::vector<std::uint64_t> unitsBefore;
    };
    const Marks& marksOf(std::size_t line);
    void follow();

    const ReplyStore& store_;
    ReplyEncoding countedIn_ = ReplyEncoding::Windows1251;
    // blockStarts_[b]: the offset of line b * kBlock.
    std::vector<std::uint64_t> blockStarts_{0};
    std::unordered_map<std::size_t, Marks> longLines_;
};
