/*
 * Decodes raw bytes one character at a time and re-encodes them as UTF-8 for explanations, writing
 * control and direction-changing characters as visible escapes; quoteText only wraps safeText's
 * result in guillemets.
 */
#include "explain/QuotedText.h"

#include "charset/Koi8r.h"
#include "charset/Utf8Sequence.h"
#include "charset/Win1251.h"

namespace mail {

namespace {

void appendEscape(std::string& out, const char* prefix, char32_t cp, int digits)
{
    static const char hex[] = "0123456789ABCDEF";
    out += prefix;
    // Highest hex digit first: two digits start at shift 4, so 0x1B gives "1", then "B"; four
    // digits start at shift 12.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(cp >> shift) & 15];
}

// Characters that would change how the rest of the popup reads: directional overrides,
// isolates and marks.
bool isBidiControl(char32_t cp)
{
    return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E)
        || (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string safeText(std::string_view bytes, TextEncoding encoding, std::size_t mostCharacters)
{
    std::string out;
    std::size_t at = 0;
    std::size_t count = 0;
    while (at < bytes.size() && count < mostCharacters) {
        char32_t cp;
        if (encoding == TextEncoding::Utf8) {
            // As the pane shows it: one U+FFFD for each byte of a malformed sequence.
            std::size_t length = 1;
            cp = utf8::decode(bytes, at, length);
            at += length;
        } else {
            const auto b = static_cast<unsigned char>(bytes[at++]);
            cp = encoding == TextEncoding::Koi8R ? koi8rChar(b) : win1251Char(b);
        }
        // Tests the decoded character, not the byte: 0x80 is a letter in Windows-1251, while
        // U+0080 is a control.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            appendEscape(out, "\\x", cp, 2);
        else if (isBidiControl(cp))
            appendEscape(out, "\\u", cp, 4);
        else
            utf8::append(out, cp);
        // An escape counts as one character, though \x1B takes four.
        ++count;
    }
    // Bytes are left only when the character limit stopped the loop.
    if (at < bytes.size())
        out += "…";
    return out;
}

std::string quoteText(std::string_view bytes, TextEncoding encoding, std::size_t mostCharacters)
{
    return "«" + safeText(bytes, encoding, mostCharacters) + "»";
}

}  // namespace mail
