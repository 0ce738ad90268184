// The line connection's input memory. A line may be a whole message of hundreds of
// megabytes without a single LF, so this memory never holds it twice: on Linux a large
// buffer grows by remapping its pages (no byte is copied, no page is zeroed twice), and a
// long line leaves the connection in the very memory it was received into, for the reply
// pane to keep as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace mail {

class ReceiveBuffer {
public:
    ReceiveBuffer() = default;
    ~ReceiveBuffer();
    ReceiveBuffer(ReceiveBuffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)), mapped_(std::exchange(other.mapped_, false))
    {
    }
    ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept
    {
        if (this != &other) {
            release();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
            capacity_ = std::exchange(other.capacity_, 0);
            mapped_ = std::exchange(other.mapped_, false);
        }
        return *this;
    }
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
    // Gives back the room past size() (to a page, for memory from the system), all of it
    // when nothing is kept. Heap memory may move.
    void shrinkToFit();
    // Gives back the whole pages past size() of memory from the system (one page stays),
    // moving nothing: pointers into what is kept stay valid. Heap memory stays as it is.
    void trimInPlace();

private:
    void reallocate(std::size_t capacity);
    void release() noexcept;

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;  // from the system's pages, not the heap
};

// One line as a read gives it: a short one as a view of the connection's input memory,
// valid until the next read on that connection (the caller shows or copies it first); a
// long one (see TIdTCPClient::kLongLine) in the memory it was received into, bytes
// [begin, begin + size) of it; a line made elsewhere as a string of its own.
class ReceivedLine {
public:
    ReceivedLine() = default;
    explicit ReceivedLine(std::string text) : text_(std::move(text)) {}
    ReceivedLine(ReceiveBuffer memory, std::size_t begin, std::size_t size)
        : memory_(std::move(memory)), begin_(begin), size_(size), form_(Form::Long)
    {
    }
    // A view of `size` bytes at `data`, which the caller keeps valid while the line is used.
    void borrow(char* data, std::size_t size)
    {
        borrowed_ = data;
        size_ = size;
        form_ = Form::Borrowed;
    }

    bool isLong() const { return form_ == Form::Long; }
    std::string_view view() const
    {
        switch (form_) {
        case Form::Borrowed: return {borrowed_, size_};
        case Form::Long: return {memory_.data() + begin_, size_};
        case Form::Owned: break;
        }
        return text_;
    }
    char* mutableData()
    {
        switch (form_) {
        case Form::Borrowed: return borrowed_;
        case Form::Long: return memory_.data() + begin_;
        case Form::Owned: break;
        }
        return text_.data();
    }
    // The line as a string of its own (a long or borrowed line's is copied).
    std::string takeText() { return form_ == Form::Owned ? std::move(text_) : std::string(view()); }
    // A long line's memory and where in it the line begins.
    ReceiveBuffer takeMemory() { return std::move(memory_); }
    std::size_t begin() const { return begin_; }

private:
    enum class Form : unsigned char { Owned, Borrowed, Long };
    std::string text_;
    ReceiveBuffer memory_;
    char* borrowed_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t size_ = 0;
    Form form_ = Form::Owned;
};

}  // namespace mail
