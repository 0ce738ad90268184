/*
 * Converts between places in the text (line and byte column) and UTF-16 offsets from its start.
 * lineStart extends blockStarts_ as far as a question needs and counts the remaining lines from
 * the nearest block; total, offsetOf and positionOf build on it. Inside a long UTF-8 line, marksOf
 * supplies a nearby point to count from. Both caches hold only while the text stays the same, so
 * changedFrom has to be called after an edit and before the next question. A change of encoding is
 * noticed by follow.
 */
#include "pane/text/TextOffsets.h"

#include "charset/Utf8Sequence.h"

#include <algorithm>

namespace {

struct Step {
    std::size_t bytes;
    std::size_t units;
};

// The character at `i` in bytes and UTF-16 units.
Step utf8Step(std::string_view s, std::size_t i)
{
    std::size_t length = 1;
    const char32_t cp = utf8::decode(s, i, length);
    return {length, utf8::utf16Units(cp)};
}

}  // namespace

void TextOffsets::follow()
{
    if (store_.encoding() != countedIn_) {
        countedIn_ = store_.encoding();
        changedFrom(0);
    }
}

void TextOffsets::changedFrom(std::size_t line)
{
    // A block's start depends only on the lines before it.
    const std::size_t kept = std::min(blockStarts_.size(), line / kBlock + 1);
    blockStarts_.erase(blockStarts_.begin() + static_cast<std::ptrdiff_t>(kept), blockStarts_.end());
    // Marks are keyed by line number, and an insertion or removal shifts the numbers after it, so
    // later lines go too even if their bytes are the same.
    std::erase_if(longLines_, [line](const auto& entry) { return entry.first >= line; });
}

std::uint64_t TextOffsets::lineUnits(std::size_t line)
{
    follow();
    const std::string_view bytes = store_.lineBytes(line);
    if (store_.encoding() != ReplyEncoding::Utf8)
        return bytes.size();
    if (bytes.size() < kLongLine)
        return store_.textUnits({line, 0}, {line, bytes.size()});
    return marksOf(line).units;
}

// The reference survives marks being added for other lines, since unordered_map does not move its
// elements, but not a changedFrom that drops this line.
const TextOffsets::Marks& TextOffsets::marksOf(std::size_t line)
{
    const auto known = longLines_.find(line);
    if (known != longLines_.end())
        return known->second;
    const std::string_view bytes = store_.lineBytes(line);
    Marks marks;
    std::size_t k = 0;
    std::uint64_t units = 0;
    for (std::size_t next = 0; k < bytes.size();) {
        // The first mark is at column 0, which lets the lookups step back one from upper_bound.
        // Later marks wait for a character's start: if a two-byte character covers bytes 65535 and
        // 65536, the second mark is at 65537 and the next is due at 131073.
        if (k >= next) {
            marks.columns.push_back(k);
            marks.unitsBefore.push_back(units);
            next = k + kLongLine;
        }
        const Step step = utf8Step(bytes, k);
        units += step.units;
        k += step.bytes;
    }
    marks.units = units;
    return longLines_.emplace(line, std::move(marks)).first->second;
}

std::uint64_t TextOffsets::lineStart(std::size_t line)
{
    follow();
    // The store must have at least one line, or the subtraction would wrap round.
    line = std::min(line, store_.lineCount() - 1);
    const std::size_t block = line / kBlock;
    while (blockStarts_.size() <= block) {
        const std::size_t first = (blockStarts_.size() - 1) * kBlock;
        std::uint64_t start = blockStarts_.back();
        for (std::size_t i = first; i < first + kBlock; ++i)
            start += lineUnits(i) + 1;
        blockStarts_.push_back(start);
    }
    std::uint64_t start = blockStarts_[block];
    for (std::size_t i = block * kBlock; i < line; ++i)
        start += lineUnits(i) + 1;
    return start;
}

std::uint64_t TextOffsets::total()
{
    const std::size_t last = store_.lineCount() - 1;
    // No unit is added for a break, because the last line has none.
    return lineStart(last) + lineUnits(last);
}

std::uint64_t TextOffsets::offsetOf(TextPos at)
{
    at.line = std::min(at.line, store_.lineCount() - 1);
    return lineStart(at.line) + unitsBefore(at.line, at.column);
}

TextPos TextOffsets::positionOf(std::uint64_t offset)
{
    follow();
    const std::size_t count = store_.lineCount();
    // The blocks up to the one that holds the offset.
    while (blockStarts_.back() <= offset && blockStarts_.size() * kBlock < count)
        lineStart(blockStarts_.size() * kBlock);
    // The last block start not past the offset. Entry 0 is 0, so there is always one to step back
    // to.
    const auto after = std::upper_bound(blockStarts_.begin(), blockStarts_.end(), offset);
    const auto block = static_cast<std::size_t>(after - blockStarts_.begin()) - 1;
    std::uint64_t start = blockStarts_[block];
    for (std::size_t i = block * kBlock; i < count; ++i) {
        const std::uint64_t units = lineUnits(i);
        // An offset equal to start + units is the place before the break and belongs to this line.
        // With "ab" above "c", offsets 0 to 2 are in the first line and 3 begins the second.
        if (offset <= start + units)
            return {i, columnAt(i, static_cast<std::size_t>(offset - start))};
        start += units + 1;
    }
    return store_.end();
}

std::size_t TextOffsets::unitsBefore(std::size_t line, std::size_t column)
{
    follow();
    const std::string_view bytes = store_.lineBytes(line);
    column = std::min(column, bytes.size());
    if (store_.encoding() != ReplyEncoding::Utf8)
        return column;
    std::size_t k = 0;
    std::size_t units = 0;
    if (bytes.size() >= kLongLine) {
        const Marks& marks = marksOf(line);
        const auto after = std::upper_bound(marks.columns.begin(), marks.columns.end(), column);
        const auto mark = static_cast<std::size_t>(after - marks.columns.begin()) - 1;
        k = marks.columns[mark];
        units = static_cast<std::size_t>(marks.unitsBefore[mark]);
    }
    // A column inside a character counts that character whole: column 1 of a two-byte letter at
    // the line's start gives 1 unit, as column 2 does.
    for (; k < column;) {
        const Step step = utf8Step(bytes, k);
        units += step.units;
        k += step.bytes;
    }
    return units;
}

std::size_t TextOffsets::columnAt(std::size_t line, std::size_t units)
{
    follow();
    const std::string_view bytes = store_.lineBytes(line);
    if (store_.encoding() != ReplyEncoding::Utf8)
        return std::min(units, bytes.size());
    std::size_t k = 0;
    std::size_t counted = 0;
    if (bytes.size() >= kLongLine) {
        const Marks& marks = marksOf(line);
        const auto after = std::upper_bound(marks.unitsBefore.begin(), marks.unitsBefore.end(), units);
        const auto mark = static_cast<std::size_t>(after - marks.unitsBefore.begin()) - 1;
        k = marks.columns[mark];
        counted = static_cast<std::size_t>(marks.unitsBefore[mark]);
    }
    for (; k < bytes.size();) {
        const Step step = utf8Step(bytes, k);
        // Stops before a character that would overshoot, so 1 unit into a surrogate pair gives the
        // pair's first byte. A count past the line's end gives its byte length.
        if (counted + step.units > units)
            break;
        counted += step.units;
        k += step.bytes;
    }
    return k;
}

std::size_t TextOffsets::characterStart(std::size_t line, std::size_t column) const
{
    const std::string_view bytes = store_.lineBytes(line);
    if (column >= bytes.size())
        return bytes.size();
    if (store_.encoding() != ReplyEncoding::Utf8)
        return column;
    return utf8::characterStart(bytes, column);
}

LineWindow TextOffsets::window(std::size_t line, std::size_t column, std::size_t radius)
{
    follow();
    LineWindow w;
    w.line = line = std::min(line, store_.lineCount() - 1);
    const std::string_view bytes = store_.lineBytes(line);
    column = std::min(column, bytes.size());
    // The radius is measured in bytes here: column 5000 with radius 1024 asks for 3976 to 6024.
    // The test keeps the unsigned subtraction from wrapping near the line's start, and
    // characterStart moves a cut that falls inside a character back to its first byte.
    const std::size_t begin = characterStart(line, column > radius ? column - radius : 0);
    const std::size_t end = characterStart(line, std::min(bytes.size(), column + radius));
    w.text = store_.text({line, begin}, {line, end});
    w.unitColumn.reserve(w.text.size() + 1);
    if (store_.encoding() != ReplyEncoding::Utf8) {
        for (std::size_t k = begin; k < end; ++k)
            w.unitColumn.push_back(k);
    } else {
        for (std::size_t k = begin; k < end;) {
            const Step step = utf8Step(bytes, k);
            // One entry for each unit of w.text, so both halves of a pair carry the same column.
            for (std::size_t u = 0; u < step.units; ++u)
                w.unitColumn.push_back(k);
            k += step.bytes;
        }
    }
    // The closing entry gives the place after the last unit a column as well, so the map is one
    // longer than the text.
    w.unitColumn.push_back(end);
    w.begin = begin;
    w.end = end;
    return w;
}
