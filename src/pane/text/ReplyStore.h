// The reply pane's text, kept as the bytes that came from the server: large blocks of raw
// bytes plus a compact index of lines, decoded only for what is shown or copied. It holds
// the text and its edits; which exchange a line belongs to is kept in TagRuns, how bytes
// become characters in TextEncoding, finding in TextFind and saving in TextSave. The caret
// and the selection are the view's. No widgets in here, so every rule of the pane's text
// is testable without a window.
#pragma once

#include "pane/text/ByteBlock.h"
#include "pane/text/LineBatch.h"
#include "pane/text/TagRuns.h"
#include "pane/text/TextEncoding.h"
#include "pane/text/TextTypes.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ReplyStore {
public:
    ReplyStore();
    ~ReplyStore();
    ReplyStore(const ReplyStore&) = delete;
    ReplyStore& operator=(const ReplyStore&) = delete;

    // The text is its lines joined by line breaks; there is always at least one line, and
    // a text that ends in a break has an empty last line. A line's bytes stay where they
    // are until the next edit: an edit may rewrite them in place or let them go.
    std::size_t lineCount() const { return lineCount_; }
    std::string_view lineBytes(std::size_t i) const;
    LineKind lineKind(std::size_t i) const { return runs_[runOf(i)].kind; }
    void setLineKind(std::size_t i, LineKind kind);
    bool empty() const { return lineCount_ == 1 && liveBytes_ == 0; }
    TextPos end() const { return {lineCount_ - 1, lineBytes(lineCount_ - 1).size()}; }

    // The text's size in bytes with CR LF breaks (sent lines included).
    std::uint64_t textSize() const { return liveBytes_ + 2 * (lineCount_ - 1); }
    // What the store keeps for the text: the text's size plus bytes an edit replaced that
    // still share a block with living lines. This is what the pane limit counts; typing
    // never lets it run far ahead of textSize().
    std::uint64_t heldTextSize() const { return textSize() + (writtenBytes_ - liveBytes_); }
    // Memory the store holds for the text: its blocks (whole, as mapped) and its index.
    std::uint64_t bytesHeld() const;
    // Changes with every edit of the text there was (insert, remove, setLineKind, clear),
    // not with appends: what a view learned about a line (where its rows start) holds for
    // as long as this stays the same.
    std::uint64_t revision() const { return revision_; }

    // Each line becomes a line of its own at the end. A text that does not end in a break
    // (the user typed there) gets one first.
    void appendLines(const LineBatch& batch, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    void appendLine(std::string_view line, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    void clear();

    // Calls f(line, bytes) for each line from `first` on that has at least `minBytes` bytes,
    // walking the index a run at a time (no look-up per line).
    template <class F> void forEachLongLine(std::size_t first, std::size_t minBytes, F f) const
    {
        if (first >= lineCount_)
            return;
        for (std::size_t r = runOf(first); r < runs_.size(); ++r) {
            const Run& run = runs_[r];
            const std::uint32_t* ends = run.ends.data();
            const std::size_t from = first > run.firstLine ? first - run.firstLine : 0;
            std::uint32_t previous = from == 0 ? 0 : ends[from - 1];
            for (std::size_t k = from, n = run.ends.size(); k < n; ++k) {
                if (ends[k] - previous >= minBytes)
                    f(run.firstLine + k, std::size_t{ends[k] - previous});
                previous = ends[k];
            }
        }
    }

    // Calls f(line, bytes) for each line of `kind` from `first` on, walking the index a run
    // at a time: the runs of other kinds cost one look each.
    template <class F> void forEachLineOfKind(LineKind kind, std::size_t first, F f) const
    {
        if (first >= lineCount_)
            return;
        for (std::size_t r = runOf(first); r < runs_.size(); ++r) {
            const Run& run = runs_[r];
            if (run.kind != kind)
                continue;
            const std::size_t from = first > run.firstLine ? first - run.firstLine : 0;
            std::uint32_t previous = from == 0 ? 0 : run.ends[from - 1];
            for (std::size_t k = from, n = run.ends.size(); k < n; ++k) {
                f(run.firstLine + k, std::size_t{run.ends[k] - previous});
                previous = run.ends[k];
            }
        }
    }

    // The tag a line was appended with. Lines typed into the text take the tag of the line
    // they were typed in; the empty place after the final break has none.
    ReplyTag lineTag(std::size_t i) const { return tags_.tagOf(i); }
    // The lines around `i` that carry its tag.
    TagRun tagRun(std::size_t i) const { return tags_.runOf(i, lineCount_); }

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
    // The text between two positions as a store of its own that shares the bytes: cheap
    // however much is selected (an index entry per line, no byte copied).
    std::shared_ptr<const ReplyStore> snapshot(TextPos from, TextPos to) const;

    ReplyEncoding encoding() const { return encoding_; }
    void setEncoding(ReplyEncoding encoding) { encoding_ = encoding; }
    // A line as shown: every byte as its character, a lone CR as the CR symbol U+240D (it is
    // a character of the line, not a break).
    DecodedLine decodeLine(std::size_t i) const { return ::decodeLine(lineBytes(i), encoding_); }
    std::u16string shownLine(std::size_t i) const { return decodeLine(i).text; }
    // Typed characters as bytes of the current encoding ('?' for what it cannot hold).
    std::string encode(std::u16string_view text) const { return textencoding::encode(text, encoding_); }

private:
    static constexpr std::uint32_t kNoBlock = UINT32_MAX;
    // Lines of one kind whose bytes follow each other in one block: the index is a list of
    // these, four bytes per line. Received lines fill runs of up to kRunLines; an edited
    // line becomes a run of its own.
    struct Run {
        std::size_t firstLine;
        std::size_t offset;   // where the first line begins in its block
        std::uint32_t block;  // into blocks_; kNoBlock for empty lines with no bytes anywhere
        LineKind kind;
        std::vector<std::uint32_t> ends;  // each line's end, counted from offset
    };
    // A block the text lives in. `written` counts the bytes that were new text when they
    // went in; while the block is held, what of them no line shows any more is stale.
    struct BlockUse {
        std::shared_ptr<ByteBlock> block;
        std::uint64_t live = 0;
        std::uint64_t written = 0;
        bool editable = false;  // holds one line the store may rewrite in place
    };
    // Where a line's bytes are.
    struct LineSpan {
        std::uint32_t block;
        std::size_t start;
        std::size_t length;
        LineKind kind;
        bool fresh;  // bytes written for this line, not taken over from another
    };

    std::size_t runOf(std::size_t line) const;
    LineSpan spanOf(std::size_t line) const;
    std::uint32_t useBlock(const std::shared_ptr<ByteBlock>& block, bool editable);
    void releaseIfUnused(std::uint32_t block);
    void addLine(const LineSpan& span);
    // `count` fresh lines of one kind that follow each other in `block` from `begin`,
    // ending at `ends` (counted from `begin`).
    void appendSegment(std::uint32_t block, std::size_t begin, const std::uint32_t* ends, std::size_t count,
                       LineKind kind);
    std::size_t splitAt(std::size_t line);
    // Lines [first, first + count) become `spans`.
    void replaceLines(std::size_t first, std::size_t count, const std::vector<LineSpan>& spans);
    // A new editable block holding the given parts one after another.
    LineSpan writeLine(std::initializer_list<std::string_view> parts, LineKind kind);
    // Line `i` with `erase` bytes at `column` replaced by `bytes` (no line break in them).
    void editLine(std::size_t i, std::size_t column, std::size_t erase, std::string_view bytes);
    void removeLastIfEmpty();

    static constexpr std::size_t kRunLines = 4096;
    std::vector<Run> runs_;
    std::vector<BlockUse> blocks_;
    std::vector<std::uint32_t> freeBlocks_;
    std::unordered_map<const ByteBlock*, std::uint32_t> blockIndex_;
    mutable std::size_t lastRun_ = 0;  // where the last look-up ended: most go line by line
    std::size_t lineCount_ = 0;
    std::uint64_t writtenBytes_ = 0;  // `written` of every held block
    LineBatch typed_;                 // new lines typed or pasted between others
    TagRuns tags_;
    std::uint64_t liveBytes_ = 0;
    std::uint64_t revision_ = 0;
    ReplyEncoding encoding_ = ReplyEncoding::Windows1251;
};
