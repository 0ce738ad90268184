#include "charset/Win1251.h"

#include "charset/Utf8Sequence.h"

#include <array>
#include <unordered_map>

namespace mail {

namespace {

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr std::array<char16_t, 64> kHighHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

}  // namespace

char16_t win1251Char(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    if (byte >= 0xC0)
        return static_cast<char16_t>(0x0410 + (byte - 0xC0));
    return kHighHalf[byte - 0x80];
}

namespace {

const std::unordered_map<char32_t, unsigned char>& reverseTable()
{
    static const auto table = [] {
        std::unordered_map<char32_t, unsigned char> map;
        for (int byte = 0x80; byte <= 0xFF; ++byte)
            map.emplace(win1251Char(static_cast<unsigned char>(byte)), static_cast<unsigned char>(byte));
        return map;
    }();
    return table;
}

char toByte(char32_t codePoint)
{
    if (codePoint < 0x80)
        return static_cast<char>(codePoint);
    const auto& table = reverseTable();
    const auto it = table.find(codePoint);
    return it == table.end() ? '?' : static_cast<char>(it->second);
}

}  // namespace

std::u16string win1251ToUtf16(std::string_view bytes)
{
    std::u16string out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out.push_back(win1251Char(static_cast<unsigned char>(c)));
    return out;
}

std::string utf16ToWin1251(std::u16string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A surrogate pair is one character the code page cannot hold: one "?", not two.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            ++i;
            cp = 0x10000;
        }
        out.push_back(toByte(cp));
    }
    return out;
}

// An overlong form never becomes the character it imitates: OpenSSL passes a certificate's
// UTF8String names on as their issuer wrote them, and "pop\xC0\xAEexample.org" must not
// read as "pop.example.org".
std::string utf8ToWin1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        std::size_t length = 1;
        out.push_back(toByte(utf8::decode(utf8, i, length)));
        i += length;
    }
    return out;
}

std::string win1251ToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
        utf8::append(out, win1251Char(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace mail
