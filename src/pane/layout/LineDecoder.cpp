/*
 * Turns a byte range of one line into UTF-16 text with the byte column of each unit, and finds
 * character boundaries. The table picked at construction decides the path: with one, each byte is
 * a character; without one, bytes are read as UTF-8. Both boundary steps go through
 * boundaryAtOrBefore, so they accept a column inside a character.
 */
#include "pane/layout/LineDecoder.h"

#include "charset/Utf8Sequence.h"

#include <algorithm>

namespace {

// Control bytes drawn as their control pictures, so NUL and the like stay visible where
// they are; a tab keeps its tab stop. The lone CR is already its symbol U+240D.
char16_t shown(char16_t c)
{
    if (c < 0x20 && c != u'\t')
        return static_cast<char16_t>(0x2400 + c);
    if (c == 0x7F)
        return 0x2421;
    return c;
}

}  // namespace

LineDecoder::LineDecoder(ReplyEncoding encoding) : encoding_(encoding), table_(textencoding::byteTable(encoding)) {}

DecodedRange LineDecoder::decode(std::string_view line, std::size_t begin, std::size_t end) const
{
    DecodedRange range;
    begin = std::min(begin, line.size());
    // Relies on `begin` being clamped already; an `end` before it gives an empty range.
    end = std::clamp(end, begin, line.size());
    range.begin = begin;
    range.text.reserve(static_cast<qsizetype>(end - begin));
    range.unitColumn.reserve(end - begin + 1);
    if (table_ != nullptr) {
        range.text.resize(static_cast<qsizetype>(end - begin));
        auto* out = reinterpret_cast<char16_t*>(range.text.data());
        for (std::size_t k = begin; k < end; ++k) {
            *out++ = shown((*table_)[static_cast<unsigned char>(line[k])]);
            range.unitColumn.push_back(k);
        }
        range.end = end;
    } else {
        std::size_t k = begin;
        while (k < end) {
            std::size_t length = 1;
            const char32_t cp = utf8::decode(line, k, length);
            char16_t units[2];
            // Only values below 0x10000 go through shown(), as the cast would cut larger ones.
            const std::size_t n = utf8::toUtf16(cp < 0x10000 ? shown(static_cast<char16_t>(cp)) : cp, units);
            range.text.append(QStringView(units, static_cast<qsizetype>(n)));
            // Both halves of a surrogate pair map to the same byte: a four-byte character at
            // column 5 adds 5, 5, and the next starts at 9.
            range.unitColumn.insert(range.unitColumn.end(), n, k);
            k += length;
        }
        // Lies past `end` when the last character straddles it.
        range.end = k;
    }
    range.unitColumn.push_back(range.end);
    return range;
}

std::size_t LineDecoder::characterLength(std::string_view line, std::size_t at) const
{
    if (table_ != nullptr || at >= line.size())
        return 1;
    std::size_t length = 1;
    utf8::decode(line, at, length);
    return length;
}

std::size_t LineDecoder::boundaryAtOrBefore(std::string_view line, std::size_t column) const
{
    if (column >= line.size())
        return line.size();
    if (table_ != nullptr)
        return column;
    return utf8::characterStart(line, column);
}

std::size_t LineDecoder::nextBoundary(std::string_view line, std::size_t column) const
{
    if (column >= line.size())
        return line.size();
    const std::size_t at = boundaryAtOrBefore(line, column);
    return at + characterLength(line, at);
}

std::size_t LineDecoder::previousBoundary(std::string_view line, std::size_t column) const
{
    if (column == 0)
        return 0;
    // On an empty line the subtraction wraps to the largest value, which boundaryAtOrBefore turns
    // into 0.
    return boundaryAtOrBefore(line, std::min(column, line.size()) - 1);
}
