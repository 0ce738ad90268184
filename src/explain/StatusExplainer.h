// A status line (+OK, -ERR, the greeting) for the command it answers, with its response
// code (RFC 2449, section 8; RFC 3206) and what the server's own words often mean.
#pragma once

#include "explain/Explanation.h"

#include <string>
#include <string_view>

namespace mail::explain {

// `fullSize` is the whole line's length, for a continuation longer than what is looked at.
Explanation explainStatus(const Exchange& exchange, std::string_view line, std::size_t fullSize);
// The [CODE] of a status line; `exchange`, when known, is what the line answers.
Explanation codeExplanation(std::string_view line, const Exchange* exchange);
// What the server's own words say beyond the status, for refusals people often meet;
// empty when they say nothing known.
std::string advice(std::string_view line);

}  // namespace mail::explain
