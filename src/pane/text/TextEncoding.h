// The pane's three encodings: one byte table for each single-byte one (what each byte is),
// UTF-8 by the rule in Utf8Sequence.h, and the way back for what the user types. Works on
// bytes alone; the store, the row decoder and find all turn bytes into characters here.
#pragma once

#include "pane/text/DecodedText.h"
#include "pane/text/TextTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace textencoding {

// A lone CR is a character of its line, not a break: it shows as this symbol.
inline constexpr char16_t kCrSymbol = 0x240D;

using ByteTable = std::array<char16_t, 256>;

// The character of every byte; null for UTF-8, which has none.
const ByteTable* byteTable(ReplyEncoding encoding);
// The byte that holds a character in a single-byte encoding, if any does.
std::optional<unsigned char> byteOf(const ByteTable& table, char16_t c);

// UTF-16 units of `bytes` as shown (a lone CR as its symbol).
std::size_t unitsOf(std::string_view bytes, ReplyEncoding encoding);
// Writes those units to `out`; returns the end of what was written.
char16_t* writeShown(std::string_view bytes, ReplyEncoding encoding, char16_t* out);

// Typed characters as bytes of the encoding ('?' for what it cannot hold).
std::string encode(std::u16string_view text, ReplyEncoding encoding);

}  // namespace textencoding

// One whole line decoded; four bytes a column (a line is never longer), no map at all in
// the single-byte encodings.
using DecodedLine = DecodedText<std::u16string, std::uint32_t>;

// A line as shown: every byte as its character, a lone CR as its symbol.
DecodedLine decodeLine(std::string_view bytes, ReplyEncoding encoding);
