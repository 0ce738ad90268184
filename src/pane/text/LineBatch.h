// Lines collected between two repaints, written once into the blocks the store then keeps:
// appending a batch to a store shares its blocks, copying no byte. A long-lived batch (the
// window's) keeps filling its block; once no store holds on to it, clear() starts it over.
#pragma once

#include "net/LineRun.h"
#include "pane/text/ByteBlock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class LineBatch {
public:
    void add(std::string_view line);
    // Lines [first, first + count) of `run`, each copied once; returns their bytes.
    std::size_t add(const mail::LineRun& run, std::size_t first, std::size_t count);
    // A line that is bytes [begin, begin + size) of `block`, kept where it is.
    void adopt(std::shared_ptr<ByteBlock> block, std::size_t begin, std::size_t size);
    void clear();
    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    std::string_view line(std::size_t i) const;

    // Lines whose bytes follow each other in one block.
    struct Segment {
        std::shared_ptr<ByteBlock> block;
        std::size_t begin;
        std::size_t firstLine;
    };
    const std::vector<Segment>& segments() const { return segments_; }
    // Where line `i` of segment `segment` begins and ends in its block.
    std::size_t lineBegin(std::size_t segment, std::size_t i) const;
    std::size_t lineEnd(std::size_t segment, std::size_t i) const { return segments_[segment].begin + ends_[i]; }
    // The ends of segment `segment`'s lines, counted from its begin.
    const std::uint32_t* segmentEnds(std::size_t segment) const { return ends_.data() + segments_[segment].firstLine; }
    // The line after the last one of segment `segment`.
    std::size_t segmentEnd(std::size_t segment) const
    {
        return segment + 1 < segments_.size() ? segments_[segment + 1].firstLine : size();
    }

private:
    // Room for `bytes` more in the current block, a new block when it has not.
    void makeRoom(std::size_t bytes);
    std::size_t segmentOf(std::size_t i) const;

    std::vector<Segment> segments_;
    std::vector<std::uint32_t> ends_;  // each line's end, counted from its segment's begin
    std::shared_ptr<ByteBlock> current_;
    std::size_t nextCapacity_ = 256;
};
