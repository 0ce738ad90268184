// What a line of the reply pane means, in Russian, in the words of the help pane: for the
// command it answers and its place in the reply, with the RFC section that says so. Tables
// of facts (commands, status, response codes, capabilities, SASL mechanisms); no Qt.
#pragma once

#include "explain/Explanation.h"
#include "mail/ExchangeRecord.h"

#include <string>
#include <string_view>

namespace mail {

// `line` as received with the tag it was shown with; quoted text is decoded as `encoding`.
// `headerEnded`: for a line of a message (RETR, TOP), whether an empty line of the same
// message came before it. Nothing for a tag the record does not know.
// Bounded whatever the line's length: only its first kLookedAt bytes are looked at, and
// the text stays within kMostTextBytes (about twenty lines of the popup).
// `wholeSize`, when larger than `line`: `line` is the start of a line that long.
Explanation explainLine(const ExchangeRecord& record, ExchangeTag tag, std::string_view line, bool headerEnded,
                        TextEncoding encoding = TextEncoding::Windows1251, std::size_t wholeSize = 0);
inline constexpr std::size_t kLookedAt = 64 * 1024;
inline constexpr std::size_t kMostTextBytes = 1100;

// The parts on their own.
Explanation explainResponseCode(std::string_view line);  // the [CODE] of a status line
Explanation explainCapability(std::string_view line);    // a line of a CAPA reply
Explanation explainMechanism(std::string_view name);     // a SASL mechanism
// RFC 4648 base64, as SASL carries it; false for anything else.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace mail
