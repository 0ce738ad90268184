// The line connection's reading half: lines taken from the input memory one at a time or
// as a run, the waits between receives (cut into slices so the window keeps working), and
// the look at an idle connection.
#include "net/TIdTCPClient.h"
#include "net/TakenBytes.h"

#include "net/Errors.h"
#include "net/LineEnds.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace mail {

bool TIdTCPClient::takeLine(ReceivedLine& line)
{
    const char* begin = buffer_.data() + head_;
    const std::size_t available = buffer_.size() - head_;
    // Only the bytes that came since the last search are searched: a line of many
    // receives costs its length, not its length times the number of receives.
    const void* lf = available > scanned_ ? std::memchr(begin + scanned_, '\n', available - scanned_) : nullptr;
    const std::size_t length = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - begin) : available;
    if (length > MaxLineLength) {
        // Held on to, these bytes would stand before every later reply; the connection
        // cannot go on in step with the server.
        closeSocket();
        resetInput();
        throw EIdReadLnMaxLineLengthExceeded();
    }
    if (lf == nullptr) {
        scanned_ = available;
        return false;
    }
    std::size_t kept = length;
    if (kept > 0 && begin[kept - 1] == '\r')
        --kept;
    scanned_ = 0;
    if (kept >= kLongLine) {
        // A long line takes the memory it was read into instead of a copy of it, and the
        // input starts anew with what followed the line.
        ReceiveBuffer rest;
        rest.append(std::string_view(begin + length + 1, available - length - 1));
        const std::size_t at = head_;
        buffer_.truncate(at + kept);
        buffer_.shrinkToFit();
        line = ReceivedLine(std::move(buffer_), at, kept);
        buffer_ = std::move(rest);
        head_ = 0;
        return true;
    }
    // Left where it was received: the used-up bytes go only at the next receive, so the
    // line stays valid until then.
    line.borrow(buffer_.data() + head_, kept);
    head_ += length + 1;
    return true;
}

long TIdTCPClient::receiveIntoBuffer()
{
    // Straight into the input buffer: nothing of the size of a receive sits on the stack,
    // and reads nested through processMessages() add only a small frame each. No pointer
    // into buffer_ outlives this function (but the last line read, whose bytes stay until
    // here), since nested reads may move it.
    taken::dropTaken(buffer_, head_);
    char* room = buffer_.reserveMore(kRecvBufferSize);
    const long n = transport_->receive(room, kRecvBufferSize);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    drained_ = n == -wsa::kWouldBlock || (n > 0 && got < kRecvBufferSize);
    buffer_.commit(got);
    received_ += got;
    return n;
}

std::string TIdTCPClient::readLine(int waitMs)
{
    return readReceivedLine(waitMs).takeText();
}

ReceivedLine TIdTCPClient::readReceivedLine(int waitMs)
{
    ReceivedLine line;
    if (!readWith(waitMs, false, [&] { return takeLine(line); }))
        return ReceivedLine();
    return line;
}

void TIdTCPClient::readReceivedLines(LineRun& run, std::string_view lastLine, int waitMs)
{
    if (!readWith(waitMs, true, [&] { return takeLines(run, lastLine); })) {
        run.lf_.clear();
        run.line_ = ReceivedLine();
        run.single_ = true;
    }
}

bool TIdTCPClient::takeLines(LineRun& run, std::string_view lastLine)
{
    run.lf_.clear();
    run.single_ = false;
    char* const begin = buffer_.data() + head_;
    const std::size_t available = buffer_.size() - head_;
    // A run counts its places in 31 bits; what does not fit waits for the next read.
    const std::size_t span = std::min<std::size_t>(available, INT32_MAX);
    std::size_t at = 0;     // where the next line begins
    std::size_t clean = 0;  // bytes from `at` on known to hold no LF
    LineEnds ends(begin, std::min(scanned_, span), span);
    for (;;) {
        const std::size_t end = ends.next();
        if (end == span) {
            clean = std::max(scanned_, span) - at;
            break;
        }
        const std::size_t length = end - at;
        const bool cr = length > 0 && begin[end - 1] == '\r';
        const std::size_t kept = length - (cr ? 1 : 0);
        // Too long a line, or one that leaves in its own memory, is takeLine's.
        if (length > MaxLineLength || kept >= kLongLine) {
            clean = length;
            break;
        }
        run.lf_.push_back(static_cast<std::uint32_t>(end * 2 + (cr ? 1 : 0)));
        at = end + 1;
        if (kept == lastLine.size() && std::string_view(begin + end - length, kept) == lastLine)
            break;
    }
    if (run.lf_.empty()) {
        // takeLine searches only past what was searched here.
        scanned_ = clean;
        if (!takeLine(run.line_))
            return false;
        run.single_ = true;
        return true;
    }
    run.data_ = begin;
    run.readable_ = available;
    run.start_ = received_ - available;
    // Left where they were received: the used-up bytes go only at the next receive.
    head_ += at;
    scanned_ = clean;
    return true;
}

bool TIdTCPClient::waitReadable(int ms, int lowWater)
{
    if (lowWater != lowWater_) {
        transport_->setReceiveLowWater(lowWater);
        lowWater_ = lowWater;
    }
    return transport_->waitReadable(ms);
}

template <class Take> bool TIdTCPClient::readWith(int waitMs, bool bulk, Take take)
{
    // Both the default wait (no limit) and a given one end in waiting again, so a read
    // returns only with a line, a failure, or the one empty text after a close.
    const int slice = waitMs > 0 ? std::min(waitMs, kReadSliceMs) : kReadSliceMs;
    const std::uint64_t serial = serial_;
    bool afterWait = false;  // the next receive comes after a wait that found something

    for (;;) {
        // A connection opened by a nested handler is not the one this read waits on;
        // its lines belong to whoever opened it.
        if (serial_ != serial)
            throw EIdNotConnected();
        if (take())
            return true;
        if (!hasHandler_)
            throw EIdNotConnected();
        if (!transport_)
            throw EIdConnClosedGracefully();

        if (drained_) {
            // The window's events come at least once a slice: a wait is cut at the slice's
            // end, and one that would start with the slice over gets the events first.
            const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                                      - lastEvents_)
                                   .count();
            if (since >= slice) {
                processMessages();
                continue;
            }
            if (!waitReadable(static_cast<int>(slice - since), bulk ? kBulkLowWater : 1)) {
                processMessages();
                // Less than the low water may be there: the next receive takes it.
                if (bulk)
                    drained_ = false;
                continue;
            }
            drained_ = false;
            afterWait = true;
        }
        // Received first, waited for only when the last receive took all there was: in
        // a flood the data nearly always waits already, and a wait before each receive
        // would double the system calls.
        const long n = receiveIntoBuffer();
        if (n > 0) {
            // Data that came after a wait gets the window's events at once; data that was
            // already there only once a slice has passed: in a flood the pane takes lines
            // in batches, and the window stays live.
            if (std::exchange(afterWait, false)
                || std::chrono::steady_clock::now() - lastEvents_ >= std::chrono::milliseconds(kReadSliceMs))
                processMessages();
            continue;
        }
        if (n == -wsa::kWouldBlock)
            continue;
        if (n == 0 || n == -wsa::kConnAborted || n == -wsa::kShutdown) {
            closeSocket();
            if (head_ == buffer_.size()) {
                if (n == 0)
                    throw EIdConnClosedGracefully();
                throw EIdSocketError(static_cast<int>(-n));
            }
            // A line cut off by the close: the caller gets the empty text once, and the
            // fragment is gone, so the next read reports the close.
            resetInput();
            return false;
        }
        // Any other failure (a reset) leaves the socket as it is.
        throw EIdSocketError(static_cast<int>(-n));
    }
}

bool TIdTCPClient::waitForInput(int limitMs)
{
    const std::uint64_t serial = serial_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        // A close, or a connection that a nested handler replaced, is for the read to report.
        if (serial_ != serial || !transport_ || bufferedBytes() > 0)
            return true;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        if (waitReadable(static_cast<int>(std::min<long long>(left, kWaitSliceMs)), 1))
            return true;
        processMessages();
    }
}

TIdTCPClient::IdleState TIdTCPClient::checkIdle(std::size_t keepAtMost)
{
    while (transport_ && !connecting_ && bufferedBytes() < keepAtMost && waitReadable(0, 1)) {
        const long n = receiveIntoBuffer();
        if (n > 0)
            continue;
        if (n == -wsa::kWouldBlock)
            break;
        if (n == 0 || n == -wsa::kConnAborted || n == -wsa::kShutdown) {
            closeSocket();
            return IdleState::Closed;
        }
        return IdleState::Reset;
    }
    return IdleState::Open;
}

}  // namespace mail
