// Finds the LFs of a stretch of received bytes one after the other, sixteen bytes compared
// at once: a reply of short lines (a LIST, a UIDL) would otherwise pay a search call for
// every line of a dozen bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define POP3CLIENT_LINEENDS_SSE2 1
#endif

namespace mail {

class LineEnds {
public:
    // The bytes [from, end) of `data` are searched.
    LineEnds(const char* data, std::size_t from, std::size_t end) : data_(data), block_(from), end_(end)
    {
        load();
    }

    // The next LF's place in `data`, or `end` when there is none left.
    std::size_t next()
    {
        for (int empty = 0;; ++empty) {
            if (mask_ != 0) {
                const std::size_t at = block_ + static_cast<std::size_t>(lowestBit(mask_));
                mask_ &= mask_ - 1;
                return at;
            }
            block_ += kBlock;
            if (block_ >= end_)
                return end_;
            if (empty >= kEmptyBlocks) {
                // A long line: the library's search is faster over a long stretch.
                const void* lf = std::memchr(data_ + block_, '\n', end_ - block_);
                if (lf == nullptr) {
                    block_ = end_;
                    return end_;
                }
                block_ = static_cast<std::size_t>(static_cast<const char*>(lf) - data_);
            }
            load();
        }
    }

private:
    static constexpr std::size_t kBlock = 16;
    static constexpr int kEmptyBlocks = 8;

    static int lowestBit(std::uint32_t mask)
    {
#if defined(__GNUC__) || defined(__clang__)
        return __builtin_ctz(mask);
#else
        int bit = 0;
        while ((mask & 1u) == 0) {
            mask >>= 1;
            ++bit;
        }
        return bit;
#endif
    }

    // The LFs of the block at block_ as bits, none past end_.
    void load()
    {
        if (block_ >= end_) {
            mask_ = 0;
            return;
        }
        const std::size_t left = end_ - block_;
#ifdef POP3CLIENT_LINEENDS_SSE2
        if (left >= kBlock) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data_ + block_));
            mask_ = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n'))));
            return;
        }
#endif
        mask_ = 0;
        for (std::size_t i = 0, n = left < kBlock ? left : kBlock; i < n; ++i)
            if (data_[block_ + i] == '\n')
                mask_ |= 1u << i;
    }

    const char* data_;
    std::size_t block_;  // the block searched now
    std::size_t end_;
    std::uint32_t mask_ = 0;
};

}  // namespace mail
