/*
 * Searches line by line from a starting place, so a match never spans a line break. One walker
 * decides the order of lines and the range of allowed starts, and is handed a search routine for a
 * single line. For single-byte encodings that routine compares raw bytes through a case-folding
 * table; for UTF-8 it decodes and folds each line, then turns unit positions back into byte
 * columns. Either way the match is reported in byte columns with an exclusive end.
 */
#include "pane/text/TextFind.h"

#include <algorithm>
#include <array>
#include <string>

namespace {

using textencoding::byteOf;
using textencoding::byteTable;
using textencoding::ByteTable;
using textencoding::kCrSymbol;

// Lower case for what a mailbox here holds: Latin and Cyrillic (with Ё and the other
// letters of U+0400..U+040F).
char16_t foldCase(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char16_t>(c + 32);
    // Ё at 0x0401 becomes 0x0451. Each fold swaps one unit for one unit, so a position found in
    // folded text is also right in the text it came from.
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    return c;
}

// Visits the lines from `from` on in the search's direction, round the end once: the
// starting line first with the starts allowed on the near side of the column, then every
// other line, then the starting line again whole. `search(line, minStart, maxStart)` finds
// a match starting in [minStart, maxStart] (nearest first in the direction).
template <class Search>
std::optional<TextMatch> visitLines(std::size_t count, TextPos from, bool backward, Search search)
{
    constexpr std::size_t kAny = std::string_view::npos;
    if (!backward) {
        if (auto m = search(from.line, from.column, kAny))
            return m;
        for (std::size_t step = 1; step <= count; ++step)
            if (auto m = search((from.line + step) % count, 0, kAny))
                return m;
    } else {
        // At column 0 nothing can begin earlier in the line, and column - 1 would wrap round to a
        // huge bound.
        if (from.column > 0)
            if (auto m = search(from.line, 0, from.column - 1))
                return m;
        for (std::size_t step = 1; step <= count; ++step)
            if (auto m = search((from.line + count - step) % count, 0, kAny))
                return m;
    }
    return std::nullopt;
}

std::optional<TextMatch> findSingleByte(const ReplyStore& store, std::u16string_view needle, TextPos from,
                                        bool backward)
{
    const ByteTable& table = *byteTable(store.encoding());
    std::array<unsigned char, 256> fold{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const char16_t lower = foldCase(table[byte] == u'\r' ? kCrSymbol : table[byte]);
        // A letter whose lower case has no byte in this encoding folds to itself. Working this out
        // once per byte value leaves a single lookup per byte in the search.
        fold[byte] = byteOf(table, lower).value_or(byte);
    }
    std::string folded;
    for (const char16_t c : needle) {
        // A lone CR shows as its symbol; searching for the symbol finds the CR.
        const std::optional<unsigned char> b =
            c == kCrSymbol ? std::optional<unsigned char>('\r') : byteOf(table, foldCase(c));
        if (!b)
            return std::nullopt;  // a character this encoding cannot hold is in no line
        folded.push_back(static_cast<char>(fold[*b]));
    }
    const auto* n = reinterpret_cast<const unsigned char*>(folded.data());
    const std::size_t m = folded.size();
    auto matchAt = [&](const unsigned char* p) {
        // Starts at 1 because the caller has already compared the first byte.
        for (std::size_t k = 1; k < m; ++k)
            if (fold[p[k]] != n[k])
                return false;
        return true;
    };
    auto search = [&](std::size_t i, std::size_t minStart, std::size_t maxStart) -> std::optional<TextMatch> {
        const std::string_view line = store.lineBytes(i);
        // Without this check line.size() - m below would wrap for a line shorter than the needle.
        if (line.size() < m)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        const std::size_t last = std::min(line.size() - m, maxStart);
        if (minStart > last)
            return std::nullopt;
        if (!backward) {
            for (std::size_t s = minStart; s <= last; ++s)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        } else {
            // The test comes before the decrement, so s runs from last down to minStart inclusive
            // and stops properly even when minStart is 0.
            for (std::size_t s = last + 1; s-- > minStart;)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        }
        return std::nullopt;
    };
    return visitLines(store.lineCount(), from, backward, search);
}

std::optional<TextMatch> findDecoded(const ReplyStore& store, std::u16string_view needle, TextPos from, bool backward)
{
    std::u16string folded(needle);
    for (char16_t& c : folded)
        c = foldCase(c);
    auto search = [&](std::size_t i, std::size_t minStart, std::size_t maxStart) -> std::optional<TextMatch> {
        DecodedLine decoded = store.decodeLine(i);
        for (char16_t& c : decoded.text)
            c = foldCase(c);
        const std::u16string_view text = decoded.text;
        const std::size_t minUnit = decoded.unitOfColumn(minStart);
        // Forward visits set no upper limit on the start, so maxStart is only checked when going
        // backward.
        std::size_t pos = backward ? text.rfind(folded) : text.find(folded, minUnit);
        if (backward) {
            // Matches beginning past the limit are skipped leftwards. Retrying from pos - 1 also
            // finds overlapping matches, and a match at 0 has to end the loop because 0 - 1 would
            // wrap to npos and search the whole line again.
            while (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) > maxStart)
                pos = pos == 0 ? std::u16string_view::npos : text.rfind(folded, pos - 1);
            if (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) < minStart)
                pos = std::u16string_view::npos;
        }
        if (pos == std::u16string_view::npos)
            return std::nullopt;
        return TextMatch{{i, decoded.columnOfUnit(pos)}, {i, decoded.columnOfUnit(pos + folded.size())}};
    };
    return visitLines(store.lineCount(), from, backward, search);
}

}  // namespace

std::optional<TextMatch> findText(const ReplyStore& store, std::u16string_view needle, TextPos from, bool backward)
{
    // The single-byte search reads the needle's first byte without asking, so an empty needle has
    // to stop here.
    if (needle.empty())
        return std::nullopt;
    from.line = std::min(from.line, store.lineCount() - 1);
    if (byteTable(store.encoding()) != nullptr)
        return findSingleByte(store, needle, from, backward);
    return findDecoded(store, needle, from, backward);
}
