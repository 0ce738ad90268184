#include "pane/text/LineBatch.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

void LineBatch::makeRoom(std::size_t bytes)
{
    if (!current_ || current_->capacity() - current_->used < bytes) {
        // Blocks grow from a few hundred bytes to a chunk: a batch of one line costs little, a flood
        // fills whole chunks. A line longer than a chunk gets a block of its exact size.
        current_ = ByteBlock::make(std::max(nextCapacity_, bytes));
        nextCapacity_ = std::min(nextCapacity_ * 2, bytememory::kChunkSize);
    }
}

std::size_t LineBatch::add(const mail::LineRun& run, std::size_t first, std::size_t count)
{
    // A LIST or a UIDL is lines of a dozen bytes: each is copied as sixteen at once where the
    // received bytes and the block both have them, with no call per line, and its end is
    // written where the index already has room.
    constexpr std::size_t kShort = 16;
    const char* const source = run.bytes();
    const std::size_t readable = run.readable();
    const std::uint32_t* const lf = run.lfEntries();
    const std::size_t endsBefore = ends_.size();
    ends_.resize(endsBefore + count);
    std::uint32_t* out = ends_.data() + endsBefore;
    std::size_t total = 0;
    std::size_t begin = count > 0 ? run.lineBegin(first) : 0;
    for (std::size_t i = first, last = first + count; i < last;) {
        // As many lines as the block has room for go in one stretch, with no check per line
        // but the room.
        makeRoom((lf[i] >> 1) - (lf[i] & 1) - begin);
        const bool follows = !segments_.empty() && segments_.back().block == current_
            && segments_.back().begin + *(out - 1) == current_->used;
        if (!follows)
            segments_.push_back({current_, current_->used, static_cast<std::size_t>(out - ends_.data())});
        char* const data = current_->data();
        const std::size_t capacity = current_->capacity();
        const std::size_t segmentBegin = segments_.back().begin;
        std::size_t used = current_->used;
        for (; i < last; ++i) {
            const std::size_t end = lf[i] >> 1;
            const std::size_t size = end - (lf[i] & 1) - begin;
            if (capacity - used < size)
                break;
            if (size <= kShort && capacity - used >= kShort && readable - begin >= kShort)
                std::memcpy(data + used, source + begin, kShort);  // what follows the line is written over
            else if (size > 0)
                std::memcpy(data + used, source + begin, size);
            used += size;
            total += size;
            *out++ = static_cast<std::uint32_t>(used - segmentBegin);
            begin = end + 1;
        }
        current_->used = used;
    }
    return total;
}

void LineBatch::add(std::string_view line)
{
    if (line.size() > UINT32_MAX)
        throw std::length_error("line too long");
    makeRoom(line.size());
    const bool follows = !segments_.empty() && segments_.back().block == current_
        && segments_.back().begin + ends_.back() == current_->used;
    if (!follows)
        segments_.push_back({current_, current_->used, ends_.size()});
    if (!line.empty())
        std::memcpy(current_->data() + current_->used, line.data(), line.size());
    current_->used += line.size();
    ends_.push_back(static_cast<std::uint32_t>(current_->used - segments_.back().begin));
}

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

std::size_t LineBatch::lineBegin(std::size_t segment, std::size_t i) const
{
    return segments_[segment].begin + (i == segments_[segment].firstLine ? 0 : ends_[i - 1]);
}

std::string_view LineBatch::line(std::size_t i) const
{
    const std::size_t s = segmentOf(i);
    const std::size_t begin = lineBegin(s, i);
    return {segments_[s].block->data() + begin, lineEnd(s, i) - begin};
}
