/*
 * Turns the bytes of a line into the UTF-16 units the pane shows, and typed units back into bytes.
 * byteTable chooses the path for the decoding side: a table means one unit for each byte, null
 * means stepping through UTF-8 sequences. unitsOf and writeShown walk the bytes by the same steps,
 * so a buffer sized by the first is filled by the second. decodeLine also records the byte column
 * of every unit where bytes and units can differ. The tables are built on first use and shared
 * from then on.
 */
#include "pane/text/TextEncoding.h"

#include "charset/Koi8r.h"
#include "charset/Win1251.h"
#include "charset/Utf8Sequence.h"

#include <algorithm>

namespace textencoding {

namespace {

// Windows-1251 as the mail side decodes it, so the pane and the transcript agree on
// every byte.
const ByteTable& win1251Table()
{
    static const ByteTable table = [] {
        ByteTable t{};
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[static_cast<std::size_t>(b)] = static_cast<char>(b);
        // All 256 byte values go through the decoder in order, so unit b of the result is the
        // character of byte b. The copy below counts on exactly one unit for each byte.
        const std::u16string decoded = mail::win1251ToUtf16(all);
        std::copy(decoded.begin(), decoded.end(), t.begin());
        return t;
    }();
    return table;
}

// KOI8-R (RFC 1489): box drawing and symbols in the upper half, then Cyrillic in the order
// of the Latin letters they sound like.
const ByteTable& koi8rTable()
{
    static const ByteTable table = [] {
        ByteTable t{};
        for (int b = 0; b < 128; ++b)
            t[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        // Entry 0 of the high half belongs to byte 128, hence the offset; the bytes below it stand
        // for themselves.
        std::copy(mail::kKoi8rHighHalf.begin(), mail::kKoi8rHighHalf.end(), t.begin() + 128);
        return t;
    }();
    return table;
}

}  // namespace

const ByteTable* byteTable(ReplyEncoding encoding)
{
    switch (encoding) {
    case ReplyEncoding::Windows1251: return &win1251Table();
    case ReplyEncoding::Koi8R: return &koi8rTable();
    case ReplyEncoding::Utf8: return nullptr;
    }
    return nullptr;
}

std::optional<unsigned char> byteOf(const ByteTable& table, char16_t c)
{
    // Characters below 0x80 skip the table, so a table passed in here has to agree with ASCII in
    // its lower half.
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    for (int b = 0x80; b < 256; ++b)
        if (table[static_cast<std::size_t>(b)] == c)
            return static_cast<unsigned char>(b);
    return std::nullopt;
}

std::size_t unitsOf(std::string_view bytes, ReplyEncoding encoding)
{
    if (byteTable(encoding) != nullptr)
        return bytes.size();
    std::size_t units = 0;
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t length = 1;
        units += utf8::utf16Units(utf8::decode(bytes, k, length));
        k += length;
    }
    return units;
}

char16_t* writeShown(std::string_view bytes, ReplyEncoding encoding, char16_t* out)
{
    if (const ByteTable* table = byteTable(encoding)) {
        // One character per byte: a table lookup per byte.
        for (const char c : bytes) {
            // The cast matters where char is signed: byte 0xE0 would otherwise index the table at
            // -32.
            const char16_t u = (*table)[static_cast<unsigned char>(c)];
            *out++ = u == u'\r' ? kCrSymbol : u;
        }
        return out;
    }
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t length = 1;
        const char32_t cp = utf8::decode(bytes, k, length);
        // toUtf16 returns how many units it wrote, so `out` moves by two for a surrogate pair. The
        // CR symbol takes one unit, as CR itself does, which keeps the length equal to what
        // unitsOf counted.
        out += utf8::toUtf16(cp == U'\r' ? kCrSymbol : cp, out);
        k += length;
    }
    return out;
}

std::string encode(std::u16string_view text, ReplyEncoding encoding)
{
    std::string out;
    if (encoding == ReplyEncoding::Windows1251)
        return mail::utf16ToWin1251(text);
    if (encoding == ReplyEncoding::Koi8R) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char16_t c = text[i];
            // A surrogate pair is one character the code page cannot hold: one "?", not two.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)
                ++i;
            // For a pair, c is still the high surrogate, which no KOI8-R byte stands for, so the
            // lookup fails and one "?" goes out.
            const std::optional<unsigned char> b = byteOf(koi8rTable(), c);
            out.push_back(b ? static_cast<char>(*b) : '?');
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins the pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra ++i
            // steps over the second half.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // Half a pair on its own has no UTF-8 form, so the replacement character is stored in
            // its place.
            cp = utf8::kReplacement;
        }
        utf8::append(out, cp);
    }
    return out;
}

}  // namespace textencoding

DecodedLine decodeLine(std::string_view bytes, ReplyEncoding encoding)
{
    DecodedLine decoded;
    decoded.end = bytes.size();
    if (textencoding::byteTable(encoding) != nullptr) {
        // One unit for each byte makes this size exact. unitColumn stays empty, since unit and
        // column are the same number here.
        decoded.text.resize(bytes.size());
        textencoding::writeShown(bytes, encoding, decoded.text.data());
        return decoded;
    }
    decoded.text.reserve(bytes.size());
    decoded.unitColumn.reserve(bytes.size() + 1);
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t length = 1;
        const char32_t cp = utf8::decode(bytes, k, length);
        char16_t units[2];
        const std::size_t n = utf8::toUtf16(cp == U'\r' ? textencoding::kCrSymbol : cp, units);
        decoded.text.append(units, n);
        // Both units of a pair get the column of the character's first byte. Characters of one,
        // two and four bytes in a row give 0, 1, 3, 3, and the closing entry below adds 7.
        decoded.unitColumn.insert(decoded.unitColumn.end(), n, static_cast<std::uint32_t>(k));
        k += length;
    }
    decoded.unitColumn.push_back(static_cast<std::uint32_t>(bytes.size()));
    return decoded;
}
