#include "pane/LineDecoder.h"

#include "pane/Utf8Sequence.h"

#include <algorithm>
#include <array>
#include <string>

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

using ByteTable = std::array<char16_t, 256>;

// The shown character of every byte, taken from the store's own decoding, so that what is
// painted is what a copy gives (control pictures aside).
ByteTable tableOf(ReplyEncoding encoding)
{
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b)
        all[static_cast<std::size_t>(b)] = static_cast<char>(b);
    ReplyStore store;
    store.setEncoding(encoding);
    store.appendLine(all);
    const std::u16string text = store.text(TextPos{0, 0}, TextPos{0, all.size()});
    ByteTable table{};
    for (std::size_t b = 0; b < table.size() && b < text.size(); ++b)
        table[b] = shown(text[b]);
    return table;
}

const char16_t* singleByteTable(ReplyEncoding encoding)
{
    static const ByteTable win1251 = tableOf(ReplyEncoding::Windows1251);
    static const ByteTable koi8r = tableOf(ReplyEncoding::Koi8R);
    switch (encoding) {
    case ReplyEncoding::Windows1251: return win1251.data();
    case ReplyEncoding::Koi8R: return koi8r.data();
    case ReplyEncoding::Utf8: return nullptr;
    }
    return nullptr;
}

}  // namespace

std::size_t DecodedRange::unitOfColumn(std::size_t column) const
{
    const auto it = std::lower_bound(unitColumn.begin(), unitColumn.end(), column);
    return static_cast<std::size_t>(it - unitColumn.begin());
}

LineDecoder::LineDecoder(ReplyEncoding encoding) : encoding_(encoding), table_(singleByteTable(encoding)) {}

DecodedRange LineDecoder::decode(std::string_view line, std::size_t begin, std::size_t end) const
{
    DecodedRange range;
    begin = std::min(begin, line.size());
    end = std::clamp(end, begin, line.size());
    range.begin = begin;
    range.text.reserve(static_cast<qsizetype>(end - begin));
    range.unitColumn.reserve(end - begin + 1);
    if (table_ != nullptr) {
        range.text.resize(static_cast<qsizetype>(end - begin));
        auto* out = reinterpret_cast<char16_t*>(range.text.data());
        for (std::size_t k = begin; k < end; ++k) {
            *out++ = table_[static_cast<unsigned char>(line[k])];
            range.unitColumn.push_back(k);
        }
        range.end = end;
    } else {
        std::size_t k = begin;
        while (k < end) {
            std::size_t length = 1;
            const char32_t cp = utf8::decode(line, k, length);
            if (cp >= 0x10000) {
                range.text.append(QChar(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10))));
                range.text.append(QChar(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))));
                range.unitColumn.push_back(k);
                range.unitColumn.push_back(k);
            } else {
                range.text.append(QChar(cp == U'\r' ? char16_t{0x240D} : shown(static_cast<char16_t>(cp))));
                range.unitColumn.push_back(k);
            }
            k += length;
        }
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
    // Every byte that is no continuation byte begins a character (a valid sequence takes
    // only continuation bytes after its lead). Continuation bytes after the latest such
    // byte that its sequence does not take are characters of their own.
    const std::size_t earliest = column >= 3 ? column - 3 : 0;
    for (std::size_t q = column + 1; q-- > earliest;) {
        if (!utf8::isContinuation(line[q]))
            return q + characterLength(line, q) > column ? q : column;
    }
    return column;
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
    return boundaryAtOrBefore(line, std::min(column, line.size()) - 1);
}
