/*
 * Matches shown lines to the commands they answer with a queue of open exchanges, oldest first. A
 * sent line joins the back; a received line is judged against the front, which moves from its
 * status line to a body or trailing lines, or leaves the queue. Tags are numbers that lead through
 * tags_ to an entry in exchanges_, and both only grow, so old tags stay valid across connections.
 * Each connection starts with opened(), which empties the queue but keeps the record. Lines that
 * no open exchange can take are gathered into exchanges of their own.
 */
#include "mail/ExchangeRecord.h"

#include "mail/CommandWords.h"

#include <algorithm>

namespace mail {

namespace {

bool startsWith(std::string_view s, std::string_view prefix)
{
    // substr cuts at the end of `s`, so a line shorter than the prefix just compares unequal.
    return s.substr(0, prefix.size()) == prefix;
}

// RFC 1939 status indicators and the RFC 5034 continuation ("+" alone from servers that
// drop the blank of an empty one).
bool isStatusLine(std::string_view line)
{
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
}

// The second word of a line, as typed.
std::string secondWord(std::string_view line)
{
    const std::size_t word = line.find_first_not_of(" \t");
    // A missing word or gap passes npos on through these steps, so a line with fewer than two
    // words ends in the empty result.
    const std::size_t gap = word == std::string_view::npos ? word : line.find_first_of(" \t", word);
    const std::size_t begin = gap == std::string_view::npos ? gap : line.find_first_not_of(" \t", gap);
    if (begin == std::string_view::npos)
        return {};
    const std::size_t end = line.find_first_of(" \t", begin);
    return std::string(line.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin));
}

}  // namespace

std::uint32_t ExchangeRecord::add(Exchange exchange)
{
    exchanges_.push_back(std::move(exchange));
    // exchanges_ and tagsOf_ share their index, so they must grow together.
    tagsOf_.emplace_back();
    return static_cast<std::uint32_t>(exchanges_.size() - 1);
}

ExchangeTag ExchangeRecord::newTag(std::uint32_t exchange, LineRole role)
{
    tags_.push_back({exchange, role});
    // Taken after the push, so the first tag is 1 and 0 stays free to mean none.
    const auto tag = static_cast<ExchangeTag>(tags_.size());
    Tags& tags = tagsOf_[exchange];
    // Set once: `first` names the exchange from outside, as in `awaited` and `ended`.
    if (tags.first == 0)
        tags.first = tag;
    if (role == LineRole::Sent)
        tags.sent = tag;
    else if (role == LineRole::Status)
        tags.status = tag;
    else if (role == LineRole::Body)
        tags.body = tag;
    return tag;
}

void ExchangeRecord::opened(std::uint64_t receivedAt, bool implicitTls)
{
    // Replies still owed on the earlier connection will not come; left in the queue, they would
    // claim the new greeting.
    open_.clear();
    unansweredRun_ = 0;
    lastEnded_ = 0;
    mechanism_.clear();
    loggedIn_ = false;
    Exchange greeting;
    greeting.kind = ExchangeKind::Greeting;
    greeting.implicitTls = implicitTls;
    // The greeting gets no tag here, having no echo; place() gives it one when a line comes.
    open_.push_back({add(std::move(greeting)), receivedAt, Awaiting::Status, 0});
}

ExchangeTag ExchangeRecord::sent(std::string_view shown, ExchangeKind kind, std::uint64_t receivedAt)
{
    Exchange exchange;
    exchange.kind = kind;
    exchange.shown = std::string(shown);
    // A SASL response is not parsed as a command, even if it reads like one: its verb stays empty
    // and its reply is one line.
    if (kind == ExchangeKind::SaslResponse) {
        exchange.mechanism = mechanism_;
    } else {
        exchange.verb = commandWord(exchange.shown);
        exchange.multiLine = hasMultiLineReply(exchange.shown);
        // Any other command ends the AUTH under way, so later responses cannot inherit its
        // mechanism.
        mechanism_.clear();
        if (exchange.verb == "AUTH") {
            // "auth plain" gives "PLAIN"; a bare "AUTH" gives an empty mechanism, which place()
            // takes as a request for the list and not as a log-in.
            mechanism_ = commandWord(secondWord(shown));
            exchange.mechanism = mechanism_;
        }
    }
    const std::uint32_t index = add(std::move(exchange));
    open_.push_back({index, receivedAt, Awaiting::Status, 0});
    // Unanswered lines that come after this echo start a new run with a tag of their own.
    unansweredRun_ = 0;
    return newTag(index, LineRole::Sent);
}

ExchangeTag ExchangeRecord::unanswered(ExchangeTag awaited, bool early)
{
    // Neighbouring lines with the same cause share one exchange, so a flood of stray lines adds a
    // single entry.
    if (unansweredRun_ != 0) {
        const Exchange& run = exchanges_[tags_[unansweredRun_ - 1].exchange];
        if (run.awaited == awaited && run.early == early)
            return unansweredRun_;
    }
    Exchange exchange;
    exchange.kind = ExchangeKind::Unanswered;
    exchange.awaited = awaited;
    exchange.early = early;
    exchange.ended = lastEnded_;
    unansweredRun_ = newTag(add(std::move(exchange)), LineRole::Unanswered);
    return unansweredRun_;
}

ExchangeTag ExchangeRecord::received(std::string_view line, std::uint64_t endsAt, bool filtered)
{
    const ExchangeTag tag = place(line, endsAt);
    // The count before the increment is the line's ordinal, from 0, and the key under which its
    // high bits are kept.
    const std::uint64_t ordinal = tags_[tag - 1].lines++;
    if (filtered)
        keepHighBits(tag, ordinal, line);
    return tag;
}

// `count` must be at least 1, as the first line is placed without a check.
ExchangeRecord::Placed ExchangeRecord::received(const LineRun& run, std::size_t first, std::size_t count,
                                                bool filtered)
{
    const ExchangeTag tag = received(run.line(first), run.endsAt(first), filtered);
    std::size_t lines = 1;
    // Within a body every line takes the body's tag, and only its "." changes anything:
    // the rest of the run is counted, not placed one by one.
    if (!open_.empty() && open_.front().awaiting == Awaiting::Body && open_.front().bodyTag == tag) {
        TagInfo& info = tags_[tag - 1];
        if (!filtered) {
            // With count 5 and the "." at offset 3, three more lines are counted and four are
            // taken; the fifth belongs to the next exchange and needs its own call. The first line
            // was counted already, hence the - 1.
            const std::size_t dot = run.find(first + 1, first + count, ".") - first;
            info.lines += std::min(dot + 1, count) - 1;
            lines = std::min(dot + 1, count);
            if (dot < count) {
                lastEnded_ = tagsOf_[open_.front().exchange].first;
                open_.pop_front();
            }
            return {tag, lines};
        }
        // Filtered lines are visited one by one because each may have high bits to keep under its
        // own ordinal.
        for (; lines < count; ++lines) {
            const std::string_view line = run.line(first + lines);
            if (filtered)
                keepHighBits(tag, info.lines, line);
            ++info.lines;
            if (line == ".") {
                lastEnded_ = tagsOf_[open_.front().exchange].first;
                open_.pop_front();
                ++lines;
                break;
            }
        }
    }
    return {tag, lines};
}

void ExchangeRecord::keepHighBits(ExchangeTag tag, std::uint64_t ordinal, std::string_view line)
{
    std::size_t i = 0;
    // Most of the work ends here for a plain ASCII line, which stores nothing.
    while (i < line.size() && static_cast<unsigned char>(line[i]) < 0x80)
        ++i;
    if (i == line.size())
        return;
    // One bit a byte, rounded up: a 10-byte line takes 2 bytes, and its byte 9 is bit 1 of
    // bits[1].
    std::string bits((line.size() + 7) / 8, '\0');
    for (; i < line.size(); ++i)
        if (static_cast<unsigned char>(line[i]) >= 0x80)
            bits[i / 8] = static_cast<char>(bits[i / 8] | (1 << (i % 8)));
    highBitBytes_ += bits.size();
    highBits_.emplace(std::make_pair(tag, ordinal), std::move(bits));
}

std::uint64_t ExchangeRecord::linesOf(ExchangeTag tag) const
{
    return tag == 0 || tag > tags_.size() ? 0 : tags_[tag - 1].lines;
}

bool ExchangeRecord::asReceived(ExchangeTag tag, std::uint64_t ordinal, std::string_view shown, std::string& out,
                                std::size_t most) const
{
    const auto it = highBits_.find(std::make_pair(tag, ordinal));
    if (it == highBits_.end())
        return false;
    const std::string& bits = it->second;
    // The kept bits fit a line of this length only.
    if ((shown.size() + 7) / 8 != bits.size())
        return false;
    // Only the part to be returned is checked and restored; the length test above used the whole
    // line.
    const std::size_t n = std::min(shown.size(), most);
    out.assign(shown.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto c = static_cast<unsigned char>(shown[i]);
        if (c >= 0x80)
            return false;  // the filter leaves no such byte: the line was changed since
        if (static_cast<unsigned char>(bits[i / 8]) & (1 << (i % 8)))
            out[i] = static_cast<char>(c | 0x80);
    }
    return true;
}

// Finds the tag for one line and moves the front exchange on. Only a finished Trailing state goes
// round the loop again; the other paths return, so each line gets exactly one tag.
ExchangeTag ExchangeRecord::place(std::string_view line, std::uint64_t endsAt)
{
    while (!open_.empty()) {
        Open& open = open_.front();
        const Exchange& exchange = exchanges_[open.exchange];
        switch (open.awaiting) {
        case Awaiting::Status: {
            // Received before the command went out, or no status line at all: a reply
            // starts with one (RFC 1939, section 3), so this line is none.
            if (endsAt <= open.sentAt || !isStatusLine(line))
                return unanswered(tagsOf_[open.exchange].first != 0 ? tagsOf_[open.exchange].first
                                                                    : newTag(open.exchange, LineRole::Status),
                                  endsAt <= open.sentAt);
            unansweredRun_ = 0;
            // The greeting has no echo: its status line may have got its tag above already.
            const ExchangeTag early = tagsOf_[open.exchange].status;
            const ExchangeTag tag = early != 0 ? early : newTag(open.exchange, LineRole::Status);
            const bool positive = startsWith(line, "+OK");
            // Stored before loggedIn_ changes, so the +OK to PASS itself still counts as
            // AUTHORIZATION.
            exchanges_[open.exchange].afterLogIn = loggedIn_;
            // RFC 1939, sections 4 and 7; RFC 5034, section 4: these end the AUTHORIZATION
            // state with +OK.
            if (positive
                && (exchange.kind == ExchangeKind::SaslResponse || exchange.verb == "PASS" || exchange.verb == "APOP"
                    || (exchange.verb == "AUTH" && !exchange.mechanism.empty())))
                loggedIn_ = true;
            if (positive && exchange.multiLine) {
                open.awaiting = Awaiting::Body;
                // The body's tag is made with the status line, so it may exist with no lines yet.
                open.bodyTag = newTag(open.exchange, LineRole::Body);
            } else if (positive && exchange.kind == ExchangeKind::Command && !isKnownCommand(exchange.verb)) {
                // A command we do not know may have a longer reply: lines that are no
                // status line and come next are taken as its rest, as the exchange does.
                open.awaiting = Awaiting::Trailing;
                open.bodyTag = newTag(open.exchange, LineRole::Body);
            } else {
                lastEnded_ = tagsOf_[open.exchange].first;
                open_.pop_front();
            }
            return tag;
        }
        case Awaiting::Body: {
            // Copied first, because pop_front destroys the entry `open` refers to.
            const ExchangeTag tag = open.bodyTag;
            if (line == ".") {
                lastEnded_ = tagsOf_[open.exchange].first;
                open_.pop_front();
            }
            return tag;
        }
        case Awaiting::Trailing:
            if (!isStatusLine(line))
                return open.bodyTag;
            // This status line ends the open-ended reply and is then judged against the next
            // command in the queue.
            lastEnded_ = tagsOf_[open.exchange].first;
            open_.pop_front();
            continue;
        }
    }
    return unanswered(0, false);
}

// The pointer leads into a vector, so it holds only until the next exchange is added.
const Exchange* ExchangeRecord::exchange(ExchangeTag tag) const
{
    if (tag == 0 || tag > tags_.size())
        return nullptr;
    return &exchanges_[tags_[tag - 1].exchange];
}

LineRole ExchangeRecord::role(ExchangeTag tag) const
{
    if (tag == 0 || tag > tags_.size())
        return LineRole::Unanswered;
    return tags_[tag - 1].role;
}

ExchangeTag ExchangeRecord::tagOf(ExchangeTag tag, LineRole role) const
{
    // Tags run from 1 to tags_.size(); this test must come before the - 1 below.
    if (tag == 0 || tag > tags_.size())
        return 0;
    const Tags& tags = tagsOf_[tags_[tag - 1].exchange];
    switch (role) {
    case LineRole::Sent: return tags.sent;
    case LineRole::Status: return tags.status;
    case LineRole::Body: return tags.body;
    case LineRole::Unanswered: return tags.first;
    }
    return 0;
}

}  // namespace mail
