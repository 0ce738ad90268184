// What each POP3 command does and what its +OK and -ERR mean (RFC 1939, RFC 2449, RFC 2595,
// RFC 5034, RFC 6856), and the section of the program's POP3 reference about it.
#pragma once

#include <string>
#include <string_view>

namespace mail::explain {

struct CommandFacts {
    const char* verb;
    const char* what;  // what the command does, for its echo
    const char* ok;    // what +OK means
    const char* err;   // what -ERR means
    const char* source;
};

// Null for a command the table does not hold.
const CommandFacts* commandFacts(std::string_view verb);

// The sections of the program's POP3 reference.
std::string anchorOf(std::string_view verb);

}  // namespace mail::explain
