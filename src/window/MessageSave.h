// One message of the reply pane as a file: the lines of a RETR (or TOP) reply as the server
// holds the message, without the status line and the final ".", dot-stuffing undone
// (RFC 1939, section 3), each line ending in CR LF.
#pragma once

#include "mail/ExchangeRecord.h"
#include "pane/text/ReplyStore.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace messagesave {

// Lines [first, end) of the pane.
struct Span {
    std::size_t first = 0;
    std::size_t end = 0;
};

// The lines that carry `tag` around line `at` (which carries it): its runs, joined across
// our own lines between them (sent lines, the program's lines), in order.
std::vector<Span> spansOf(const ReplyStore& store, ReplyTag tag, std::size_t at);

struct Message {
    std::string number;       // as typed after RETR or TOP
    std::vector<Span> lines;  // the message's lines, the final "." left out
};

// The message of the RETR or TOP reply that line `at` belongs to (its echo, status line or
// any line of it); nothing when there is none, or when the pane no longer holds all of it
// (its status line cleared away, its final "." not yet received).
std::optional<Message> messageAt(const ReplyStore& store, const mail::ExchangeRecord& record, std::size_t at);

// "message-3.eml".
QString proposedName(const Message& message);

// Line `line` as it was received: with the high-bit filter on, the pane shows each byte
// with bit 7 cleared, and the record gives the bytes back. At most `most` bytes of it;
// `buffer` holds them when they differ from the pane's.
std::string_view receivedLine(const ReplyStore& store, const mail::ExchangeRecord& record, std::size_t line,
                              std::string& buffer, std::size_t most = std::string::npos);

// Writes the message as received (dot-stuffing undone, whatever the filter showed); on
// failure `error` says why.
bool writeMessage(const ReplyStore& store, const mail::ExchangeRecord& record, const Message& message,
                  const std::string& path, std::string& error);

}  // namespace messagesave
