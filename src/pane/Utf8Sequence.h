// One UTF-8 sequence read from raw bytes, by the pane's one rule: a well-formed sequence
// (RFC 3629) is one character; a malformed, overlong, surrogate or cut one is one U+FFFD
// per byte, so no received byte disappears from the screen and every byte is a place the
// caret can stand. The store, the row decoder and the offset counter all read UTF-8 here,
// so what is painted, copied and counted is the same text.
#pragma once

#include <cstddef>
#include <string_view>

namespace utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

inline bool isContinuation(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The character at `i` of `s`; `length` receives its bytes (1 for a replacement).
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t extra = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
        minimum = 0x10000;
    } else {
        return kReplacement;
    }
    if (i + extra >= s.size())
        return kReplacement;
    for (std::size_t k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    length = extra + 1;
    return cp;
}

// UTF-16 units of a character: two for one past the Basic Multilingual Plane.
inline std::size_t utf16Units(char32_t cp)
{
    return cp >= 0x10000 ? 2 : 1;
}

}  // namespace utf8
