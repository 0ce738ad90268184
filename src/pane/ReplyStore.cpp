/*
 * Holds the lines of a reply as raw bytes in shared blocks, indexed by runs: neighbouring lines of
 * one kind whose bytes follow each other in one block. Lines arrive in bulk from a LineBatch,
 * whose blocks are taken over uncopied, or through insert and remove, which swap lines in the
 * index with replaceLines. Columns are byte offsets in the stored encoding; UTF-16 is produced
 * when text is read out or searched. Tags live in a separate list of starting lines that has to be
 * shifted in step with the index. Snapshots share the blocks, so reference counts matter when a
 * line is edited.
 */
#include "pane/ReplyStore.h"

#include "mail/Win1251.h"
#include "pane/Utf8Sequence.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

// Big enough that a 200 MB reply is a hundred allocations, small enough that the last,
// partly filled one costs little. One huge page: touching fresh memory a 4 KiB page at a
// time costs more than copying the bytes into it.
constexpr std::size_t kChunkSize = std::size_t{2} << 20;
// Stands in for a raw CR wherever text is decoded. It is one UTF-16 unit for one byte, so the swap
// changes neither lengths nor columns.
constexpr char16_t kCrSymbol = 0x240D;
constexpr char16_t kReplacement = 0xFFFD;

using ByteTable = std::array<char16_t, 256>;

// Built on first use and then shared. The mapping comes from the mail decoder, run once over the
// 256 byte values in order, so that index b of the result is the character for byte b.
const ByteTable& win1251Table()
{
    static const ByteTable table = [] {
        ByteTable t{};
        std::string all(256, '\0');
        for (int b = 0; b < 256; ++b)
            all[static_cast<std::size_t>(b)] = static_cast<char>(b);
        // The copy below relies on one UTF-16 unit coming back per byte: the position in the
        // decoded string is the byte value, and the table has room for exactly 256 units.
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
        // The lower half is plain ASCII, where byte and character have the same number;
        // encodeSingle depends on this when it skips the table below 0x80.
        for (int b = 0; b < 128; ++b)
            t[static_cast<std::size_t>(b)] = static_cast<char16_t>(b);
        std::copy(kHigh.begin(), kHigh.end(), t.begin() + 128);
        return t;
    }();
    return table;
}

// A null result means the encoding is not one byte per character. Callers use it as that test as
// well as for the lookup, and take the UTF-8 path on null.
const ByteTable* singleByteTable(ReplyEncoding encoding)
{
    switch (encoding) {
    case ReplyEncoding::Windows1251: return &win1251Table();
    case ReplyEncoding::Koi8R: return &koi8rTable();
    case ReplyEncoding::Utf8: return nullptr;
    }
    // A value that none of the cases names is handled as UTF-8.
    return nullptr;
}

// Lower case for what a mailbox here holds: Latin and Cyrillic (with Ё and the other
// letters of U+0400..U+040F).
char16_t foldCase(char16_t c)
{
    // The three ranges differ in their distance to lower case: U+0416 becomes U+0436 by adding 32,
    // while U+0401 becomes U+0451 by adding 0x50. One unit gives one unit, which lets findDecoded
    // use positions in folded text as positions in the original.
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 32);
    if (c >= 0x0410 && c <= 0x042F)
        return static_cast<char16_t>(c + 32);
    if (c >= 0x0400 && c <= 0x040F)
        return static_cast<char16_t>(c + 0x50);
    return c;
}

// The inverse of a table lookup, by a linear scan of the upper half. The first byte that maps to
// the character wins, and an empty result means the encoding has no byte for it.
std::optional<unsigned char> encodeSingle(const ByteTable& table, char16_t c)
{
    if (c < 0x80)
        return static_cast<unsigned char>(c);
    for (int b = 0x80; b < 256; ++b)
        if (table[static_cast<std::size_t>(b)] == c)
            return static_cast<unsigned char>(b);
    return std::nullopt;
}

// The lead byte carries the sequence length and the top bits, and the bytes after it carry six
// bits each: U+0416 gives 0xC0 | 0x10 = 0xD0, then 0x80 | 0x16 = 0x96. Surrogates are not filtered
// here; encode joins or replaces them first.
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

}  // namespace

std::size_t DecodedLine::unitOfColumn(std::size_t column) const
{
    // An empty unitColumn marks a single-byte line, where byte column and UTF-16 unit are the same
    // number.
    if (unitColumn.empty())
        return std::min(column, text.size());
    // Finds the first unit that starts at or after the column, so a column inside a multi-byte
    // character moves on to the next one. With a two-byte letter followed by "a", unitColumn is
    // {0, 2, 3}: column 1 gives unit 1, the "a". The clamp below covers columns beyond the end.
    const auto it = std::lower_bound(unitColumn.begin(), unitColumn.end(), static_cast<std::uint32_t>(column));
    return static_cast<std::size_t>(
        std::min<std::ptrdiff_t>(it - unitColumn.begin(), static_cast<std::ptrdiff_t>(text.size())));
}

// LineBatch ----------------------------------------------------------------------------

void LineBatch::add(std::string_view line)
{
    // Ends are stored as 32-bit offsets, so a longer line is refused before the batch is changed.
    if (line.size() > UINT32_MAX)
        throw std::length_error("line too long");
    if (!current_ || current_->capacity() - current_->used < line.size()) {
        // Blocks grow from a few hundred bytes to a chunk: a batch of one line costs little, a flood
        // fills whole chunks. A line longer than a chunk gets a block of its exact size.
        current_ = ByteBlock::make(std::max(nextCapacity_, line.size()));
        nextCapacity_ = std::min(nextCapacity_ * 2, chunkmemory::kChunkSize);
    }
    // The line can extend the last segment if that segment ends exactly where the block's free
    // space starts. This fails when a new block was just made, after adopt, and after clear has
    // dropped the segments. A segment is pushed together with its first line's end, so
    // ends_.back() belongs to the last segment.
    const bool follows = !segments_.empty() && segments_.back().block == current_
        && segments_.back().begin + ends_.back() == current_->used;
    if (!follows)
        segments_.push_back({current_, current_->used, ends_.size()});
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!line.empty())
        std::memcpy(current_->data() + current_->used, line.data(), line.size());
    current_->used += line.size();
    // Ends count from the segment's begin, not from the start of the block: a segment beginning at
    // 100 that takes "ab" and then "cde" has the ends 2 and 5.
    ends_.push_back(static_cast<std::uint32_t>(current_->used - segments_.back().begin));
}

// Adds one line that already lies in a block, without copying it. The caller answers for begin and
// size staying inside that block.
void LineBatch::adopt(std::shared_ptr<ByteBlock> block, std::size_t begin, std::size_t size)
{
    if (size > UINT32_MAX)
        throw std::length_error("line too long");
    // A segment of its own: the next line added starts another in the batch's block.
    segments_.push_back({std::move(block), begin, ends_.size()});
    ends_.push_back(static_cast<std::uint32_t>(size));
}

void LineBatch::clear()
{
    // The segments have to go before the use count is tested: each holds a reference to its block,
    // so the count could not drop to 1 while one of them pointed at current_. If a store still
    // holds the block, `used` stays as it is and new lines are written behind the old ones.
    segments_.clear();
    ends_.clear();
    // No store shows these bytes: the block is written over, already touched, instead of
    // taking fresh memory.
    if (current_ && current_.use_count() == 1)
        current_->used = 0;
}

std::size_t LineBatch::segmentOf(std::size_t i) const
{
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), i,
                                        [](std::size_t line, const Segment& s) { return line < s.firstLine; });
    return static_cast<std::size_t>(after - segments_.begin()) - 1;
}

// For a segment's first line, ends_[i - 1] belongs to the segment before and counts from a
// different begin, so it must not be used.
std::size_t LineBatch::lineBegin(std::size_t segment, std::size_t i) const
{
    return segments_[segment].begin + (i == segments_[segment].firstLine ? 0 : ends_[i - 1]);
}

std::string_view LineBatch::line(std::size_t i) const
{
    const std::size_t s = segmentOf(i);
    const std::size_t begin = lineBegin(s, i);
    const std::size_t end = segments_[s].begin + ends_[i];
    return {segments_[s].block->data() + begin, end - begin};
}

// ReplyStore: the index --------------------------------------------------------------------

ReplyStore::ReplyStore()
{
    // Leaves one empty line in place; the clamps to lineCount_ - 1 in the editing and search
    // methods need at least one line.
    clear();
}

ReplyStore::~ReplyStore() = default;

// Neighbouring lines are mostly asked for in order, so the run found last and the one after it are
// tried before the binary search. lastRun_ is just a hint: it is clamped and its range checked, so
// a stale value after runs were split or removed costs time, not correctness. The index must hold
// at least one run.
std::size_t ReplyStore::runOf(std::size_t line) const
{
    const std::size_t cached = std::min(lastRun_, runs_.size() - 1);
    for (std::size_t r = cached; r < runs_.size() && r <= cached + 1; ++r)
        if (line >= runs_[r].firstLine && line < runs_[r].firstLine + runs_[r].ends.size())
            return lastRun_ = r;
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), line,
                                        [](std::size_t l, const Run& run) { return l < run.firstLine; });
    return lastRun_ = static_cast<std::size_t>(after - runs_.begin()) - 1;
}

// Ends count from the run's offset. With offset 100 and ends {5, 5, 12}, the run's third line
// starts at 105 and is 7 bytes long, and its second is empty. The piece is not marked fresh,
// because its bytes were counted as written when they came in.
ReplyStore::Piece ReplyStore::pieceOf(std::size_t line) const
{
    const Run& run = runs_[runOf(line)];
    const std::size_t k = line - run.firstLine;
    const std::size_t begin = k == 0 ? 0 : run.ends[k - 1];
    return {run.block, run.offset + begin, run.ends[k] - begin, run.kind, false};
}

std::string_view ReplyStore::lineBytes(std::size_t i) const
{
    const Piece piece = pieceOf(i);
    // An empty line may have kNoBlock as its block, which is no index into blocks_.
    if (piece.length == 0)
        return {};
    return {blocks_[piece.block].block->data() + piece.start, piece.length};
}

// An estimate: vectors count by capacity and the hash entries by an assumed node layout. A block
// shared with a snapshot counts in full in both stores.
std::uint64_t ReplyStore::bytesHeld() const
{
    std::uint64_t held = runs_.capacity() * sizeof(Run) + blocks_.capacity() * sizeof(BlockUse)
        + blockIndex_.size() * (sizeof(void*) + 2 * sizeof(std::uint32_t) + sizeof(void*));
    for (const Run& run : runs_)
        held += run.ends.capacity() * sizeof(std::uint32_t);
    for (const BlockUse& use : blocks_)
        if (use.block)
            held += use.block->capacity();
    return held;
}

// Gives a block one slot per store, however many segments point into it. Finding it by address
// works because the slot's reference keeps the block alive, so no other block can take that
// address meanwhile. For a block already present, the editable flag from its first registration
// stands. Slots emptied by releaseIfUnused are filled again first, which leaves the indexes held
// by runs unchanged.
std::uint32_t ReplyStore::useBlock(const std::shared_ptr<ByteBlock>& block, bool editable)
{
    const auto found = blockIndex_.find(block.get());
    if (found != blockIndex_.end())
        return found->second;
    std::uint32_t index;
    if (!freeBlocks_.empty()) {
        index = freeBlocks_.back();
        freeBlocks_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(blocks_.size());
        blocks_.emplace_back();
    }
    blocks_[index].block = block;
    blocks_[index].editable = editable;
    blockIndex_.emplace(block.get(), index);
    return index;
}

void ReplyStore::releaseIfUnused(std::uint32_t block)
{
    if (block == kNoBlock)
        return;
    BlockUse& use = blocks_[block];
    // The slot may already be empty: replaceLines lists a block once per removed run, so the same
    // block can come up several times.
    if (!use.block || use.live > 0)
        return;
    // No line shows a byte of it: its stale bytes go with it (and the memory, unless a
    // snapshot or a batch still holds the block).
    writtenBytes_ -= use.written;
    blockIndex_.erase(use.block.get());
    use = BlockUse{};
    freeBlocks_.push_back(block);
}

// Extends the last run if the piece has its kind and block and starts at the byte where the run
// ends; otherwise a new run begins. Empty lines without a block join up too, since they start at 0
// and their run ends at 0. Live bytes grow with each piece, but written bytes only with fresh
// ones, so moving existing bytes to another line does not count them twice.
void ReplyStore::addLine(const Piece& piece)
{
    Run* last = runs_.empty() ? nullptr : &runs_.back();
    const bool follows = last != nullptr && last->kind == piece.kind && last->block == piece.block
        && last->ends.size() < kRunLines && last->offset + last->ends.back() == piece.start
        && piece.start + piece.length - last->offset <= UINT32_MAX;
    if (!follows) {
        runs_.push_back(Run{lineCount_, piece.start, piece.block, piece.kind, {}});
        last = &runs_.back();
    }
    last->ends.push_back(static_cast<std::uint32_t>(piece.start + piece.length - last->offset));
    ++lineCount_;
    liveBytes_ += piece.length;
    if (piece.block != kNoBlock) {
        blocks_[piece.block].live += piece.length;
        if (piece.fresh) {
            blocks_[piece.block].written += piece.length;
            writtenBytes_ += piece.length;
        }
    }
}

void ReplyStore::appendSegment(std::uint32_t block, std::size_t begin, const std::uint32_t* ends, std::size_t count,
                               LineKind kind)
{
    // Lines whose bytes follow each other in `block` from `begin`; `ends` count from there.
    // Indexed a run at a time: the ends go in as they are, shifted to the run's offset.
    std::size_t done = 0;
    while (done < count) {
        const std::size_t lineBegin = begin + (done == 0 ? 0 : ends[done - 1]);
        Run* last = runs_.empty() ? nullptr : &runs_.back();
        const bool follows = last != nullptr && last->kind == kind && last->block == block
            && last->ends.size() < kRunLines && last->offset + last->ends.back() == lineBegin;
        // A new run starts when the kind or block changes, when the last run is full, or when the
        // bytes do not continue it. After an append that went on filling the same block, the old
        // last run is simply extended.
        if (!follows) {
            runs_.push_back(Run{lineCount_, lineBegin, block, kind, {}});
            last = &runs_.back();
            last->ends.reserve(std::min(kRunLines, count - done));
        }
        // A run's ends stay below 2^32 bytes from its offset.
        const std::size_t base = begin - last->offset;
        // Takes as many lines as the run has room for, then drops lines from the end until the
        // last end fits in 32 bits.
        std::size_t take = std::min(kRunLines - last->ends.size(), count - done);
        while (take > 0 && base + ends[done + take - 1] > UINT32_MAX)
            --take;
        // Happens only when extending a run already near the 32-bit limit, since a new run can
        // hold its first line whatever its length. addLine makes the same limit check and
        // therefore opens a new run.
        if (take == 0) {
            // The next line starts a run of its own.
            addLine({block, lineBegin, begin + ends[done] - lineBegin, kind, true});
            ++done;
            continue;
        }
        // `base` wraps below zero when the run starts after `begin`, as a second run of the same
        // segment does, and the addition wraps it back: with begin 0, offset 5000 and an end of
        // 5010, the stored end is 10.
        for (std::size_t k = 0; k < take; ++k)
            last->ends.push_back(static_cast<std::uint32_t>(base + ends[done + k]));
        const std::size_t bytes = begin + ends[done + take - 1] - lineBegin;
        lineCount_ += take;
        liveBytes_ += bytes;
        blocks_[block].live += bytes;
        blocks_[block].written += bytes;
        writtenBytes_ += bytes;
        done += take;
    }
}

// Makes `line` the first line of a run and returns that run's index, or the number of runs if the
// line is past the end. Splitting ends {3, 7, 12} after the first line leaves {3} in the head and
// gives a tail with {4, 9} and an offset 3 bytes further on. No bytes move.
std::size_t ReplyStore::splitAt(std::size_t line)
{
    if (line >= lineCount_)
        return runs_.size();
    const std::size_t r = runOf(line);
    Run& run = runs_[r];
    const std::size_t k = line - run.firstLine;
    if (k == 0)
        return r;
    const std::uint32_t base = run.ends[k - 1];
    Run tail{line, run.offset + base, run.block, run.kind, {}};
    tail.ends.reserve(run.ends.size() - k);
    for (std::size_t j = k; j < run.ends.size(); ++j)
        tail.ends.push_back(run.ends[j] - base);
    // The head is cut before the insert, because inserting may reallocate runs_ and leave `run`
    // dangling.
    run.ends.resize(k);
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, std::move(tail));
    return r + 1;
}

// Swaps `count` lines for the given pieces. The cost goes with the number of runs behind the
// change, not with their lines, since ends are relative and just firstLine has to be renumbered.
// Tags are left alone: insert and remove shift them afterwards.
void ReplyStore::replaceLines(std::size_t first, std::size_t count, const std::vector<Piece>& pieces)
{
    // The order matters: the second split falls at or after the first, so it cannot shift index a.
    const std::size_t a = splitAt(first);
    const std::size_t b = splitAt(first + count);
    std::vector<std::uint32_t> touched;
    for (std::size_t r = a; r < b; ++r) {
        const Run& run = runs_[r];
        // Ends count from the run's offset, so the last one is the run's total in bytes.
        const std::uint64_t bytes = run.ends.back();
        liveBytes_ -= bytes;
        if (run.block != kNoBlock) {
            blocks_[run.block].live -= bytes;
            touched.push_back(run.block);
        }
    }
    // The runs after the change move as a whole: taken out, the new lines added at the end
    // as appends are, then put back.
    std::vector<Run> after(std::make_move_iterator(runs_.begin() + static_cast<std::ptrdiff_t>(b)),
                           std::make_move_iterator(runs_.end()));
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(a), runs_.end());
    // addLine numbers new runs from lineCount_, so the count is wound back to the place of the
    // change first.
    lineCount_ = first;
    for (const Piece& piece : pieces)
        addLine(piece);
    for (Run& run : after) {
        run.firstLine = lineCount_;
        lineCount_ += run.ends.size();
        runs_.push_back(std::move(run));
    }
    lastRun_ = a;
    // Released last, because a piece may show bytes of a block whose old lines were just removed,
    // as setLineKind and a line split do. Doing it earlier would drop the block while it had no
    // live bytes for the moment.
    for (const std::uint32_t block : touched)
        releaseIfUnused(block);
}

// Joins the parts into one line in a block of its own. The parts may be views of this store's own
// lines, as they are copied before any run is removed. The returned piece is registered but not
// yet in the index; the caller passes it to replaceLines. A 10-byte line asks for 74 bytes of
// room, a 1000-byte line for 1125.
ReplyStore::Piece ReplyStore::writeLine(std::initializer_list<std::string_view> parts, LineKind kind)
{
    std::size_t length = 0;
    for (const std::string_view part : parts)
        length += part.size();
    if (length == 0)
        return {kNoBlock, 0, 0, kind, false};
    if (length > UINT32_MAX)
        throw std::length_error("line too long");
    // Room to type on: a line grows in place until the room runs out, then moves once to
    // a block an eighth larger, so typing costs what is typed, plus the rarer move.
    auto block = ByteBlock::make(length + std::max<std::size_t>(64, length / 8));
    for (const std::string_view part : parts) {
        if (!part.empty())
            std::memcpy(block->data() + block->used, part.data(), part.size());
        block->used += part.size();
    }
    return {useBlock(block, true), 0, length, kind, true};
}

// Replaces `erase` bytes at `column` with `bytes`, which must hold no line break. Both numbers are
// clamped to the line, and an edit that changes nothing returns early. The caller has to raise
// revision_.
void ReplyStore::editLine(std::size_t i, std::size_t column, std::size_t erase, std::string_view bytes)
{
    const std::size_t r = runOf(i);
    const Piece piece = pieceOf(i);
    column = std::min(column, piece.length);
    erase = std::min(erase, piece.length - column);
    if (erase == 0 && bytes.empty())
        return;
    // Typing into an echoed command or a line of the program's makes the line the user's:
    // a save keeps it.
    LineKind kind = piece.kind;
    if (!bytes.empty() && (kind == LineKind::Sent || kind == LineKind::Program))
        kind = LineKind::Typed;
    const std::size_t length = piece.length - erase + bytes.size();
    Run& run = runs_[r];
    if (piece.block != kNoBlock && run.ends.size() == 1 && run.offset == 0) {
        BlockUse& use = blocks_[piece.block];
        // Rewritten in place only where nobody else sees the bytes: a snapshot on the
        // clipboard keeps the text it was taken with.
        if (use.editable && use.block.use_count() == 1 && use.block->capacity() >= length) {
            char* data = use.block->data();
            // The rest of the line moves before the new bytes are written, since they may land on
            // it: replacing two bytes at column 1 of "abcdef" by "XYZ" first moves "def" from 3 to
            // 4, then gives "aXYZdef".
            std::memmove(data + column + bytes.size(), data + column + erase, piece.length - column - erase);
            if (!bytes.empty())
                std::memcpy(data + column, bytes.data(), bytes.size());
            use.block->used = length;
            use.live = use.live - piece.length + length;
            writtenBytes_ = writtenBytes_ - use.written + length;
            use.written = length;
            liveBytes_ = liveBytes_ - piece.length + length;
            run.ends[0] = static_cast<std::uint32_t>(length);
            run.kind = kind;
            return;
        }
    }
    // The view stays good while writeLine registers its block: blocks_ may reallocate, but the
    // bytes lie in the block itself, which goes no earlier than the end of replaceLines.
    const std::string_view line = lineBytes(i);
    replaceLines(i, 1, {writeLine({line.substr(0, column), bytes, line.substr(column + erase)}, kind)});
}

void ReplyStore::setLineKind(std::size_t i, LineKind kind)
{
    ++revision_;
    Piece piece = pieceOf(i);
    if (piece.kind == kind)
        return;
    piece.kind = kind;
    // The same bytes go back under another kind. The line may leave the middle of a run, which
    // then falls into up to three.
    replaceLines(i, 1, {piece});
}

// Can leave the store without a line, so the caller must add one before anything reads the index.
void ReplyStore::removeLastIfEmpty()
{
    if (lineCount_ > 0 && pieceOf(lineCount_ - 1).length == 0)
        replaceLines(lineCount_ - 1, 1, {});
}

// Adds the batch's lines behind the last one and then a fresh empty line for the place after the
// final break. The batch's blocks are shared, not copied, and marked as not editable because many
// lines live in them.
void ReplyStore::appendLines(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    // An empty last line is the place after the final break: the first new line goes
    // there. Otherwise the user typed a tail without a break, which the new line follows.
    removeLastIfEmpty();
    const std::size_t first = lineCount_;
    for (std::size_t s = 0; s < batch.segments_.size(); ++s) {
        const LineBatch::Segment& segment = batch.segments_[s];
        const std::uint32_t block = useBlock(segment.block, false);
        // A segment's lines reach up to the first line of the next segment, or to the end of the
        // batch.
        const std::size_t end = s + 1 < batch.segments_.size() ? batch.segments_[s + 1].firstLine : batch.size();
        appendSegment(block, segment.begin, batch.ends_.data() + segment.firstLine, end - segment.firstLine, kind);
    }
    addLine({kNoBlock, 0, 0, LineKind::Received, false});

    // The place after the final break carries no tag, so its run (if any) starts anew here.
    while (!tags_.empty() && tags_.back().first >= first)
        tags_.pop_back();
    if (tags_.empty() ? tag != 0 : tags_.back().tag != tag)
        tags_.push_back({first, tag});
    if (tag != 0)
        tags_.push_back({lineCount_ - 1, 0});
}

void ReplyStore::appendLine(std::string_view line, LineKind kind, ReplyTag tag)
{
    LineBatch batch;
    batch.add(line);
    appendLines(batch, kind, tag);
}

// A start covers the lines up to the next start. Lines before the first start carry no tag, and
// tags_.size() is returned for them.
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

// The result is half-open: the first line of the run, the line after its last, and the tag.
// Untagged lines ahead of the first start are given as a run too.
TagRun ReplyStore::tagRun(std::size_t i) const
{
    const std::size_t k = tagIndex(i);
    if (k == tags_.size())
        return {0, tags_.empty() ? lineCount_ : tags_.front().first, 0};
    return {tags_[k].first, k + 1 < tags_.size() ? tags_[k + 1].first : lineCount_, tags_[k].tag};
}

// Lines were added right after `at`. A start on `at` itself stays, so the new lines take on the
// tag of the line that was split.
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
    // Moving starts can bring equal tags side by side or leave a leading 0. This pass drops both,
    // so that neighbouring starts differ as appendLines expects.
    tags_.clear();
    for (const TagStart& run : kept)
        if (tags_.empty() ? run.tag != 0 : tags_.back().tag != run.tag)
            tags_.push_back(run);
}

void ReplyStore::clear()
{
    ++revision_;
    runs_.clear();
    runs_.shrink_to_fit();  // a cleared pane gives its memory back
    blocks_.clear();
    blocks_.shrink_to_fit();
    freeBlocks_.clear();
    blockIndex_.clear();
    typed_ = LineBatch();
    lineCount_ = 0;
    lastRun_ = 0;
    liveBytes_ = 0;
    writtenBytes_ = 0;
    addLine({kNoBlock, 0, 0, LineKind::Received, false});
    tags_.clear();
    tags_.shrink_to_fit();
}

TextPos ReplyStore::insert(TextPos at, std::string_view bytes)
{
    ++revision_;
    at.line = std::min(at.line, lineCount_ - 1);
    const Piece current = pieceOf(at.line);
    at.column = std::min(at.column, current.length);
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
        editLine(at.line, at.column, 0, bytes);
        return {at.line, at.column + bytes.size()};
    }

    // The line splits: its head stays, its tail follows the last inserted piece. Either
    // keeps its bytes where they are unless something is typed next to it.
    const std::string_view line = lineBytes(at.line);
    std::vector<Piece> pieces;
    const std::string_view firstPiece = bytes.substr(0, lf);
    if (firstPiece.empty()) {
        pieces.push_back({current.block, current.start, at.column, current.kind, false});
    } else {
        const LineKind kind =
            current.kind == LineKind::Sent || current.kind == LineKind::Program ? LineKind::Typed : current.kind;
        pieces.push_back(writeLine({line.substr(0, at.column), firstPiece}, kind));
    }
    // Holds the lines between the first and last break. Its block is written over if no store
    // shows it any more, and otherwise filled further.
    typed_.clear();
    std::size_t start = lf + 1;
    std::size_t next = bytes.find('\n', start);
    for (; next != std::string_view::npos; start = next + 1, next = bytes.find('\n', start))
        typed_.add(bytes.substr(start, next - start));
    for (std::size_t s = 0; s < typed_.segments_.size(); ++s) {
        const LineBatch::Segment& segment = typed_.segments_[s];
        const std::uint32_t block = useBlock(segment.block, false);
        const std::size_t end = s + 1 < typed_.segments_.size() ? typed_.segments_[s + 1].firstLine : typed_.size();
        // The lines become separate pieces instead of going through appendSegment, because they
        // belong in the middle of the index, where replaceLines puts them.
        for (std::size_t i = segment.firstLine; i < end; ++i) {
            const std::size_t begin = typed_.lineBegin(s, i);
            pieces.push_back({block, begin, segment.begin + typed_.ends_[i] - begin, LineKind::Typed, true});
        }
    }
    const std::string_view lastPiece = bytes.substr(start);
    if (lastPiece.empty())
        pieces.push_back(
            {current.block, current.start + at.column, current.length - at.column, LineKind::Typed, false});
    else
        pieces.push_back(writeLine({lastPiece, line.substr(at.column)}, LineKind::Typed));
    // One of the pieces replaces the line that was split, so the store grows by one less than
    // their number.
    const std::size_t added = pieces.size() - 1;
    replaceLines(at.line, 1, pieces);
    tagsInserted(at.line, added);
    return {at.line + added, lastPiece.size()};
}

// Returns the earlier end, where the text now closes up. Lines are clamped before columns, as a
// column can be checked only against a line that exists.
TextPos ReplyStore::remove(TextPos from, TextPos to)
{
    ++revision_;
    if (to < from)
        std::swap(from, to);
    from.line = std::min(from.line, lineCount_ - 1);
    to.line = std::min(to.line, lineCount_ - 1);
    from.column = std::min(from.column, lineBytes(from.line).size());
    to.column = std::min(to.column, lineBytes(to.line).size());
    if (from == to)
        return from;
    if (from.line == to.line) {
        editLine(from.line, from.column, to.column - from.column, {});
        return from;
    }
    const Piece head = pieceOf(from.line);
    const Piece tail = pieceOf(to.line);
    // A sent or program line that took on the rest of another line holds bytes a save
    // must keep.
    LineKind kind = head.kind;
    if (tail.length > to.column && (kind == LineKind::Sent || kind == LineKind::Program))
        kind = LineKind::Typed;
    Piece joined;
    // If just one side has bytes left, the joined line points at them where they lie. Otherwise
    // they are written together: removing from column 2 of "abcd" to column 1 of "efgh" on the
    // next line writes "abfgh".
    if (tail.length == to.column)
        joined = {head.block, head.start, from.column, kind, false};
    else if (from.column == 0)
        joined = {tail.block, tail.start + to.column, tail.length - to.column, kind, false};
    else
        joined = writeLine({lineBytes(from.line).substr(0, from.column), lineBytes(to.line).substr(to.column)}, kind);
    replaceLines(from.line, to.line - from.line + 1, {joined});
    tagsRemoved(from.line, to.line - from.line);
    return from;
}

// Builds a store of its own for the range, with lines numbered from 0 and without tags. The cost
// goes with the lines, not their bytes. The extra reference to each block is what makes editLine
// in the original write elsewhere.
std::shared_ptr<const ReplyStore> ReplyStore::snapshot(TextPos from, TextPos to) const
{
    if (to < from)
        std::swap(from, to);
    from.line = std::min(from.line, lineCount_ - 1);
    to.line = std::min(to.line, lineCount_ - 1);
    auto copy = std::make_shared<ReplyStore>();
    copy->encoding_ = encoding_;
    // The constructor put in an empty line, which would otherwise come ahead of the copied ones.
    copy->runs_.clear();
    copy->lineCount_ = 0;
    copy->liveBytes_ = 0;
    // The blocks are shared, never copied: bytes a snapshot shows are never rewritten.
    auto blockIn = [&](std::uint32_t block) {
        return block == kNoBlock ? kNoBlock : copy->useBlock(blocks_[block].block, false);
    };
    const std::size_t a = runOf(from.line);
    const std::size_t b = runOf(to.line);
    for (std::size_t r = a; r <= b; ++r) {
        const Run& run = runs_[r];
        const std::size_t k0 = r == a ? from.line - run.firstLine : 0;
        const std::size_t k1 = r == b ? to.line - run.firstLine : run.ends.size() - 1;
        const std::uint32_t block = blockIn(run.block);
        for (std::size_t k = k0; k <= k1; ++k) {
            const std::size_t begin = k == 0 ? 0 : run.ends[k - 1];
            std::size_t start = run.offset + begin;
            std::size_t length = run.ends[k] - begin;
            const std::size_t line = run.firstLine + k;
            // The end is cut before the start, while `length` still counts from the start of the
            // line. For columns 3 to 8 of a 10-byte line, the length becomes 8 and then 5.
            if (line == to.line)
                length = std::min(length, to.column);
            if (line == from.line) {
                const std::size_t skip = std::min(from.column, length);
                start += skip;
                length -= skip;
            }
            // Marked fresh because the copy's counters begin at 0: for the copy, the bytes shown
            // are also the bytes written.
            copy->addLine({length == 0 ? kNoBlock : block, start, length, run.kind, true});
        }
    }
    copy->lastRun_ = 0;
    return copy;
}

// Raw bytes in the stored encoding, with lineBreak between lines. If `to` lies past the last line,
// a break follows that line as well.
std::string ReplyStore::bytes(TextPos from, TextPos to, std::string_view lineBreak) const
{
    if (to < from)
        std::swap(from, to);
    std::string out;
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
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
    // textUnits and writeText must agree exactly: one sizes the buffer and the other fills it
    // without a bounds check. A change in how characters or breaks are written has to be made in
    // both.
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
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
        std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        line = line.substr(begin, end - begin);
        if (singleByte) {
            units += line.size();
        } else {
            for (std::size_t k = 0; k < line.size();) {
                std::size_t length = 1;
                // Characters from U+10000 up take a surrogate pair. A CR needs no case here, as
                // its symbol is one unit too.
                units += utf8::decode(line, k, length) >= 0x10000 ? 2 : 1;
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
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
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
                const char32_t cp = utf8::decode(line, k, length);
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

// Writes the bytes as stored, without the lines sent or put in by the program. CR LF follows each
// written line except the store's last, so an empty last line makes the file end in a break. On
// failure `error` gets the system's message.
bool ReplyStore::saveTo(const std::string& path, std::string& error) const
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    int failure = 0;
    for (std::size_t i = 0; i < lineCount_ && ok; ++i) {
        const LineKind kind = lineKind(i);
        if (kind == LineKind::Sent || kind == LineKind::Program)
            continue;
        const std::string_view line = lineBytes(i);
        if (!line.empty() && std::fwrite(line.data(), 1, line.size(), file) != line.size())
            ok = false;
        else if (i + 1 < lineCount_ && std::fwrite("\r\n", 1, 2, file) != 2)
            ok = false;
        if (!ok)
            failure = errno;
    }
    // The file is closed even after a failed write, and fclose can itself fail while flushing
    // buffered bytes. The earlier failure is the one reported; its errno was saved before this
    // call could overwrite it.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    // errno may be left at 0 by a failed write, and EIO then gives a message that does not read as
    // success.
    if (!ok)
        error = std::strerror(failure != 0 ? failure : EIO);
    return ok;
}

DecodedLine ReplyStore::decodeLine(std::size_t i) const
{
    DecodedLine decoded;
    const std::string_view line = lineBytes(i);
    if (singleByteTable(encoding_) != nullptr) {
        // unitColumn stays empty, which tells unitOfColumn that units and byte columns are equal.
        decoded.text = text({i, 0}, {i, line.size()});
        return decoded;
    }
    decoded.text.reserve(line.size());
    decoded.unitColumn.reserve(line.size() + 1);
    for (std::size_t k = 0; k < line.size();) {
        std::size_t length = 1;
        const char32_t cp = utf8::decode(line, k, length);
        if (cp >= 0x10000) {
            decoded.text.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            decoded.text.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            // Both halves of a pair point at the same byte column. A two-byte letter followed by
            // U+1F600 gives unitColumn {0, 2, 2, 6}.
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
        } else {
            decoded.text.push_back(cp == U'\r' ? kCrSymbol : static_cast<char16_t>(cp));
            decoded.unitColumn.push_back(static_cast<std::uint32_t>(k));
        }
        k += length;
    }
    // One entry more than there are units, so that a match ending at the end of the line has a
    // column too.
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
            // One '?' per UTF-16 unit that has no byte, so a surrogate pair becomes two.
            out.push_back(b ? static_cast<char>(*b) : '?');
        }
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A complete pair becomes one code point: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) +
        // 0x200 = U+1F600. A half without its partner is invalid in UTF-8 and becomes U+FFFD.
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

// A forward match may start at `from` itself, while a backward one starts before it. An empty
// needle is turned away here, because the searches below read its first character.
std::optional<TextMatch> ReplyStore::find(std::u16string_view needle, TextPos from, bool backward) const
{
    if (needle.empty())
        return std::nullopt;
    from.line = std::min(from.line, lineCount_ - 1);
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
        // At column 0 no start lies before the cursor, and from.column - 1 would wrap round to the
        // largest value.
        if (from.column > 0)
            if (auto m = search(from.line, 0, from.column - 1))
                return m;
        // Adding count before subtracting keeps the unsigned sum from going below zero.
        for (std::size_t step = 1; step <= count; ++step)
            if (auto m = search((from.line + count - step) % count, 0, kAny))
                return m;
    }
    return std::nullopt;
}

}  // namespace

// Compares bytes without decoding the lines. `fold` maps a byte to the byte of its lower-case
// letter: in KOI8-R 0xF6 is U+0416, which folds to U+0436 and so to 0xD6. A byte whose lower case
// has no byte in the encoding maps to itself.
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
    // Starts at the second byte, as the caller has already compared the first.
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
        // The last start at which the needle still fits. The length check above keeps the
        // subtraction from wrapping.
        const std::size_t last = std::min(line.size() - m, maxStart);
        if (minStart > last)
            return std::nullopt;
        if (!backward) {
            for (std::size_t s = minStart; s <= last; ++s)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        } else {
            // Counts from `last` down to minStart inclusive. Testing before the decrement takes
            // effect in the body lets the loop end correctly even when minStart is 0.
            for (std::size_t s = last + 1; s-- > minStart;)
                if (fold[p[s]] == n[0] && matchAt(p + s))
                    return TextMatch{{i, s}, {i, s + m}};
        }
        return std::nullopt;
    };
    return visitLines(lineCount_, from, backward, search);
}

// The search for UTF-8: it runs on folded UTF-16 units and turns the result back into byte
// columns. A column past the line's end becomes text.size(), where a needle that is not empty
// finds nothing.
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
            // Steps left from the last match until one starts at or before maxStart. At position 0
            // the loop has to stop by hand: pos - 1 would wrap to npos, and rfind would begin at
            // the end of the line again.
            while (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) > maxStart)
                pos = pos == 0 ? std::u16string_view::npos : text.rfind(folded, pos - 1);
            if (pos != std::u16string_view::npos && decoded.columnOfUnit(pos) < minStart)
                pos = std::u16string_view::npos;
        }
        if (pos == std::u16string_view::npos)
            return std::nullopt;
        return TextMatch{{i, decoded.columnOfUnit(pos)}, {i, decoded.columnOfUnit(pos + folded.size())}};
    };
    return visitLines(lineCount_, from, backward, search);
}
