/*
 * Keeps a pane's text as shared byte blocks plus a list of runs, a run being lines of one kind
 * that lie next to each other in a block. Batches go in at the end through appendSegment, which
 * takes over their blocks. An edit that does not rewrite a line in place builds LineSpans, and
 * replaceLines cuts the runs around the change, swaps the lines and renumbers what follows.
 * Reading goes from a line number through runOf and spanOf to the bytes, which are decoded only on
 * the way out as UTF-16.
 */
#include "pane/text/ReplyStore.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

// ReplyStore: the index --------------------------------------------------------------------

ReplyStore::ReplyStore()
{
    // Leaves one empty line, which runOf and the `lineCount_ - 1` clamps of the editing methods
    // rely on.
    clear();
}

ReplyStore::~ReplyStore() = default;

// Needs at least one run and a line below lineCount_; a larger number would end in the last run,
// past its ends. It writes lastRun_ although const, so two threads must not look up lines in one
// store at once.
std::size_t ReplyStore::runOf(std::size_t line) const
{
    // An edit can leave lastRun_ past the end, hence the clamp. The run after the cached one is
    // tried as well, so a walk line by line crosses into the next run without a search.
    const std::size_t cached = std::min(lastRun_, runs_.size() - 1);
    for (std::size_t r = cached; r < runs_.size() && r <= cached + 1; ++r)
        if (line >= runs_[r].firstLine && line < runs_[r].firstLine + runs_[r].ends.size())
            return lastRun_ = r;
    const auto after = std::upper_bound(runs_.begin(), runs_.end(), line,
                                        [](std::size_t l, const Run& run) { return l < run.firstLine; });
    return lastRun_ = static_cast<std::size_t>(after - runs_.begin()) - 1;
}

ReplyStore::LineSpan ReplyStore::spanOf(std::size_t line) const
{
    const Run& run = runs_[runOf(line)];
    const std::size_t k = line - run.firstLine;
    const std::size_t begin = k == 0 ? 0 : run.ends[k - 1];
    // Not fresh: these bytes were counted as written when they went in, so adding the span again
    // raises only the live count.
    return {run.block, run.offset + begin, run.ends[k] - begin, run.kind, false};
}

std::string_view ReplyStore::lineBytes(std::size_t i) const
{
    const LineSpan span = spanOf(i);
    // An empty line may carry kNoBlock, which is no index into blocks_, so the length is tested
    // before the block is looked up.
    if (span.length == 0)
        return {};
    return {blocks_[span.block].block->data() + span.start, span.length};
}

std::uint64_t ReplyStore::bytesHeld() const
{
    // The hash index is an estimate by entry count; the vectors count with their capacity, not
    // their size.
    std::uint64_t held = runs_.capacity() * sizeof(Run) + blocks_.capacity() * sizeof(BlockUse)
        + blockIndex_.size() * (sizeof(void*) + 2 * sizeof(std::uint32_t) + sizeof(void*));
    for (const Run& run : runs_)
        held += run.ends.capacity() * sizeof(std::uint32_t);
    // Released entries stay in the table with a null block. A block shared with a snapshot counts
    // in full in both stores.
    for (const BlockUse& use : blocks_)
        if (use.block)
            held += use.block->capacity();
    return held;
}

// Returns the index of a block already in the table as it is, leaving its `editable` unchanged. A
// new entry starts with live and written at zero; the bytes are counted when lines are added.
std::uint32_t ReplyStore::useBlock(const std::shared_ptr<ByteBlock>& block, bool editable)
{
    const auto found = blockIndex_.find(block.get());
    if (found != blockIndex_.end())
        return found->second;
    std::uint32_t index;
    // Runs hold indexes into blocks_, so entries are reused rather than erased, which would shift
    // the others.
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
    // replaceLines may pass the same block several times; after the first release the entry is
    // null and the call does nothing.
    if (!use.block || use.live > 0)
        return;
    // No line shows a byte of it: its stale bytes go with it (and the memory, unless a
    // snapshot or a batch still holds the block).
    writtenBytes_ -= use.written;
    // The key is read from the entry, so this has to come before the entry is reset.
    blockIndex_.erase(use.block.get());
    use = BlockUse{};
    freeBlocks_.push_back(block);
}

void ReplyStore::addLine(const LineSpan& span)
{
    Run* last = runs_.empty() ? nullptr : &runs_.back();
    // The last run is continued only if the new line starts exactly where that run's bytes end.
    // Lines with kNoBlock and start 0 pass this test too, so empty lines share a run.
    const bool follows = last != nullptr && last->kind == span.kind && last->block == span.block
        && last->ends.size() < kRunLines && last->offset + last->ends.back() == span.start
        && span.start + span.length - last->offset <= UINT32_MAX;
    if (!follows) {
        runs_.push_back(Run{lineCount_, span.start, span.block, span.kind, {}});
        last = &runs_.back();
    }
    // For a run at offset 10 with ends {5, 9}, a line of three bytes starting at 19 is stored as
    // end 12.
    last->ends.push_back(static_cast<std::uint32_t>(span.start + span.length - last->offset));
    ++lineCount_;
    liveBytes_ += span.length;
    if (span.block != kNoBlock) {
        blocks_[span.block].live += span.length;
        if (span.fresh) {
            blocks_[span.block].written += span.length;
            writtenBytes_ += span.length;
        }
    }
}

void ReplyStore::appendSegment(std::uint32_t block, std::size_t begin, const std::uint32_t* ends, std::size_t count,
                               LineKind kind)
{
    // Indexed a run at a time: the ends go in as they are, shifted to the run's offset.
    std::size_t done = 0;
    // Each pass fills up the last run or opens a new one: 5000 lines that cannot continue a run
    // become runs of 4096 and 904.
    while (done < count) {
        const std::size_t lineBegin = begin + (done == 0 ? 0 : ends[done - 1]);
        Run* last = runs_.empty() ? nullptr : &runs_.back();
        const bool follows = last != nullptr && last->kind == kind && last->block == block
            && last->ends.size() < kRunLines && last->offset + last->ends.back() == lineBegin;
        if (!follows) {
            runs_.push_back(Run{lineCount_, lineBegin, block, kind, {}});
            last = &runs_.back();
            last->ends.reserve(std::min(kRunLines, count - done));
        }
        // A run's ends stay below 2^32 bytes from its offset.
        const std::size_t base = begin - last->offset;
        std::size_t take = std::min(kRunLines - last->ends.size(), count - done);
        // Ends never decrease within a segment, so dropping lines from the back finds the longest
        // stretch that still fits in 32 bits.
        while (take > 0 && base + ends[done + take - 1] > UINT32_MAX)
            --take;
        // Reached only when an existing run is continued. In a new run the first end is just that
        // line's length, which fits, so no run is left without lines. addLine refuses the old run
        // for the same overflow and opens another.
        if (take == 0) {
            // The next line starts a run of its own.
            addLine({block, lineBegin, begin + ends[done] - lineBegin, kind, true});
            ++done;
            continue;
        }
        const std::size_t had = last->ends.size();
        last->ends.resize(had + take);
        std::uint32_t* const out = last->ends.data() + had;
        // When the run starts behind `begin`, base has wrapped below zero and the unsigned sum
        // wraps back. With begin 100 and a run at 5100, base stands for -5000 and an end of 5010
        // is stored as 10.
        const auto shift = static_cast<std::uint32_t>(base);
        for (std::size_t k = 0; k < take; ++k)
            out[k] = shift + ends[done + k];
        const std::size_t bytes = begin + ends[done + take - 1] - lineBegin;
        lineCount_ += take;
        liveBytes_ += bytes;
        blocks_[block].live += bytes;
        blocks_[block].written += bytes;
        writtenBytes_ += bytes;
        done += take;
    }
}

// Makes `line` the first of a run and returns that run's index, or runs_.size() for a line past
// the end. Only the index changes; bytes and counts stay.
std::size_t ReplyStore::splitAt(std::size_t line)
{
    if (line >= lineCount_)
        return runs_.size();
    const std::size_t r = runOf(line);
    Run& run = runs_[r];
    const std::size_t k = line - run.firstLine;
    if (k == 0)
        return r;
    // The tail's ends are counted anew from its own offset. Offset 20 with ends {3, 8, 10}, cut at
    // k = 1, leaves {3} at 20 and gives {5, 7} at 23.
    const std::uint32_t base = run.ends[k - 1];
    Run tail{line, run.offset + base, run.block, run.kind, {}};
    tail.ends.reserve(run.ends.size() - k);
    for (std::size_t j = k; j < run.ends.size(); ++j)
        tail.ends.push_back(run.ends[j] - base);
    run.ends.resize(k);
    // The insertion can move the runs, so `run` must not be used after it.
    runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(r) + 1, std::move(tail));
    return r + 1;
}

// The blocks named in `spans` must already be in blocks_. Tags and revision_ are left to the
// callers.
void ReplyStore::replaceLines(std::size_t first, std::size_t count, const std::vector<LineSpan>& spans)
{
    // The second cut lies at or behind the first, so it inserts runs only after `a` and that index
    // stays right.
    const std::size_t a = splitAt(first);
    const std::size_t b = splitAt(first + count);
    std::vector<std::uint32_t> touched;
    for (std::size_t r = a; r < b; ++r) {
        const Run& run = runs_[r];
        // After both cuts the runs from a to b are replaced whole, so the last end of each is all
        // the bytes it gives up.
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
    // addLine numbers lines from lineCount_ and tries to continue the last run, so both must stop
    // right before the change.
    lineCount_ = first;
    for (const LineSpan& span : spans)
        addLine(span);
    for (Run& run : after) {
        // Offsets and ends do not depend on line numbers, so renumbering costs one step per run,
        // not per line.
        run.firstLine = lineCount_;
        lineCount_ += run.ends.size();
        runs_.push_back(std::move(run));
    }
    lastRun_ = a;
    // Released only now that the new spans are counted: a span may reuse bytes of a replaced line,
    // whose block can drop to zero live bytes in between.
    for (const std::uint32_t block : touched)
        releaseIfUnused(block);
}

// The parts may point into the line being replaced, so this has to run before replaceLines lets go
// of the old block.
ReplyStore::LineSpan ReplyStore::writeLine(std::initializer_list<std::string_view> parts, LineKind kind)
{
    std::size_t length = 0;
    for (const std::string_view part : parts)
        length += part.size();
    if (length == 0)
        return {kNoBlock, 0, 0, kind, false};
    // A run stores line ends in 32 bits, so a longer line could not be indexed.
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
    // The block is in the table with no live bytes yet; they count once the span reaches addLine.
    return {useBlock(block, true), 0, length, kind, true};
}

void ReplyStore::editLine(std::size_t i, std::size_t column, std::size_t erase, std::string_view bytes)
{
    const std::size_t r = runOf(i);
    const LineSpan span = spanOf(i);
    // Out-of-range values shrink to the line: column 12 and erase 5 on a line of 10 bytes become
    // column 10 and erase 0.
    column = std::min(column, span.length);
    erase = std::min(erase, span.length - column);
    if (erase == 0 && bytes.empty())
        return;
    // Typing into an echoed command or a line of the program's makes the line the user's:
    // a save keeps it.
    LineKind kind = span.kind;
    if (!bytes.empty() && (kind == LineKind::Sent || kind == LineKind::Program))
        kind = LineKind::Typed;
    const std::size_t length = span.length - erase + bytes.size();
    Run& run = runs_[r];
    if (span.block != kNoBlock && run.ends.size() == 1 && run.offset == 0) {
        BlockUse& use = blocks_[span.block];
        // Rewritten in place only where nobody else sees the bytes: a snapshot on the
        // clipboard keeps the text it was taken with.
        if (use.editable && use.block.use_count() == 1 && use.block->capacity() >= length) {
            char* data = use.block->data();
            // The rest of the line moves before the new bytes go in, or they would overwrite it,
            // and the two ranges may overlap. Replacing one byte at column 2 of "abcdef" with "XY"
            // moves "def" from 3 to 4 and gives "abXYdef".
            std::memmove(data + column + bytes.size(), data + column + erase, span.length - column - erase);
            if (!bytes.empty())
                std::memcpy(data + column, bytes.data(), bytes.size());
            use.block->used = length;
            use.live = use.live - span.length + length;
            writtenBytes_ = writtenBytes_ - use.written + length;
            use.written = length;
            liveBytes_ = liveBytes_ - span.length + length;
            run.ends[0] = static_cast<std::uint32_t>(length);
            run.kind = kind;
            return;
        }
    }
    const std::string_view line = lineBytes(i);
    replaceLines(i, 1, {writeLine({line.substr(0, column), bytes, line.substr(column + erase)}, kind)});
}

void ReplyStore::setLineKind(std::size_t i, LineKind kind)
{
    // Counts as a change even if the line already has this kind.
    ++revision_;
    LineSpan span = spanOf(i);
    if (span.kind == kind)
        return;
    span.kind = kind;
    replaceLines(i, 1, {span});
}

void ReplyStore::removeLastIfEmpty()
{
    // This can leave the store with no line and no run at all, so the caller must add a line
    // before anything looks one up.
    if (lineCount_ > 0 && spanOf(lineCount_ - 1).length == 0)
        replaceLines(lineCount_ - 1, 1, {});
}

void ReplyStore::appendLines(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    // An empty last line is the place after the final break: the first new line goes
    // there. Otherwise the user typed a tail without a break, which the new line follows.
    removeLastIfEmpty();
    // Taken after the removal, so that the first new line gets the number of the empty line it
    // replaces.
    const std::size_t first = lineCount_;
    for (std::size_t s = 0; s < batch.segments().size(); ++s) {
        const LineBatch::Segment& segment = batch.segments()[s];
        const std::uint32_t block = useBlock(segment.block, false);
        appendSegment(block, segment.begin, batch.segmentEnds(s), batch.segmentEnd(s) - segment.firstLine, kind);
    }
    // Restores the empty line after the final break, so the next append finds it and takes its
    // place.
    addLine({kNoBlock, 0, 0, LineKind::Received, false});

    tags_.appended(first, lineCount_, tag);
}

// Starts a new batch per call; for many lines, fill one batch and append that, so they share
// blocks.
void ReplyStore::appendLine(std::string_view line, LineKind kind, ReplyTag tag)
{
    LineBatch batch;
    batch.add(line);
    appendLines(batch, kind, tag);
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
    // Drops the batch's hold on its block too. The encoding is kept.
    typed_ = LineBatch();
    lineCount_ = 0;
    lastRun_ = 0;
    liveBytes_ = 0;
    writtenBytes_ = 0;
    addLine({kNoBlock, 0, 0, LineKind::Received, false});
    tags_.clear();
}

// Typing "x\ny\nz" at column 1 of "ab" gives the lines "ax", "y" and "zb", and returns the
// position two lines down at column 1, right after the "z".
TextPos ReplyStore::insert(TextPos at, std::string_view bytes)
{
    ++revision_;
    at.line = std::min(at.line, lineCount_ - 1);
    const LineSpan current = spanOf(at.line);
    at.column = std::min(at.column, current.length);
    const std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
        editLine(at.line, at.column, 0, bytes);
        return {at.line, at.column + bytes.size()};
    }

    // The line splits: its head stays, its tail follows the last inserted line. Either
    // keeps its bytes where they are unless something is typed next to it.
    const std::string_view line = lineBytes(at.line);
    std::vector<LineSpan> spans;
    const std::string_view firstPart = bytes.substr(0, lf);
    if (firstPart.empty()) {
        // The head keeps its kind here, as no byte was typed into it.
        spans.push_back({current.block, current.start, at.column, current.kind, false});
    } else {
        const LineKind kind =
            current.kind == LineKind::Sent || current.kind == LineKind::Program ? LineKind::Typed : current.kind;
        spans.push_back(writeLine({line.substr(0, at.column), firstPart}, kind));
    }
    // Only the lines between the first and the last break go through typed_; the outer two parts
    // are joined with the split line.
    typed_.clear();
    std::size_t start = lf + 1;
    std::size_t next = bytes.find('\n', start);
    for (; next != std::string_view::npos; start = next + 1, next = bytes.find('\n', start))
        typed_.add(bytes.substr(start, next - start));
    for (std::size_t s = 0; s < typed_.segments().size(); ++s) {
        const std::uint32_t block = useBlock(typed_.segments()[s].block, false);
        for (std::size_t i = typed_.segments()[s].firstLine; i < typed_.segmentEnd(s); ++i) {
            const std::size_t begin = typed_.lineBegin(s, i);
            spans.push_back({block, begin, typed_.lineEnd(s, i) - begin, LineKind::Typed, true});
        }
    }
    const std::string_view lastPart = bytes.substr(start);
    if (lastPart.empty())
        spans.push_back({current.block, current.start + at.column, current.length - at.column, LineKind::Typed, false});
    else
        spans.push_back(writeLine({lastPart, line.substr(at.column)}, LineKind::Typed));
    // One span replaces the old line, so the rest are added lines, as many as there were breaks in
    // `bytes`.
    const std::size_t added = spans.size() - 1;
    replaceLines(at.line, 1, spans);
    tags_.inserted(at.line, added);
    return {at.line + added, lastPart.size()};
}

TextPos ReplyStore::remove(TextPos from, TextPos to)
{
    ++revision_;
    if (to < from)
        std::swap(from, to);
    from.line = std::min(from.line, lineCount_ - 1);
    to.line = std::min(to.line, lineCount_ - 1);
    from.column = std::min(from.column, lineBytes(from.line).size());
    to.column = std::min(to.column, lineBytes(to.line).size());
    // revision_ has already changed by now, even though nothing is removed.
    if (from == to)
        return from;
    if (from.line == to.line) {
        editLine(from.line, from.column, to.column - from.column, {});
        return from;
    }
    const LineSpan head = spanOf(from.line);
    const LineSpan tail = spanOf(to.line);
    // A sent or program line that took on the rest of another line holds bytes a save
    // must keep.
    LineKind kind = head.kind;
    if (tail.length > to.column && (kind == LineKind::Sent || kind == LineKind::Program))
        kind = LineKind::Typed;
    // The joined line reuses bytes where one side is enough: the head when nothing is left of the
    // tail, the tail when nothing is left of the head. Only when both give bytes is a new block
    // written.
    LineSpan joined;
    if (tail.length == to.column)
        joined = {head.block, head.start, from.column, kind, false};
    else if (from.column == 0)
        joined = {tail.block, tail.start + to.column, tail.length - to.column, kind, false};
    else
        joined = writeLine({lineBytes(from.line).substr(0, from.column), lineBytes(to.line).substr(to.column)}, kind);
    // The lines from `from` to `to` shrink to one, so their distance is the number of lines that
    // go.
    replaceLines(from.line, to.line - from.line + 1, {joined});
    tags_.removed(from.line, to.line - from.line);
    return from;
}

std::shared_ptr<const ReplyStore> ReplyStore::snapshot(TextPos from, TextPos to) const
{
    if (to < from)
        std::swap(from, to);
    from.line = std::min(from.line, lineCount_ - 1);
    to.line = std::min(to.line, lineCount_ - 1);
    auto copy = std::make_shared<ReplyStore>();
    copy->encoding_ = encoding_;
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
            // The end is cut before the start, so both hold when the selection lies in one line:
            // from 3 to 7 in ten bytes, the length becomes 7, then four bytes from 3.
            if (line == to.line)
                length = std::min(length, to.column);
            if (line == from.line) {
                const std::size_t skip = std::min(from.column, length);
                start += skip;
                length -= skip;
            }
            // Counted as fresh, so the copy's written bytes equal its live ones and it reports
            // nothing stale.
            copy->addLine({length == 0 ? kNoBlock : block, start, length, run.kind, true});
        }
    }
    copy->lastRun_ = 0;
    return copy;
}

std::string ReplyStore::bytes(TextPos from, TextPos to, std::string_view lineBreak) const
{
    if (to < from)
        std::swap(from, to);
    std::string out;
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
        std::string_view line = lineBytes(i);
        // `begin` is limited by `end`, so substr never starts past the line.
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
    // The buffer is sized by the same walk that writeText repeats, so a change to the ranges or
    // breaks in one must be made in the other.
    std::u16string out(textUnits(from, to, lineBreak.size()), u'\0');
    writeText(from, to, lineBreak, out.data());
    return out;
}

std::size_t ReplyStore::textUnits(TextPos from, TextPos to, std::size_t lineBreakUnits) const
{
    if (to < from)
        std::swap(from, to);
    std::size_t units = 0;
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
        const std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        units += textencoding::unitsOf(line.substr(begin, end - begin), encoding_);
        if (i != to.line)
            units += lineBreakUnits;
    }
    return units;
}

// `out` needs room for what textUnits returns for the same positions, break length and encoding.
// No terminating zero is written.
void ReplyStore::writeText(TextPos from, TextPos to, std::u16string_view lineBreak, char16_t* out) const
{
    if (to < from)
        std::swap(from, to);
    for (std::size_t i = from.line; i <= to.line && i < lineCount_; ++i) {
        const std::string_view line = lineBytes(i);
        const std::size_t end = i == to.line ? std::min(to.column, line.size()) : line.size();
        const std::size_t begin = i == from.line ? std::min(from.column, end) : 0;
        out = textencoding::writeShown(line.substr(begin, end - begin), encoding_, out);
        if (i != to.line)
            out = std::copy(lineBreak.begin(), lineBreak.end(), out);
    }
}
