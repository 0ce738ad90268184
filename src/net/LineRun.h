// Whole lines that waited in the line connection's input memory, taken in one go: one read
// for every receive's worth of lines instead of one per line. The lines stay where they
// were received, valid until the next read on that connection (nested ones included).
#pragma once

#include "net/ReceiveBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace mail {

class LineRun {
public:
    // Lines in the run. A run that holds one line as readReceivedLine gives it (a long one,
    // or the empty text after a close cut a line off) has none of its own: see single().
    std::size_t size() const { return lf_.size(); }
    bool isSingle() const { return single_; }
    ReceivedLine& single() { return line_; }

    // Line `i` as received, its CR LF left out.
    std::string_view line(std::size_t i) const
    {
        const std::size_t begin = lineBegin(i);
        return {data_ + begin, keptEnd(i) - begin};
    }
    // The same bytes, for a filter that changes them where they are.
    char* mutableLine(std::size_t i) { return data_ + lineBegin(i); }
    // The bytes lines [first, first + count) took on the wire, CR LF included.
    std::size_t wireBytes(std::size_t first, std::size_t count) const
    {
        return count == 0 ? 0 : std::size_t{lf_[first + count - 1] >> 1} + 1 - lineBegin(first);
    }
    // Where in the stream line `i` ended (its LF counted), as TIdTCPClient::receivedBytes counts.
    std::uint64_t endsAt(std::size_t i) const { return start_ + (lf_[i] >> 1) + 1; }
    // The first of lines [from, to) that reads `text`, or `to`.
    std::size_t find(std::size_t from, std::size_t to, std::string_view text) const
    {
        std::size_t begin = from < to ? lineBegin(from) : 0;
        for (std::size_t i = from; i < to; ++i) {
            if (keptEnd(i) - begin == text.size() && std::string_view(data_ + begin, text.size()) == text)
                return i;
            begin = std::size_t{lf_[i] >> 1} + 1;
        }
        return to;
    }

    // For a copy that walks the lines in order: the received bytes, how many of them may be
    // read (the run's lines and what came after them), and the LF entries (see lf_).
    const char* bytes() const { return data_; }
    std::size_t readable() const { return readable_; }
    const std::uint32_t* lfEntries() const { return lf_.data(); }
    std::size_t lineBegin(std::size_t i) const { return i == 0 ? 0 : std::size_t{lf_[i - 1] >> 1} + 1; }
    // Where line `i` ends, its CR LF left out.
    std::size_t keptEnd(std::size_t i) const { return std::size_t{lf_[i] >> 1} - (lf_[i] & 1); }

private:
    friend class TIdTCPClient;

    char* data_ = nullptr;
    std::uint64_t start_ = 0;         // where in the stream data_ begins
    std::size_t readable_ = 0;        // bytes received from data_ on
    // Each line's LF, counted from data_, times two, plus one when a CR came before it:
    // found once, as a filter may turn a byte of the line into a CR.
    std::vector<std::uint32_t> lf_;
    ReceivedLine line_;
    bool single_ = false;
};

}  // namespace mail
