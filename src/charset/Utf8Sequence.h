// One UTF-8 sequence read from raw bytes, by the program's one rule: a well-formed sequence
// (RFC 3629) is one character; a malformed, overlong, surrogate or cut one is one U+FFFD
// per byte, so no received byte disappears from the screen and every byte is a place the
// caret can stand. The pane's store, row decoder and offset counter, and the Windows-1251
// conversions, all read and write UTF-8 here, so what is painted, copied, counted and
// sent is the same text.
#pragma once

#include <cstddef>
#include <string>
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

// The start of the character that the byte at `column` (inside `s`) belongs to: every byte
// that is no continuation byte begins a character (a valid sequence takes only continuation
// bytes after its lead); a continuation byte that the sequence of the lead up to three
// bytes before it does not reach is a character of its own. Reads a few bytes, however
// long the line.
inline std::size_t characterStart(std::string_view s, std::size_t column)
{
    const std::size_t earliest = column >= 3 ? column - 3 : 0;
    for (std::size_t q = column + 1; q-- > earliest;) {
        if (!isContinuation(s[q])) {
            std::size_t length = 1;
            decode(s, q, length);
            return q + length > column ? q : column;
        }
    }
    return column;
}

// A character as UTF-16: writes one unit, or a surrogate pair past the Basic Multilingual
// Plane, and returns how many.
inline std::size_t toUtf16(char32_t cp, char16_t* out)
{
    if (cp < 0x10000) {
        out[0] = static_cast<char16_t>(cp);
        return 1;
    }
    out[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
    out[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    return 2;
}

// A character appended as UTF-8.
inline void append(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace utf8
