// The line connection's input memory. A line may be a whole message of hundreds of
// megabytes without a single LF, so this memory never holds it twice: on Linux a large
// buffer grows by remapping its pages (no byte is copied, no page is zeroed twice), and a
// long line leaves the connection in the very memory it was received into, for the reply
// pane to keep as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mail {

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer();
    ReceiveBuffer(ReceiveBuffer&& other) noexcept;
    ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept;
    ReceiveBuffer(const ReceiveBuffer&) = delete;
    ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    std::string_view view() const { return {data_, size_}; }

    // Room for at least `more` bytes past size(), uninitialised; returns where they go.
    // The bytes kept may move. Throws std::bad_alloc.
    char* reserveMore(std::size_t more);
    // Counts `n` bytes written into the room reserveMore() gave.
    void commit(std::size_t n) { size_ += n; }
    void append(std::string_view bytes);
    // Drops everything past the first `n` bytes.
    void truncate(std::size_t n)
    {
        if (n < size_)
            size_ = n;
    }
    // Drops the first `n` bytes, moving the rest to the front.
    void eraseFront(std::size_t n);
    void clear() { size_ = 0; }
    // Gives back the room past size() (to a page, for memory from the system).
    void shrinkToFit();

private:
    void reallocate(std::size_t capacity);
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;  // from the system's pages, not the heap
};

// One line as a read gives it: a short one as a string of its own, a long one (see
// TIdTCPClient::kLongLine) in the memory it was received into, bytes [begin, begin + size)
// of it.
class ReceivedLine {
public:
    ReceivedLine() = default;
    explicit ReceivedLine(std::string text) : text_(std::move(text)) {}
    ReceivedLine(ReceiveBuffer memory, std::size_t begin, std::size_t size)
        : memory_(std::move(memory)), begin_(begin), size_(size), long_(true)
    {
    }

    bool isLong() const { return long_; }
    std::string_view view() const
    {
        return long_ ? std::string_view(memory_.data() + begin_, size_) : std::string_view(text_);
    }
    char* mutableData() { return long_ ? memory_.data() + begin_ : text_.data(); }
    // The line as a string of its own (a long line's is copied).
    std::string takeText() { return long_ ? std::string(view()) : std::move(text_); }
    // A long line's memory and where in it the line begins.
    ReceiveBuffer takeMemory() { return std::move(memory_); }
    std::size_t begin() const { return begin_; }

private:
    std::string text_;
    ReceiveBuffer memory_;
    std::size_t begin_ = 0;
    std::size_t size_ = 0;
    bool long_ = false;
};

}  // namespace mail
