// The words explanations are made of: a reply line split into words, numbers as received,
// received text quoted as the pane shows it, the status line's parts and the exchange named
// in a sentence. Shared by the explanation units; not for callers outside them.
#pragma once

#include "explain/Explanation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mail::explain {

inline bool startsWith(std::string_view s, std::string_view prefix)
{
    return s.substr(0, prefix.size()) == prefix;
}

inline char upperChar(char c)
{
    return (c >= 'a' && c <= 'z') ? char(c - 32) : c;
}

std::string upper(std::string_view s, std::size_t most = 64);

// Case-insensitive search for an ASCII phrase in (a bounded prefix of) a line.
bool mentions(std::string_view line, std::string_view phrase);

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The words of a line, split at blanks: the first `keep` of them, and how many there are
// in the looked-at prefix (the caller passes the line cut to it).
struct Words {
    std::vector<std::string_view> first;
    std::size_t count = 0;
    std::string_view operator[](std::size_t i) const { return i < first.size() ? first[i] : std::string_view(); }
    std::size_t size() const { return count; }
};

Words words(std::string_view line, std::size_t keep = 4);

// RFC 1939 status indicators and the RFC 5034 continuation.
bool isStatusLine(std::string_view line);

bool isNumber(std::string_view s);
std::uint64_t numberOf(std::string_view s);

// Every fragment of received or typed text goes through here, decoded as the pane's
// encoding of the explanation under way.
std::string quote(std::string_view bytes, std::size_t most = 60);
// That encoding, for as long as one explanation is made (they may nest on one thread).
class QuoteEncoding {
public:
    explicit QuoteEncoding(TextEncoding encoding);
    ~QuoteEncoding();
    QuoteEncoding(const QuoteEncoding&) = delete;
    QuoteEncoding& operator=(const QuoteEncoding&) = delete;

private:
    TextEncoding outer_;
};

// A number as received, digits only (it passed isNumber).
inline std::string digits(std::string_view number)
{
    return std::string(number.substr(0, 20));
}

// "не больше 1 строки", "не больше 5 строк": the genitive after a number.
std::string genitive(std::string_view number, const char* one, const char* many);

std::string join(std::string a, const std::string& b);

inline Explanation fact(std::string text, std::string source, std::string anchor = {})
{
    return {std::move(text), std::move(source), std::move(anchor)};
}

// The text after the status indicator and the response code.
std::string_view statusText(std::string_view line);
// The response code of a status line (RFC 2449, section 8: "[" right after the status
// indicator and its blank), upper case; empty when none.
std::string responseCode(std::string_view line);

std::string commandQuote(const Exchange& exchange);
// What an exchange was, for a sentence: its command as typed, or the greeting.
std::string named(const Exchange& exchange);
// The argument of a command as typed ("RETR 3" -> "3"), quoted only when it is no number.
std::string argument(const Exchange& exchange, std::size_t index = 1);
std::string octets(std::string_view number);

}  // namespace mail::explain
