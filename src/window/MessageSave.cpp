/*
 * Finds a complete mail message among the lines of the reply pane and writes it to a file as it
 * was received. messageAt goes from any line of a RETR or TOP reply to the spans of its body,
 * proposedName makes a file name from the typed number, and writeMessage walks the spans, taking
 * each line through receivedLine. Spans are half-open line indexes into the store, so a Message
 * holds only while the store's lines keep their places.
 */
#include "window/MessageSave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace messagesave {

namespace {

// A line of ours between the lines of a reply: an echoed command, the program's own line.
bool isOwnRun(const ReplyStore& store, const TagRun& run)
{
    const LineKind kind = store.lineKind(run.first);
    return run.tag == 0 || kind == LineKind::Sent || kind == LineKind::Program;
}

// The last line of the text is the empty place after the final break.
std::size_t textLines(const ReplyStore& store)
{
    const std::size_t count = store.lineCount();
    return store.lineBytes(count - 1).empty() ? count - 1 : count;
}

// The first line at or after `from` that carries `tag`, looking past our own lines and the
// runs of at most a few other exchanges.
std::optional<std::size_t> findForward(const ReplyStore& store, ReplyTag tag, std::size_t from)
{
    const std::size_t count = textLines(store);
    // The cap of 64 runs bounds the search when the tag is no longer in the text or lies far
    // below.
    for (int runs = 0; from < count && runs < 64; ++runs) {
        const TagRun run = store.tagRun(from);
        if (run.tag == tag)
            return from;
        from = run.end;
    }
    return std::nullopt;
}

// Which received line of its tag line `line` is: counted back from the tag's last line, so
// that lines a Clear took away before it count too.
std::optional<std::uint64_t> ordinalOf(const ReplyStore& store, const mail::ExchangeRecord& record, std::size_t line)
{
    const ReplyTag tag = store.lineTag(line);
    std::uint64_t after = 0;
    bool seen = false;
    for (const Span& span : spansOf(store, tag, line)) {
        if (line >= span.first && line < span.end) {
            seen = true;
            after += span.end - line - 1;
        } else if (seen) {
            after += span.end - span.first;
        }
    }
    const std::uint64_t lines = record.linesOf(tag);
    // More lines shown than recorded means the two don't match, and the subtraction below would
    // wrap around.
    if (!seen || after >= lines)
        return std::nullopt;
    return lines - 1 - after;
}

}  // namespace

// The result views either the store or `buffer`, so it holds only until the buffer is reused or
// the store changes. At most `most` bytes come back.
std::string_view receivedLine(const ReplyStore& store, const mail::ExchangeRecord& record, std::size_t line,
                              std::string& buffer, std::size_t most)
{
    const std::string_view shown = store.lineBytes(line);
    // The cheap way out: without high-bit bytes on record the walk over the spans is spared. Our
    // own lines and the empty last place also go out as shown.
    if (record.highBitBytes() == 0 || store.lineKind(line) != LineKind::Received || line >= textLines(store))
        return shown.substr(0, most);
    const std::optional<std::uint64_t> ordinal = ordinalOf(store, record, line);
    if (ordinal && record.asReceived(store.lineTag(line), *ordinal, shown, buffer, most))
        return buffer;
    return shown.substr(0, most);
}

// Collects every run of `tag` around `at`, in ascending order, stepping over our own lines between
// them. A received line of another exchange ends the walk in either direction.
std::vector<Span> spansOf(const ReplyStore& store, ReplyTag tag, std::size_t at)
{
    const std::size_t count = textLines(store);
    const TagRun here = store.tagRun(at);
    std::vector<Span> spans{{here.first, std::min(here.end, count)}};
    for (std::size_t k = here.first; k > 0;) {
        const TagRun before = store.tagRun(k - 1);
        if (before.tag == tag)
            spans.push_back({before.first, before.end});
        else if (!isOwnRun(store, before))
            break;
        k = before.first;
    }
    // The backward walk gathered its runs nearest first; they must be turned round before later
    // ones are appended.
    std::reverse(spans.begin(), spans.end());
    for (std::size_t k = here.end; k < count;) {
        const TagRun after = store.tagRun(k);
        if (after.tag == tag)
            spans.push_back({after.first, std::min(after.end, count)});
        else if (!isOwnRun(store, after))
            break;
        k = after.end;
    }
    return spans;
}

std::optional<Message> messageAt(const ReplyStore& store, const mail::ExchangeRecord& record, std::size_t at)
{
    if (at >= textLines(store))
        return std::nullopt;
    const ReplyTag tag = store.lineTag(at);
    const mail::Exchange* exchange = record.exchange(tag);
    if (exchange == nullptr || (exchange->verb != "RETR" && exchange->verb != "TOP"))
        return std::nullopt;
    const ReplyTag status = record.tagOf(tag, mail::LineRole::Status);
    const ReplyTag body = record.tagOf(tag, mail::LineRole::Body);
    if (status == 0 || body == 0)
        return std::nullopt;
    // From a line outside the body, such as the status line, the body is looked for below it.
    const std::optional<std::size_t> inBody =
        tag == body ? std::optional<std::size_t>(at) : findForward(store, body, at);
    if (!inBody)
        return std::nullopt;
    std::vector<Span> spans = spansOf(store, body, *inBody);
    // Whole: right after its status line, and up to its final ".".
    std::size_t before = spans.front().first;
    while (before > 0 && isOwnRun(store, store.tagRun(before - 1)))
        before = store.tagRun(before - 1).first;
    // Reaching the top of the text, or a line other than the status, means the start of the body
    // is gone, for instance after a Clear.
    if (before == 0 || store.lineTag(before - 1) != status)
        return std::nullopt;
    Span& last = spans.back();
    if (last.end <= last.first || store.lineBytes(last.end - 1) != ".")
        return std::nullopt;
    // The final "." ends the reply and is no part of the message. If it stood alone in its span,
    // the span goes too; an empty message leaves no spans at all.
    --last.end;
    if (last.end == last.first)
        spans.pop_back();

    Message message;
    // The number typed after the command word.
    const std::string& shown = exchange->shown;
    const std::size_t verb = shown.find_first_not_of(" \t");
    const std::size_t gap = verb == std::string::npos ? verb : shown.find_first_of(" \t", verb);
    // For "TOP 2 5", verb is 0, gap is 3 and begin is 4, so the number is "2". With nothing after
    // the command word begin is npos and the number stays empty.
    const std::size_t begin = gap == std::string::npos ? gap : shown.find_first_not_of(" \t", gap);
    if (begin != std::string::npos)
        message.number = shown.substr(begin, shown.find_first_of(" \t", begin) - begin);
    message.lines = std::move(spans);
    return message;
}

QString proposedName(const Message& message)
{
    // The typed text goes into a file name, so only 1 to 10 plain digits are accepted; anything
    // else gives the name without a number.
    const bool number = !message.number.empty() && message.number.size() <= 10
        && std::all_of(message.number.begin(), message.number.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? QStringLiteral("message-%1.eml").arg(QString::fromLatin1(message.number))
                  : QStringLiteral("message.eml");
}

bool writeMessage(const ReplyStore& store, const mail::ExchangeRecord& record, const Message& message,
                  const std::string& path, std::string& error)
{
    struct Close {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    // Binary mode, so that the CR LF written after each line reaches the file unchanged.
    std::unique_ptr<std::FILE, Close> file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::string buffer;
    for (const Span& span : message.lines) {
        for (std::size_t i = span.first; i < span.end; ++i) {
            std::string_view line = receivedLine(store, record, i, buffer);
            // RFC 1939, section 3: the server put a "." before every line that began with one.
            if (!line.empty() && line.front() == '.')
                line.remove_prefix(1);
            if ((!line.empty() && std::fwrite(line.data(), 1, line.size(), file.get()) != line.size())
                || std::fwrite("\r\n", 1, 2, file.get()) != 2) {
                error = std::strerror(errno);
                return false;
            }
        }
    }
    // Buffered bytes may reach the disk only here, so a full disk can first show up at this call.
    // release() comes first, or the deleter would close the file a second time.
    if (std::fclose(file.release()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace messagesave
