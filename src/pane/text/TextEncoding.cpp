#include "pane/text/TextEncoding.h"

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
    static constexpr std::array<char16_t, 128> kHigh = {
        0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2580, 0x2584,
        0x2588, 0x258C, 0x2590, 0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248, 0x2264, 0x2265,
        0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7, 0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555,
        0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E, 0x255F, 0x2560, 0x2561, 0x0401,
        0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9, 0x044E,
        0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433, 0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C,
        0x043D, 0x043E, 0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432, 0x044C, 0x044B, 0x0437,
        0x0448, 0x044D, 0x0449, 0x0447, 0x044A, 0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,
        0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x042F, 0x0420, 0x0421, 0x0422,
        0x0423, 0x0416, 0x0412, 0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,
    };
    static const ByteTable table = [] {
        ByteTable t{};
        for (int b = 0; b < 128; ++b)
            t[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        std::copy(kHigh.begin(), kHigh.end(), t.begin() + 128);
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
            const char16_t u = (*table)[static_cast<unsigned char>(c)];
            *out++ = u == u'\r' ? kCrSymbol : u;
        }
        return out;
    }
    for (std::size_t k = 0; k < bytes.size();) {
        std::size_t length = 1;
        const char32_t cp = utf8::decode(bytes, k, length);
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
            const std::optional<unsigned char> b = byteOf(koi8rTable(), c);
            out.push_back(b ? static_cast<char>(*b) : '?');
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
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
        decoded.unitColumn.insert(decoded.unitColumn.end(), n, static_cast<std::uint32_t>(k));
        k += length;
    }
    decoded.unitColumn.push_back(static_cast<std::uint32_t>(bytes.size()));
    return decoded;
}
