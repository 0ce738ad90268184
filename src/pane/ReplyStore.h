// The reply pane's text, kept as the bytes that came from the server: large chunks of raw
// bytes plus a compact index of lines, decoded only for what is shown or copied. No widgets
// in here, so every rule of the pane's text is testable without a window.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the bytes are turned into characters; one choice for the whole pane.
enum class ReplyEncoding { Windows1251, Utf8, Koi8R };

// Where a line came from. Sent lines are our own commands, shown on request: painted in
// their own colour, copied like any text, but never saved, since a save keeps exactly what
// the server sent (and what the user typed into the pane). Program lines are the window's
// own (the blank separator after the log-in): shown like received text, never saved.
enum class LineKind : std::uint8_t { Received, Typed, Sent, Program };

// Which exchange a line belongs to (the reply it is part of, the command it echoes), as the
// window numbers them; 0 is none. Kept as runs of lines, one per reply, never one per line.
using ReplyTag = std::uint32_t;

// Lines of one tag: [first, end).
struct TagRun {
    std::size_t first = 0;
    std::size_t end = 0;
    ReplyTag tag = 0;
};

// A place in the text: a line and a byte offset into that line.
struct TextPos {
    std::size_t line = 0;
    std::size_t column = 0;
    auto operator<=>(const TextPos&) const = default;
};

// Lines collected between two repaints: one buffer, so a busy receive costs no allocation
// per line.
class LineBatch {
public:
    void add(std::string_view line)
    {
        bytes_.append(line);
        ends_.push_back(bytes_.size());
    }
    void clear()
    {
        bytes_.clear();
        ends_.clear();
    }
    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    std::string_view line(std::size_t i) const
    {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
};

// One decoded line: its characters, and for each UTF-16 unit the byte column it starts at
// (plus one entry for the end). An empty map means one byte per unit.
struct DecodedLine {
    std::u16string text;
    std::vector<std::uint32_t> unitColumn;

    std::size_t columnOfUnit(std::size_t unit) const { return unitColumn.empty() ? unit : unitColumn[unit]; }
    std::size_t unitOfColumn(std::size_t column) const;
};

struct TextMatch {
    TextPos begin;
    TextPos end;
};

class ReplyStore {
public:
    ReplyStore();
    ~ReplyStore();
    ReplyStore(const ReplyStore&) = delete;
    ReplyStore& operator=(const ReplyStore&) = delete;

    // The text is its lines joined by line breaks; there is always at least one line, and
    // a text that ends in a break has an empty last line.
    std::size_t lineCount() const { return lines_.size(); }
    std::string_view lineBytes(std::size_t i) const;
    LineKind lineKind(std::size_t i) const { return lines_[i].kind; }
    void setLineKind(std::size_t i, LineKind kind) { lines_[i].kind = kind; }
    bool empty() const { return lines_.size() == 1 && lines_[0].length == 0; }
    TextPos end() const { return {lines_.size() - 1, lines_.back().length}; }

    // The text's size in bytes with CR LF breaks (sent lines included).
    std::uint64_t textSize() const { return liveBytes_ + 2 * (lines_.size() - 1); }
    // Memory the store holds for the text: chunks and index.
    std::uint64_t bytesHeld() const;

    // Each line becomes a line of its own at the end. A text that does not end in a break
    // (the user typed there) gets one first.
    void appendLines(const LineBatch& batch, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    void appendLine(std::string_view line, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    void clear();

    // The tag a line was appended with. Lines typed into the text take the tag of the line
    // they were typed in; the empty place after the final break has none.
    ReplyTag lineTag(std::size_t i) const;
    // The lines around `i` that carry its tag.
    TagRun tagRun(std::size_t i) const;

    // Editing as the user does it; '\n' in the inserted bytes is a line break. Both return
    // the position right after the change.
    TextPos insert(TextPos at, std::string_view bytes);
    TextPos remove(TextPos from, TextPos to);

    // The bytes between two positions, lines joined by `lineBreak`.
    std::string bytes(TextPos from, TextPos to, std::string_view lineBreak = "\r\n") const;
    // The characters as shown between two positions, lines joined by `lineBreak`.
    std::u16string text(TextPos from, TextPos to, std::u16string_view lineBreak = u"\n") const;
    // The same in two steps, for a caller that owns the buffer: how many UTF-16 units, then
    // writes exactly that many to `out`.
    std::size_t textUnits(TextPos from, TextPos to, std::size_t lineBreakUnits = 1) const;
    void writeText(TextPos from, TextPos to, std::u16string_view lineBreak, char16_t* out) const;
    // Writes the whole text as its bytes with CR LF breaks, leaving out sent lines (each
    // with its break). On failure says why in `error` and leaves any existing file's fate
    // to the system (the store itself is untouched).
    bool saveTo(const std::string& path, std::string& error) const;
    // The text between two positions as a store of its own that shares the bytes: cheap
    // however much is selected (an index entry per line, no byte copied).
    std::shared_ptr<const ReplyStore> snapshot(TextPos from, TextPos to) const;

    ReplyEncoding encoding() const { return encoding_; }
    void setEncoding(ReplyEncoding encoding) { encoding_ = encoding; }
    // A line as shown: every byte as its character, a lone CR as the CR symbol U+240D (it is
    // a character of the line, not a break).
    DecodedLine decodeLine(std::size_t i) const;
    std::u16string shownLine(std::size_t i) const { return decodeLine(i).text; }
    // Typed characters as bytes of the current encoding ('?' for what it cannot hold).
    std::string encode(std::u16string_view text) const;

    // The next match of `needle` after `from` (backward: the nearest one that begins before
    // it), ignoring case (Latin and Cyrillic), going round the end of the text once.
    std::optional<TextMatch> find(std::u16string_view needle, TextPos from, bool backward) const;

private:
    struct Line {
        std::uint32_t chunk;
        std::uint32_t offset;
        std::uint32_t length;
        LineKind kind;
    };
    struct Chunk {
        // Shared with snapshots: bytes once written never change, so a snapshot stays
        // valid whatever happens to the pane afterwards.
        std::shared_ptr<char> data;
        std::size_t capacity;
        std::size_t used;
    };

    Line store(std::string_view bytes, LineKind kind);
    void setLine(std::size_t i, std::string_view bytes);
    std::optional<TextMatch> findSingleByte(std::u16string_view needle, TextPos from, bool backward) const;
    std::optional<TextMatch> findDecoded(std::u16string_view needle, TextPos from, bool backward) const;
    // Where the run holding line `i` sits in tags_ (tags_.size() when before the first).
    std::size_t tagIndex(std::size_t i) const;
    // Lines were inserted after line `at` (count > 0) or the lines after `at` up to and
    // including `at + removed` were removed: the runs follow their lines.
    void tagsInserted(std::size_t at, std::size_t count);
    void tagsRemoved(std::size_t at, std::size_t removed);

    std::vector<Chunk> chunks_;
    // A deque, not a vector: growing never copies the index of millions of lines at once,
    // which would stop the window for a moment in the middle of a big reply.
    std::deque<Line> lines_;
    // Sorted by first line; a run lasts until the next one begins.
    struct TagStart {
        std::size_t first;
        ReplyTag tag;
    };
    std::vector<TagStart> tags_;
    std::uint64_t liveBytes_ = 0;
    ReplyEncoding encoding_ = ReplyEncoding::Windows1251;
};
