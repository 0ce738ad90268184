#include "pane/text/ByteBlock.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace bytememory {

namespace {

std::size_t roundUp(std::size_t bytes, std::size_t unit)
{
    if (bytes > SIZE_MAX - unit)
        throw std::bad_alloc();
    return (bytes + unit - 1) / unit * unit;
}

}  // namespace

#ifdef _WIN32

void* allocate(std::size_t bytes, std::size_t& granted)
{
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    granted = roundUp(bytes == 0 ? 1 : bytes, info.dwPageSize);
    // Reserved and committed at once; Windows hands out committed pages zeroed on first touch.
    void* p = ::VirtualAlloc(nullptr, granted, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void release(void* memory, std::size_t /*granted*/) noexcept
{
    if (memory != nullptr)
        ::VirtualFree(memory, 0, MEM_RELEASE);
}

#else

void* allocate(std::size_t bytes, std::size_t& granted)
{
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    granted = roundUp(bytes == 0 ? 1 : bytes, page);
    // The system's usual pages, faulted in as the bytes are written. No huge-page hint:
    // where memory is fragmented (a busy machine) the kernel compacts memory to find a huge
    // page at the fault, which costs more than the small pages' faults it saves.
    void* p = ::mmap(nullptr, granted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void release(void* memory, std::size_t granted) noexcept
{
    if (memory != nullptr)
        ::munmap(memory, granted);
}

#endif

}  // namespace bytememory

namespace {

constexpr std::size_t kFromSystem = bytememory::kChunkSize / 4;

}  // namespace

std::shared_ptr<ByteBlock> ByteBlock::make(std::size_t capacity)
{
    std::shared_ptr<ByteBlock> block(new ByteBlock);
    if (capacity >= kFromSystem) {
        block->data_ = static_cast<char*>(bytememory::allocate(capacity, block->mapped_));
        block->capacity_ = block->mapped_;
    } else {
        block->data_ = static_cast<char*>(std::malloc(capacity == 0 ? 1 : capacity));
        if (block->data_ == nullptr)
            throw std::bad_alloc();
        block->capacity_ = capacity;
    }
    return block;
}

std::shared_ptr<ByteBlock> ByteBlock::adopt(mail::ReceiveBuffer memory)
{
    std::shared_ptr<ByteBlock> block(new ByteBlock);
    block->adopted_ = std::move(memory);
    block->data_ = block->adopted_.data();
    block->capacity_ = block->adopted_.size();
    block->used = block->adopted_.size();
    return block;
}

ByteBlock::~ByteBlock()
{
    if (adopted_.data() != nullptr)
        return;  // adopted_ lets go of its own memory
    if (mapped_ != 0)
        bytememory::release(data_, mapped_);
    else
        std::free(data_);
}
