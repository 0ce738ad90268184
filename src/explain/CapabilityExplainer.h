// Capabilities (a line of a CAPA reply, RFC 2449, section 6, and the RFCs that add their
// own) and SASL (the mechanisms, the "+ " continuation of RFC 5034).
#pragma once

#include "explain/Explanation.h"

#include <string>
#include <string_view>

namespace mail::explain {

// A SASL mechanism: its name and what it is, for a sentence.
std::string mechanismText(std::string_view name);
// A line of a CAPA reply. `cut`: the line goes on past what was looked at.
Explanation capabilityExplanation(std::string_view line, bool cut, const Exchange* exchange);
// A "+ " continuation request; `fullSize` is the whole line's length.
Explanation explainContinuation(const Exchange& exchange, std::string_view line, std::size_t fullSize);
// RFC 4648 base64, as SASL carries it; false for anything else.
bool decodeBase64(std::string_view text, std::string& out);

}  // namespace mail::explain
