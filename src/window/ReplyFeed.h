// The reply feed: the lines of the exchange on their way into the reply pane. Received lines
// wait in a batch until the window next gets to paint (many lines in one go, kept as the
// bytes they came as; the pane decodes only what it paints); the program's lines and the
// sent ones go in at once, behind the waiting ones, so the pane keeps the order of the wire.
// Every line counts against one pane limit, measured one way.
#pragma once

#include "net/LineRun.h"
#include "net/ReceiveBuffer.h"
#include "pane/text/ReplyStore.h"

#include <cstdint>
#include <string>

class ReplyPane;

class ReplyFeed {
public:
    ReplyFeed(ReplyPane& pane, std::uint64_t limit);

    // The most the reply pane holds, in bytes with a CR LF after each line.
    std::uint64_t limit() const { return limit_; }
    void setLimit(std::uint64_t bytes) { limit_ = bytes; }

    // Each returns false, adding nothing, when the line would take the pane past the limit.
    bool appendReceived(const std::string& line);
    bool appendReceived(mail::ReceivedLine&& line);
    bool appendProgramLine(const std::string& line);
    // Lines [first, first + count) of `run`; returns how many went in: all, or those before
    // the first that would take the pane past the limit. The limit is checked once for a
    // run that fits with room to spare, line by line only near it.
    std::size_t appendReceived(const mail::LineRun& run, std::size_t first, std::size_t count);
    // How many of them appendReceived would take.
    std::size_t fitting(const mail::LineRun& run, std::size_t first, std::size_t count) const;

    // A line right before it goes to the server, shown when the pane shows sent lines.
    void commandSent(const std::string& shown);
    // The exchange the lines from now on belong to.
    void setTag(std::uint32_t tag);

    // Puts the waiting lines into the pane.
    void flush();
    // Empties the pane and drops the waiting lines.
    void clear();

private:
    // Whether a line of `bytes` still fits: counted as the pane counts what it holds, the
    // line and its break.
    bool fits(std::size_t bytes) const;
    // Whether all those lines fit for certain: their bytes as received, CR LF included, are
    // at least what they add to the pane, less one byte a line.
    bool surelyFit(const mail::LineRun& run, std::size_t first, std::size_t count) const;

    ReplyPane& pane_;
    std::uint64_t limit_;
    LineBatch pending_;               // read but not yet in the reply pane, as received
    std::uint64_t pendingBytes_ = 0;  // what pending_ adds to the pane's size
    ReplyTag pendingTag_ = 0;         // the exchange of pending_ and of the next sent line
};
