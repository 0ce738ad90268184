#include "mail/Transcript.h"

#include "mail/CommandWords.h"

namespace mail {

namespace {

constexpr std::string_view kBlanks = " \t";

// Where the secret begins: right after the one blank that follows the `before`-th word, or
// npos when no blank follows it (there is no secret then).
std::size_t secretStart(std::string_view line, int before)
{
    std::size_t at = 0;
    for (int k = 0; k < before; ++k) {
        at = line.find_first_not_of(kBlanks, at);
        if (at == std::string_view::npos)
            return at;
        at = line.find_first_of(kBlanks, at);
        if (at == std::string_view::npos)
            return at;
    }
    return at + 1;
}

}  // namespace

std::string secretOf(std::string_view line, bool answersContinuation)
{
    const std::string shown = shownCommand(line, answersContinuation);
    if (shown.size() < kMask.size() || shown.compare(shown.size() - kMask.size(), kMask.size(), kMask) != 0)
        return {};
    return std::string(line.substr(shown.size() - kMask.size()));
}

std::string maskSecret(std::string text, std::string_view secret)
{
    if (secret.empty())
        return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kMask.size()))
        text.replace(at, secret.size(), kMask);
    return text;
}

std::string shownCommand(std::string_view line, bool answersContinuation)
{
    if (answersContinuation)
        // RFC 5034, section 4: "*" cancels the exchange and carries nothing.
        return line == "*" ? std::string(line) : std::string(kMask);

    const std::string word = commandWord(std::string(line));
    int before = 0;
    if (word == "PASS")
        before = 1;
    else if (word == "APOP" || word == "AUTH")
        before = 2;
    const std::size_t secret = before == 0 ? std::string_view::npos : secretStart(line, before);
    if (secret == std::string_view::npos)
        return std::string(line);
    std::string shown(line.substr(0, secret));
    shown += kMask;
    return shown;
}

}  // namespace mail
