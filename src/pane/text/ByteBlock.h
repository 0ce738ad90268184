// Memory for the reply pane's bytes, taken straight from the system rather than from the
// heap: fresh pages come zeroed by the kernel once, are touched once when the bytes are
// written, and go back to the system whole when the pane lets go of them. Every call to
// the system's memory interface lives in ByteBlock.cpp.
#pragma once

#include "net/ReceiveBuffer.h"

#include <cstddef>
#include <memory>

namespace bytememory {

// The size of the chunks that received lines are packed into: few enough mappings for a
// reply of a gigabyte, and little memory left unused at a reply's end.
inline constexpr std::size_t kChunkSize = std::size_t{2} << 20;

// At least `bytes` of zeroed, writable memory; throws std::bad_alloc. `granted` receives
// the size actually mapped (a whole number of pages), which release() needs back.
void* allocate(std::size_t bytes, std::size_t& granted);
void release(void* memory, std::size_t granted) noexcept;

}  // namespace bytememory

// A block of bytes that lines are written into, shared by whoever shows them: a batch being
// filled, the store, snapshots taken for the clipboard. Bytes below `used` never change
// while the block is shared, so a holder never sees its text move under it.
class ByteBlock {
public:
    // Small blocks come from the heap (a one-line batch must not cost a page of its own);
    // from a quarter chunk on they come from the system.
    static std::shared_ptr<ByteBlock> make(std::size_t capacity);
    // A block over memory the line connection received a line into: its bytes are the
    // block's, full up to its size.
    static std::shared_ptr<ByteBlock> adopt(mail::ReceiveBuffer memory);
    ~ByteBlock();
    ByteBlock(const ByteBlock&) = delete;
    ByteBlock& operator=(const ByteBlock&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t used = 0;

private:
    ByteBlock() = default;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t mapped_ = 0;       // 0: from the heap
    mail::ReceiveBuffer adopted_;  // the memory of an adopted block (data_ points into it)
};
