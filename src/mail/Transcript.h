// Lines we send, as a person may see them: whatever would give away a secret is masked.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// Stands for a masked secret: always the same, so its length tells nothing.
inline constexpr std::string_view kMask = "********";

// `line` as sent, with the secret parts replaced by kMask: the argument of PASS (RFC 1939,
// all the rest of the line, blanks included), the digest of APOP (RFC 1939) and the initial
// response of AUTH (RFC 5034), the command word in any letter case after leading blanks.
// A line that answers a "+ " continuation is a SASL response and masked whole; only the
// cancel "*" is shown as it is. Every other line is shown as sent.
std::string shownCommand(std::string_view line, bool answersContinuation);

// The secret part of `line` as sent, which shownCommand() masks: the PASS argument, the
// APOP digest, the AUTH initial response, a SASL response; empty when there is none.
std::string secretOf(std::string_view line, bool answersContinuation);

// `text` (a server's reply) with every copy of `secret` replaced by kMask: a server that
// repeats the password in its refusal must not put it on the screen. An empty secret
// changes nothing.
std::string maskSecret(std::string text, std::string_view secret);

}  // namespace mail
