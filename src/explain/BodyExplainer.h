// A line of a multi-line reply: a message's header and body (RETR, TOP), a list's lines,
// and the final "." (RFC 1939, section 3).
#pragma once

#include "explain/Explanation.h"

#include <string_view>

namespace mail::explain {

// `cut`: the line goes on past what was looked at. `headerEnded`: for a line of a message,
// whether an empty line of the same message came before it.
Explanation explainBody(const Exchange& exchange, std::string_view line, bool cut, bool headerEnded);

}  // namespace mail::explain
