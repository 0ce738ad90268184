#include "net/ReceiveBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace mail {

namespace {

// From here on a buffer lives in pages of its own, which the system can move and grow
// without copying them. Below, the heap is cheaper.
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

#ifdef __linux__
std::size_t pageSize()
{
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

std::size_t roundToPages(std::size_t bytes)
{
    const std::size_t page = pageSize();
    if (bytes > SIZE_MAX - page)
        throw std::bad_alloc();
    return (bytes + page - 1) / page * page;
}

#endif

}  // namespace

ReceiveBuffer::~ReceiveBuffer()
{
    release();
}

void ReceiveBuffer::release() noexcept
{
    if (data_ == nullptr)
        return;
#ifdef __linux__
    if (mapped_) {
        ::munmap(data_, capacity_);
        data_ = nullptr;
        capacity_ = 0;
        mapped_ = false;
        return;
    }
#endif
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
}

// A mapped buffer stays mapped whatever it grows to, also after a trim left it a page or
// two: the heap must never see memory from the system's pages (realloc() of one is fatal).
void ReceiveBuffer::reallocate(std::size_t capacity)
{
#ifdef __linux__
    if (mapped_ || capacity >= kMappedFrom) {
        capacity = roundToPages(capacity);
        void* p = nullptr;
        if (mapped_) {
            p = ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
        } else {
            p = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            if (size_ > 0)
                std::memcpy(p, data_, size_);
            std::free(data_);
        }
        data_ = static_cast<char*>(p);
        capacity_ = capacity;
        mapped_ = true;
        return;
    }
#endif
    void* p = std::realloc(data_, capacity == 0 ? 1 : capacity);
    if (p == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
}

char* ReceiveBuffer::reserveMore(std::size_t more)
{
    if (more > SIZE_MAX - size_)
        throw std::bad_alloc();
    const std::size_t needed = size_ + more;
    if (needed > capacity_)
        reallocate(std::max(needed, capacity_ > SIZE_MAX / 2 ? needed : capacity_ * 2));
    return data_ + size_;
}

void ReceiveBuffer::append(std::string_view bytes)
{
    if (bytes.empty())
        return;
    std::memcpy(reserveMore(bytes.size()), bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ReceiveBuffer::eraseFront(std::size_t n)
{
    n = std::min(n, size_);
    if (n == 0)
        return;
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
}

void ReceiveBuffer::shrinkToFit()
{
    if (data_ == nullptr || size_ == capacity_)
        return;
    if (size_ == 0) {
        release();
        return;
    }
#ifdef __linux__
    if (mapped_) {
        trimInPlace();
        return;
    }
#endif
    reallocate(size_);
}

void ReceiveBuffer::trimInPlace()
{
#ifdef __linux__
    if (!mapped_)
        return;
    const std::size_t keep = roundToPages(std::max<std::size_t>(size_, 1));
    if (keep < capacity_) {
        ::munmap(data_ + keep, capacity_ - keep);
        capacity_ = keep;
    }
#endif
}

}  // namespace mail
