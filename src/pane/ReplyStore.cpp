#include "pane/ReplyStore.h"

#include "mail/Win1251.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <malloc.h>
#else
#include <sys/mman.h>
#endif

namespace {

// Big enough that a 200 MB reply is a hundred allocations, small enough that the last,
// partly filled one costs little. One huge page: touching fresh memory a 4 KiB page at a
// time costs more than copying the bytes into it.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;
constexpr char16_t kCrSymbol = 0x240D;
constexpr char16_t kReplacement = 0xFFFD;

using ByteTable = std::array<char16_t, 256>;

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

const ByteTable* singleByteTable(ReplyEncoding encoding)
{
    switch (encoding) {
    case ReplyEncoding::Windows1251: return &win1251Table();
    case ReplyEncoding::Koi8R: return &koi8rTable();
    case ReplyEncoding::Utf8: return nullptr;
    }
    return nullptr;
}

// Lower case for what a mailbox here holds: Latin and Cyrillic (with Ё and the other
// letters of U+0400..U+040F).
char16_t foldCase(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    return c;
}

std::optional<unsigned char> encodeSingle(const ByteTable& table, char16_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    for (int b = 0x80; b < 256; ++b)
        if (table[static_cast<std::size_t>(b)] == c)
            return static_cast<unsigned char>(b);
    return std::nullopt;
}

void appendUtf8(std::string& out, char32_t cp)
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

// Decodes one UTF-8 sequence at `i`; a malformed or overlong one is one U+FFFD per byte,
// so no received byte disappears from the screen.
char32_t decodeUtf8(std::string_view s, std::size_t i, std::size_t& length)
{
    const auto lead = static_cast<unsigned char>(s[i]);
    length = 1;
    if (lead < 0x80)
        return lead;
    int extra = 0;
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
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return kReplacement;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return kReplacement;
    length = static_cast<std::size_t>(extra) + 1;
    return cp;
}

}  // namespace

std::size_t DecodedLine::unitOfColumn(std::size_t column) const
{
    if (unitColumn.empty())
        return std::min(column, text.size());
    const auto it = std::lower_bound(unitColumn.begin(), unitColumn.end(), static_cast<std::uint32_t>(column));
    return static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(it - unitColumn.begin(), static_cast<std::ptrdiff_t>(text.size())));
}

namespace {

char* allocateChunk(std::size_t capacity)
{
    const std::size_t rounded = (capacity + kChunkSize - 1) / kChunkSize * kChunkSize;
#ifdef _WIN32
    void* p = ::_aligned_malloc(rounded, kChunkSize);  // the C runtime there has no aligned_alloc
#else
    void* p = std::aligned_alloc(kChunkSize, rounded);
#endif
    if (p == nullptr)
        throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(p, rounded, MADV_HUGEPAGE);  // a hint; without it the chunk simply uses small pages
#endif
    return static_cast<char*>(p);
}

void freeChunk(char* p)
{
#ifdef _WIN32
    ::_aligned_free(p);
#else
    std::free(p);
#endif
}

}  // namespace

ReplyStore::ReplyStore()
{
    clear();
}

ReplyStore::~ReplyStore() = default;

std::string_view ReplyStore::lineBytes(std::size_t i) const
{
    const Line& line = lines_[i];
    if (line.length == 0)
        return {};
    return std::string_view(chunks_[line.chunk].data.get() + line.offset, line.length);
}

std::uint64_t ReplyStore::bytesHeld() const
{
    std::uint64_t held = lines_.size() * sizeof(Line) + chunks_.capacity() * sizeof(Chunk);
    for (const Chunk& chunk : chunks_)
        held += chunk.capacity;
    return held;
}

ReplyStore::Line ReplyStore::store(std::string_view bytes, LineKind kind)
{
    Line line{0, 0, static_cast<std::uint32_t>(bytes.size()), kind};
    if (bytes.empty())
        return line;
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < bytes.size()) {
        const std::size_t capacity = std::max(kChunkSize, bytes.size());
        chunks_.push_back({std::shared_ptr<char>(allocateChunk(capacity), freeChunk), capacity, 0});
    }
    Chunk& chunk = chunks_.back();
    std::memcpy(chunk.data.get() + chunk.used, bytes.data(), bytes.size());
    line.chunk = static_cast<std::uint32_t>(chunks_.size() - 1);
    line.offset = static_cast<std::uint32_t>(chunk.used);
    chunk.used += bytes.size();
    liveBytes_ += bytes.size();
    return line;
}

void ReplyStore::setLine(std::size_t i, std::string_view bytes)
{
    // The old bytes stay where they are as garbage: typing is rare and small next to what
    // the server sends, and nothing needs moving.
    const LineKind kind = lines_[i].kind;
    liveBytes_ -= lines_[i].length;
    lines_[i] = store(bytes, kind);
}

void ReplyStore::appendLines(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    // An empty last line is the place after the final break: the first new line goes
    // there. Otherwise the user typed a tail without a break, which the new line follows.
    if (lines_.back().length == 0)
        lines_.pop_back();
    const std::size_t first = lines_.size();
    for (std::size_t i = 0; i < batch.size(); ++i)
        lines_.push_back(store(batch.line(i), kind));
    lines_.push_back(Line{0, 0, 0, LineKind::Received});

    // The place after the final break carries no tag, so its run (if any) starts anew here.
    while (!tags_.empty() && tags_.back().first >= first)
        tags_.pop_back();
    if (tags_.empty() ? tag != 0 : tags_.back().tag != tag)
        tags_.push_back({first, tag});
    if (tag != 0)
        tags_.push_back({lines_.size() - 1, 0});
}

void ReplyStore::appendLine(std::string_view line, LineKind kind, ReplyTag tag)
{
    LineBatch batch;
    batch.add(line);
    appendLines(batch, kind, tag);
}

std::size_t ReplyStore::tagIndex(std::size_t i) const
{
    auto after = std::upper_bound(tags_.begin(), tags_.end(), i,
                                  [](std::size_t line, const TagStart& run) { return line < run.first; });
    if (after == tags_.begin())
        return tags_.size();
    return static_cast<std::size_t>(after - tags_.begin()) - 1;
}

ReplyTag ReplyStore::lineTag(std::size_t i) const
{
    const std::size_t k = tagIndex(i);
    return k == tags_.size() ? 0 : tags_[k].tag;
}

TagRun ReplyStore::tagRun(std::size_t i) const
{
    const std::size_t k = tagIndex(i);
    if (k == tags_.size())
        return {0, tags_.empty() ? lines_.size() : tags_.front().first, 0};
    return {tags_[k].first, k + 1 < tags_.size() ? tags_[k + 1].first : lines_.size(), tags_[k].tag};
}

void ReplyStore::tagsInserted(std::size_t at, std::size_t count)
{
    for (TagStart& run : tags_)
        if (run.first > at)
            run.first += count;
}

void ReplyStore::tagsRemoved(std::size_t at, std::size_t removed)
{
    if (removed == 0)
        return;
    // Runs that began on a removed line now begin right after `at`; of those the last one
    // holds the line that moved there.
    std::vector<TagStart> kept;
    kept.reserve(tags_.size());
    for (TagStart run : tags_) {
        if (run.first > at + removed)
            run.first -= removed;
        else if (run.first > at)
            run.first = at + 1;
        if (!kept.empty() && kept.back().first == run.first)
            kept.back() = run;
        else
            kept.push_back(run);
    }
    tags_.clear();
    for (const TagStart& run : kept)
        if (tags_.empty() ? run.tag != 0 : tags_.back().tag != run.tag)
            tags_.push_back(run);
}

void ReplyStore::clear()
{
    chunks_.clear();
    chunks_.shrink_to_fit();
    lines_.clear();
    lines_.shrink_to_fit();  // a cleared pane gives its memory back
    lines_.push_back(Line{0, 0, 0, LineKind::Received});
    tags_.clear();
    tags_.shrink_to_fit();
    liveBytes_ = 0;
}

TextPos ReplyStore::insert(TextPos at, std::string_view bytes)
{
    at.line = std::min(at.line, lines_.size() - 1);
    const std::string_view current = lineBytes(at.line);
    at.column = std::min(at.column, current.size());
    const std::string head(current.substr(0, at.column));
    const std::string tail(current.substr(at.column));

    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t lf = bytes.find('\n', start);
        if (lf == std::string_view::npos) {
            pieces.push_back(bytes.substr(start));
            break;
        }
        pieces.push_back(bytes.substr(start, lf - start));
        start = lf + 1;
    }
    if (pieces.size() == 1) {
        setLine(at.line, head + std::string(pieces[0]) + tail);
        return {at.line, at.column + pieces[0].size()};
    }
    setLine(at.line, head + std::string(pieces[0]));
    std::vector<Line> added;
    added.reserve(pieces.size() - 1);
    for (std::size_t k = 1; k + 1 < pieces.size(); ++k)
        added.push_back(store(pieces[k], LineKind::Typed));
    added.push_back(store(std::string(pieces.back()) + tail, LineKind::Typed));
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at.line) + 1, added.begin(), added.end());
    tagsInserted(at.line, added.size());
    return {at.line + pieces.size() - 1, pieces.back().size()};
}

TextPos ReplyStore::remove(TextPos from, TextPos to)
{
    if (to < from)
        std::swap(from, to);
    from.line = std::min(from.line, lines_.size() - 1);
    to.line = std::min(to.line, lines_.size() - 1);
    from.column = std::min(from.column, lineBytes(from.line).size());
    to.column = std::min(to.column, lineBytes(to.line).size());
    if (from == to)
        return from;
    const std::string joined =
        std::string(lineBytes(from.line).substr(0, from.column)) + std::string(lineBytes(to.line).substr(to.column));
    for (std::size_t i = from.line + 1; i <= to.line; ++i)
        liveBytes_ -= lines_[i].length;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.line) + 1,
                 lines_.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
    tagsRemoved(from.line, to.line - from.line);
    setLine(from.line, joined);
    // A sent or program line that took on the rest of another line holds bytes a save
    // must keep.
    const LineKind kind = lines_[from.line].kind;
    if (to.line > from.line && (kind == LineKind::Sent || kind == LineKind::Program) && joined.size() > from.column)
        lines_[from.line].kind = LineKind::Typed;
    return from;
}

std::shared_ptr<const ReplyStore> ReplyStore::snapshot(TextPos from, TextPos to) const
{
    if (to < from)
        std::swap(from, to);
    auto copy = std::make_shared<ReplyStore>();
    copy->encoding_ = encoding_;
    copy->chunks_ = chunks_;
    copy->lines_.clear();
    from.line = std::min(from.line, lines_.size() - 1);
    to.line = std::min(to.line, lines_.size() - 1);
    copy->lines_.insert(copy->lines_.end(), lines_.begin() + static_cast<std::ptrdiff_t>(from.line),
                        lines_.begin() + static_cast<std::ptrdiff_t>(to.line) + 1);
    Line& last = copy->lines_.back();
    last.length = static_cast<std::uint32_t>(std::min<std::size_t>(to.column, last.length));
    Line& first = copy->lines_.front();
    const auto skip = static_cast<std::uint32_t>(std::min<std::size_t>(from.column, first.length));
    first.offset += skip;
    first.length -= skip;
    for (const Line& line : copy->lines_)
        copy->liveBytes_ += line.length;
    return copy;
}

std::string ReplyStore::bytes(TextPos from, TextPos to, std::string_view lineBreak) const
{
    if (to < from)
        std::swap(from, to);
    std::string out;
    for (std::size_t i = from.line; i <= to.line && i < lines_.size(); ++i) {
        std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        out.append(line.substr(begin, end - begin));
        if (i != to.line)
            out.append(lineBreak);
    }
    return out;
}

std::u16string ReplyStore::text(TextPos from, TextPos to, std::u16string_view lineBreak) const
{
    std::u16string out(textUnits(from, to, lineBreak.size()), u'\0');
    writeText(from, to, lineBreak, out.data());
    return out;
}

std::size_t ReplyStore::textUnits(TextPos from, TextPos to, std::size_t lineBreakUnits) const
{
    if (to < from)
        std::swap(from, to);
    const bool singleByte = singleByteTable(encoding_) != nullptr;
    std::size_t units = 0;
    for (std::size_t i = from.line; i <= to.line && i < lines_.size(); ++i) {
        std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        line = line.substr(begin, end - begin);
        if (singleByte) {
            units += line.size();
        } else {
            for (std::size_t k = 0; k < line.size();) {
                std::size_t length = 1;
                units += decodeUtf8(line, k, length) >= 0x10000 ? 2 : 1;
                k += length;
            }
        }
        if (i != to.line)
            units += lineBreakUnits;
    }
    return units;
}

void ReplyStore::writeText(TextPos from, TextPos to, std::u16string_view lineBreak, char16_t* out) const
{
    if (to < from)
        std::swap(from, to);
    const ByteTable* table = singleByteTable(encoding_);
    for (std::size_t i = from.line; i <= to.line && i < lines_.size(); ++i) {
        std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        line = line.substr(begin, end - begin);
        if (table != nullptr) {
            // One character per byte: a table lookup per byte.
            for (const char c : line) {
                const char16_t u = (*table)[static_cast<unsigned char>(c)];
                *out++ = u == u'\r' ? kCrSymbol : u;
            }
        } else {
            for (std::size_t k = 0; k < line.size();) {
                std::size_t length = 1;
                const char32_t cp = decodeUtf8(line, k, length);
                if (cp == U'\r') {
                    *out++ = kCrSymbol;
                } else if (cp >= 0x10000) {
                    *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
                    *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
                } else {
                    *out++ = static_cast<char16_t>(cp);
                }
                k += length;
            }
        }
        if (i != to.line)
            out = std::copy(lineBreak.begin(), lineBreak.end(), out);
    }
}

bool ReplyStore::saveTo(const std::string& path, std::string& error) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    int failure = 0;
    for (std::size_t i = 0; i < lines_.size() && ok; ++i) {
        if (lines_[i].kind == LineKind::Sent || lines_[i].kind == LineKind::Program)
            continue;
        const std::string_view line = lineBytes(i);
        if (!line.empty() && std::fwrite(line.data(), 1, line.size(), file) != line.size())
            ok = false;
        else if (i + 1 < lines_.size() && std::fwrite("\r\n", 1, 2, file) != 2)
            ok = false;
        if (!ok)
            failure = errno;
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (!ok)
        error = std::strerror(failure != 0 ? failure : EIO);
    return ok;
}

DecodedLine ReplyStore::decodeLine(std::size_t i) const
{
    DecodedLine decoded;
    const std::string_view line = lineBytes(i);
    if (singleByteTable(encoding_) != nullptr) {
        decoded.text = text({i, 0}, {i, line.size()});
        return decoded;
    }
    decoded.text.reserve(line.size());
    decoded.unitColumn.reserve(line.size() + 1);
    for (std::size_t k = 0; k < line.size();) {
        std::size_t length = 1;
        const char32_t cp = decodeUtf8(line, k, length);
        if (cp >= 0x10000) {
            decoded.text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            decoded.text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
        } else {
            decoded.text.push_back(cp == U'\r' ? kCrSymbol : static_cast<char16_t>(cp));
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
        }
        k += length;
    }
    decoded.unitColumn.push_back(static_cast<std::uint32_t>(line.size()));
    return decoded;
}

std::string ReplyStore::encode(std::u16string_view text) const
{
    std::string out;
    if (encoding_ == ReplyEncoding::Windows1251)
        return mail::utf16ToWin1251(text);
    if (encoding_ == ReplyEncoding::Koi8R) {
        for (const char16_t c : text) {
            const std::optional<unsigned char> b = encodeSingle(koi8rTable(), c);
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
            cp = kReplacement;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::optional<TextMatch> ReplyStore::find(std::u16string_view needle, TextPos from, bool backward) const
{
    if (needle.empty())
        return std::nullopt;
    from.line = std::min(from.line, lines_.size() - 1);
    if (singleByteTable(encoding_) != nullptr)
        return findSingleByte(needle, from, backward);
    return findDecoded(needle, from, backward);
}

namespace {

// Visits the lines from `from` on in the search's direction, round the end once: the
// starting line first with the starts allowed on the near side of the column, then every
// other line, then the starting line again whole. `search(line, minStart, maxStart)` finds
// a match starting in [minStart, maxStart] (nearest first in the direction).
template <class Search>
std::optional<TextMatch> visitLines(std::size_t count, TextPos from, bool backward, Search search)
{
    constexpr std::size_t kAny = std::string_view::npos;
    if (!backward) {
        if (auto m = search(from.line, from.column, kAny))
            return m;
        for (std::size_t step = 1; step <= count; ++step)
            if (auto m = search((from.line + step) % count, 0, kAny))
                return m;
    } else {
        if (from.column > 0)
            if (auto m = search(from.line, 0, from.column - 1))
                return m;
        for (std::size_t step = 1; step <= count; ++step)
            if (auto m = search((from.line + count - step) % count, 0, kAny))
                return m;
    }
    return std::nullopt;
}

}  // namespace

std::optional<TextMatch> ReplyStore::findSingleByte(std::u16string_view needle, TextPos from, bool backward) const
{
    const ByteTable& table = *singleByteTable(encoding_);
    std::array<unsigned char, 256> fold{};
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<unsigned char>(b);
        const char16_t lower = foldCase(table[byte] == u'\r' ? kCrSymbol : table[byte]);
        fold[byte] = encodeSingle(table, lower).value_or(byte);
    }
    std::string folded;
    for (const char16_t c : needle) {
        // A lone CR shows as its symbol; searching for the symbol finds the CR.
        const std::optional<unsigned char> b =
            c == kCrSymbol ? std::optional<unsigned char>('\r') : encodeSingle(table, foldCase(c));
        if (!b)
            return std::nullopt;  // a character this encoding cannot hold is in no line
        folded.push_back(static_cast<char>(fold[*b]));
    }
    const auto* n = reinterpret_cast<const unsigned char*>(folded.data());
    const std::size_t m = folded.size();
    auto matchAt = [&](const unsigned char* p) {
        for (std::size_t k = 1; k < m; ++k)
            if (fold[p[k]] != n[k])
                return false;
        return true;
    };
    auto search = [&](std::size_t i, std::size_t minStart, std::size_t maxStart) -> std::optional<TextMatch> {
        const std::string_view line = lineBytes(i);
        if (line.size() < m)
            return std::nullopt;
        const auto* p = reinterpret_cast<const unsigned char*>(line.data());
        const std::size_t last = std::min(line.size() - m, maxStart);
        if (minStart > last)
            return std::nullopt;
        if (!backward) {
            for (std::size_t s = minStart; s <= last; ++s)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        } else {
            for (std::size_t s = last + 1; s-- > minStart;)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        }
        return std::nullopt;
    };
    return visitLines(lines_.size(), from, backward, search);
}

std::optional<TextMatch> ReplyStore::findDecoded(std::u16string_view needle, TextPos from, bool backward) const
{
    std::u16string folded(needle);
    for (char16_t& c : folded)
        c = foldCase(c);
    auto search = [&](std::size_t i, std::size_t minStart, std::size_t maxStart) -> std::optional<TextMatch> {
        DecodedLine decoded = decodeLine(i);
        for (char16_t& c : decoded.text)
            c = foldCase(c);
        const std::u16string_view text = decoded.text;
        const std::size_t minUnit = decoded.unitOfColumn(minStart);
        std::size_t pos = backward ? text.rfind(folded) : text.find(folded, minUnit);
        if (backward) {
            while (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) > maxStart)
                pos = pos == 0 ? std::u16string_view::npos : text.rfind(folded, pos - 1);
            if (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) < minStart)
                pos = std::u16string_view::npos;
        }
        if (pos == std::u16string_view::npos)
            return std::nullopt;
        return TextMatch{{i, decoded.columnOfUnit(pos)}, {i, decoded.columnOfUnit(pos + folded.size())}};
    };
    return visitLines(lines_.size(), from, backward, search);
}
