// POP3 command words as a typed line holds them: which word it is, whether the program
// knows it, and whether a +OK to it opens a multi-line reply. The exchange, its record,
// the transcript and the explanations all read commands by these rules.
#pragma once

#include <string>

namespace mail {

// The command word of a typed line: after leading blanks, up to the next blank, in upper
// case.
std::string commandWord(const std::string& command);
// True when a +OK to `command` opens a multi-line reply that ends at a line "."
// (RFC 1939, RFC 2449, RFC 5034, RFC 6856). Any other reply is its status line alone,
// so a command we do not know can never leave the exchange waiting for a ".".
bool hasMultiLineReply(const std::string& command);
// A command word of RFC 1939 or of the extensions above.
bool isKnownCommand(const std::string& word);

}  // namespace mail
