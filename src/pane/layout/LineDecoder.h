// A line's bytes turned into the characters the pane shows, for any byte range of the line:
// painting a row of a line of a gigabyte decodes that row's bytes and nothing else.
#pragma once

#include "pane/text/DecodedText.h"
#include "pane/text/TextEncoding.h"

#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Characters decoded from bytes [begin, end) of one line, as shown: a lone CR as U+240D,
// other control bytes as their control pictures (a tab stays a tab); every unit's column
// is in the map.
using DecodedRange = DecodedText<QString, std::size_t>;

class LineDecoder {
public:
    explicit LineDecoder(ReplyEncoding encoding = ReplyEncoding::Windows1251);
    ReplyEncoding encoding() const { return encoding_; }

    // The characters that begin in [begin, end) of `line`; `begin` must be a character
    // boundary. A UTF-8 character that begins before `end` is taken whole, so the range
    // may end a few bytes later than asked.
    DecodedRange decode(std::string_view line, std::size_t begin, std::size_t end) const;

    // Character boundaries, found from a few bytes around a column: UTF-8 resynchronises
    // on the nearest byte that is not a continuation byte, so no step reads the line from
    // its start.
    std::size_t boundaryAtOrBefore(std::string_view line, std::size_t column) const;
    std::size_t nextBoundary(std::string_view line, std::size_t column) const;
    std::size_t previousBoundary(std::string_view line, std::size_t column) const;

private:
    // Bytes of the character at `at` (1 for single-byte encodings and malformed UTF-8).
    std::size_t characterLength(std::string_view line, std::size_t at) const;

    ReplyEncoding encoding_;
    const textencoding::ByteTable* table_;  // null for UTF-8
};
