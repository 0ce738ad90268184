// Capabilities (a line of a CAPA reply, RFC 2449, section 6, and the RFCs that add their
// own) and SASL (the mechanisms, the "+ " continuation of RFC 5034).
#pragma once

#include "explain/ReplyExplainer.h"

#include <string>
#include <string_view>

namespace mail::explain {

// A SASL mechanism: its name and what it is, for a sentence.
std::string mechanismText(std::string_view name);
// A line of a CAPA reply. `cut`: the line goes on past what was looked at.
Explanation capabilityExplanation(std::string_view line, bool cut, const Exchange* exchange);
// A "+ " continuation request; `fullSize` is the whole line's length.
Explanation explainContinuation(const Exchange& exchange, std::string_view line, std::size_t fullSize);

}  // namespace mail::explain
