// Which exchange each shown line belongs to: one entry per command sent (and one for the
// greeting), and a small tag per run of lines, never a string per line. Replies are matched
// to commands in the order the server sends them, as POP3 answers commands in order
// (RFC 1939, section 3; RFC 2449, section 6.6 for pipelined ones).
#pragma once

#include "net/LineRun.h"

#include <cstdint>
#include <deque>
#include <map>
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
    // A log-in (PASS, APOP, AUTH) had succeeded when its status line came: the session was
    // in the TRANSACTION state (RFC 1939, section 5), not AUTHORIZATION.
    bool afterLogIn = false;
    // Greeting: the connection was TLS from its first byte (RFC 8314, section 3).
    bool implicitTls = false;
};

class ExchangeRecord {
public:
    // Positions count the bytes received on the connection (TIdTCPClient::receivedBytes):
    // a line that ended at or before the position where a command went out was received
    // before it, so it cannot answer it.

    // A connection stands: its greeting is awaited, and nothing earlier is. `implicitTls`:
    // TLS from the first byte (port 995).
    void opened(std::uint64_t receivedAt, bool implicitTls = false);
    // A line goes out; returns the tag of its echo. `kind` is LogIn, Command, SaslResponse
    // or Farewell.
    ExchangeTag sent(std::string_view shown, ExchangeKind kind, std::uint64_t receivedAt);
    // A line is shown that was received up to `endsAt`; returns its tag. `filtered`: the
    // window shows it with bit 7 of every byte cleared, so the record keeps which bytes had
    // it (one bit a byte, only for lines that had any) to give the line back as received.
    ExchangeTag received(std::string_view line, std::uint64_t endsAt, bool filtered = false);
    // Lines [first, first + count) of `run` are shown, in order: places the first as
    // received() does, and with it the lines after it that received() would give the same
    // tag without a change of state (the rest of a reply's body, up to its "."). Returns
    // that tag and how many lines (at least one) it took.
    struct Placed {
        ExchangeTag tag;
        std::size_t lines;
    };
    Placed received(const LineRun& run, std::size_t first, std::size_t count, bool filtered = false);

    // How many received lines carry `tag`.
    std::uint64_t linesOf(ExchangeTag tag) const;
    // The received bytes of the `ordinal`-th line (from 0) of `tag`, given it as shown:
    // with the bits the filter cleared set again. `most` bytes at most. False when the line
    // was not filtered, or `shown` is not what the filter made of it (edited since): then
    // `shown` is the line.
    bool asReceived(ExchangeTag tag, std::uint64_t ordinal, std::string_view shown, std::string& out,
                    std::size_t most = std::string::npos) const;
    // Memory the kept bits take.
    std::uint64_t highBitBytes() const { return highBitBytes_; }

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
        std::uint64_t lines = 0;  // received lines given this tag
    };

    std::uint32_t add(Exchange exchange);
    ExchangeTag newTag(std::uint32_t exchange, LineRole role);
    ExchangeTag unanswered(ExchangeTag awaited, bool early);
    ExchangeTag place(std::string_view line, std::uint64_t endsAt);
    void keepHighBits(ExchangeTag tag, std::uint64_t ordinal, std::string_view line);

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
    bool loggedIn_ = false;  // on the current connection
    // Bit 7 of each byte of filtered lines that had one set, by tag and line ordinal.
    std::map<std::pair<ExchangeTag, std::uint64_t>, std::string> highBits_;
    std::uint64_t highBitBytes_ = 0;
};

}  // namespace mail
