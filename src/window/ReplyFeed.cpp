#include "window/ReplyFeed.h"

#include "pane/view/ReplyPane.h"

ReplyFeed::ReplyFeed(ReplyPane& pane, std::uint64_t limit) : pane_(pane), limit_(limit) {}

bool ReplyFeed::fits(std::size_t bytes) const
{
    // The 2 is the line's CR LF: with a limit of 100, 60 held and 20 pending, 18 bytes still fit
    // and 19 do not.
    return pane_.store().heldTextSize() + pendingBytes_ + bytes + 2 <= limit_;
}

bool ReplyFeed::appendReceived(const std::string& line)
{
    if (!fits(line.size()))
        return false;
    pending_.add(line);
    pendingBytes_ += line.size() + 2;
    return true;
}

bool ReplyFeed::appendReceived(mail::ReceivedLine&& line)
{
    const std::string_view bytes = line.view();
    if (!fits(bytes.size()))
        return false;
    if (line.isLong()) {
        // The pane keeps the memory the line was received into: no copy of a line that
        // may be a whole message.
        const std::size_t begin = line.begin();
        const std::size_t size = bytes.size();
        // Offset and size are read before takeMemory() hands the buffer over; afterwards only the
        // length of the view is used.
        pending_.adopt(ByteBlock::adopt(line.takeMemory()), begin, size);
    } else {
        pending_.add(bytes);
    }
    pendingBytes_ += bytes.size() + 2;
    return true;
}

bool ReplyFeed::surelyFit(const mail::LineRun& run, std::size_t first, std::size_t count) const
{
    return pane_.store().heldTextSize() + pendingBytes_ + run.wireBytes(first, count) + count <= limit_;
}

std::size_t ReplyFeed::fitting(const mail::LineRun& run, std::size_t first, std::size_t count) const
{
    if (surelyFit(run, first, count))
        return count;
    std::uint64_t more = 0;
    for (std::size_t i = 0; i < count; ++i) {
        more += run.line(first + i).size() + 2;
        if (pane_.store().heldTextSize() + pendingBytes_ + more > limit_)
            return i;
    }
    return count;
}

std::size_t ReplyFeed::appendReceived(const mail::LineRun& run, std::size_t first, std::size_t count)
{
    const std::size_t taken = fitting(run, first, count);
    pendingBytes_ += pending_.add(run, first, taken) + 2 * std::uint64_t{taken};
    return taken;
}

bool ReplyFeed::appendProgramLine(const std::string& line)
{
    if (!fits(line.size()))
        return false;
    flush();
    pane_.appendLine(line, LineKind::Program);
    return true;
}

void ReplyFeed::commandSent(const std::string& shown)
{
    if (!pane_.showsSentLines())
        return;
    flush();
    pane_.appendSent(shown, pendingTag_);
}

void ReplyFeed::setTag(std::uint32_t tag)
{
    // One batch holds the lines of one exchange.
    if (tag != pendingTag_)
        flush();
    // Changed only after the flush, which labels the waiting lines with the old tag.
    pendingTag_ = tag;
}

void ReplyFeed::flush()
{
    if (pending_.empty())
        return;
    pane_.appendLines(pending_, LineKind::Received, pendingTag_);
    pending_.clear();
    pendingBytes_ = 0;
}

void ReplyFeed::clear()
{
    pending_.clear();
    pendingBytes_ = 0;
    pane_.clear();
}
