// Which exchange each shown line belongs to: one entry per command sent (and one for the
// greeting), and a small tag per run of lines, never a string per line. Replies are matched
// to commands in the order the server sends them, as POP3 answers commands in order
// (RFC 1939, section 3; RFC 2449, section 6.6 for pipelined ones).
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace mail {

// 0 is no exchange.
using ExchangeTag = std::uint32_t;

enum class ExchangeKind : std::uint8_t {
    Greeting,      // the server's first line
    LogIn,         // the user and pass the program sends at Connect
    Command,       // a line typed into the command box
    SaslResponse,  // a typed line that answers a "+ " continuation (RFC 5034)
    Farewell,      // the QUIT of DisConnect or of closing the window
    Unanswered,    // lines that answer no command
};

// What a line is within its exchange.
enum class LineRole : std::uint8_t {
    Sent,        // our own line, echoed
    Status,      // the first line of a reply: +OK, -ERR or "+ "
    Body,        // a line after a +OK that opened a multi-line reply, the final "." included
    Unanswered,  // a line that answers nothing
};

struct Exchange {
    ExchangeKind kind = ExchangeKind::Command;
    std::string shown;       // the line as shown (secrets masked), Windows-1251
    std::string verb;        // its command word in upper case
    std::string mechanism;   // the SASL mechanism of the AUTH this belongs to
    bool multiLine = false;  // a +OK to it opens a reply that ends at "."
    // Unanswered lines: the exchange that awaited its status line when they came (they came
    // before its command went out, or were no status line), or none.
    ExchangeTag awaited = 0;
    // Unanswered lines: they were received before that exchange's command went out (else
    // they are no status line).
    bool early = false;
    // Unanswered lines: the last exchange whose reply had ended before them.
    ExchangeTag ended = 0;
};

class ExchangeRecord {
public:
    // Positions count the bytes received on the connection (TIdTCPClient::receivedBytes):
    // a line that ended at or before the position where a command went out was received
    // before it, so it cannot answer it.

    // A connection stands: its greeting is awaited, and nothing earlier is.
    void opened(std::uint64_t receivedAt);
    // A line goes out; returns the tag of its echo. `kind` is LogIn, Command, SaslResponse
    // or Farewell.
    ExchangeTag sent(std::string_view shown, ExchangeKind kind, std::uint64_t receivedAt);
    // A line is shown that was received up to `endsAt`; returns its tag.
    ExchangeTag received(std::string_view line, std::uint64_t endsAt);

    // Null for 0 and for tags never given.
    const Exchange* exchange(ExchangeTag tag) const;
    LineRole role(ExchangeTag tag) const;
    // The tag of the lines of `role` of the exchange that `tag` belongs to; 0 when it has
    // none (yet). Sent, Status and Body each have at most one tag per exchange.
    ExchangeTag tagOf(ExchangeTag tag, LineRole role) const;
    std::size_t exchangeCount() const { return exchanges_.size(); }

private:
    enum class Awaiting : std::uint8_t { Status, Body, Trailing };
    struct Open {
        std::uint32_t exchange;
        std::uint64_t sentAt;
        Awaiting awaiting;
        ExchangeTag bodyTag;
    };
    struct TagInfo {
        std::uint32_t exchange;
        LineRole role;
    };

    std::uint32_t add(Exchange exchange);
    ExchangeTag newTag(std::uint32_t exchange, LineRole role);
    ExchangeTag unanswered(ExchangeTag awaited, bool early);

    std::vector<Exchange> exchanges_;
    struct Tags {
        ExchangeTag first = 0;  // of its echo or of its first line
        ExchangeTag sent = 0;
        ExchangeTag status = 0;
        ExchangeTag body = 0;
    };
    std::vector<Tags> tagsOf_;       // per exchange
    std::vector<TagInfo> tags_;      // tag n at n - 1
    std::deque<Open> open_;          // awaiting replies, oldest first
    ExchangeTag unansweredRun_ = 0;  // the run of unanswered lines still going on
    ExchangeTag lastEnded_ = 0;
    std::string mechanism_;  // of the AUTH under way
};

}  // namespace mail
