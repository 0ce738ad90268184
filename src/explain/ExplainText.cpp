/*
 * Small text tools for the explainers: splitting and classifying reply lines, reading numbers, and
 * wording fragments for Russian sentences. Most work on views of the caller's bytes, so the words
 * and status texts they return live no longer than the line itself. Quoting depends on one
 * per-thread encoding, which a QuoteEncoding object sets for its lifetime and quote reads. Several
 * functions look at a limited prefix, so that long lines stay cheap.
 */
#include "explain/ExplainText.h"

#include <algorithm>

namespace mail::explain {

namespace {

// How the quoted fragments of the explanation under way are decoded: the pane's encoding.
thread_local TextEncoding tEncoding = TextEncoding::Windows1251;

}  // namespace

std::string upper(std::string_view s, std::size_t most)
{
    std::string out(s.substr(0, most));
    std::transform(out.begin(), out.end(), out.begin(), upperChar);
    return out;
}

// Finds the phrase anywhere in the first 1024 bytes, ignoring case and word boundaries. An empty
// phrase is found in any line.
bool mentions(std::string_view line, std::string_view phrase)
{
    line = line.substr(0, 1024);
    if (phrase.size() > line.size())
        return false;
    for (std::size_t i = 0; i + phrase.size() <= line.size(); ++i) {
        std::size_t k = 0;
        while (k < phrase.size() && upperChar(line[i + k]) == upperChar(phrase[k]))
            ++k;
        if (k == phrase.size())
            return true;
    }
    return false;
}

// Keeps the first `keep` words but counts them all: "a b c" with `keep` 2 stores "a" and "b" and
// counts 3. mechanismList relies on this to tell how many it left out.
Words words(std::string_view line, std::size_t keep)
{
    Words out;
    out.first.reserve(keep);
    std::size_t i = 0;
    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && isBlank(line[i]))
            ++i;
        if (i >= n)
            break;
        const std::size_t begin = i;
        while (i < n && !isBlank(line[i]))
            ++i;
        if (out.first.size() < keep)
            out.first.push_back(line.substr(begin, i - begin));
        ++out.count;
    }
    return out;
}

bool isStatusLine(std::string_view line)
{
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
}

bool isNumber(std::string_view s)
{
    return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits; check with isNumber first. Reading stops after 18 of them, which cannot overflow
// 64 bits, while isNumber lets 20 through.
std::uint64_t numberOf(std::string_view s)
{
    std::uint64_t n = 0;
    for (char c : s.substr(0, 18))
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    return n;
}

// Saves the encoding in force so that nested objects restore it in reverse order; they must
// therefore be destroyed on the thread that made them.
QuoteEncoding::QuoteEncoding(TextEncoding encoding) : outer_(tEncoding)
{
    tEncoding = encoding;
}

QuoteEncoding::~QuoteEncoding()
{
    tEncoding = outer_;
}

std::string quote(std::string_view bytes, std::size_t most)
{
    return quoteText(bytes, tEncoding, most);
}

// Russian takes the singular after numbers ending in 1, except those ending in 11: 1 and 21 use
// `one`, 11 and 111 use `many`.
std::string genitive(std::string_view number, const char* one, const char* many)
{
    const std::uint64_t n = numberOf(number);
    return digits(number) + " " + ((n % 10 == 1 && n % 100 != 11) ? one : many);
}

std::string join(std::string a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + " " + b;
}

// "-ERR [IN-USE] Busy" gives "Busy". An opening bracket not closed within 256 bytes is left as
// part of the text.
std::string_view statusText(std::string_view line)
{
    std::size_t at = line.find_first_of(" \t");
    if (at == std::string_view::npos)
        return {};
    std::string_view rest = line.substr(at);
    // When just blanks remain the search returns npos, and min turns that into the whole length,
    // leaving an empty view.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
    if (startsWith(rest, "[")) {
        const std::size_t close = rest.substr(0, 256).find(']');
        if (close != std::string_view::npos) {
            rest.remove_prefix(close + 1);
            rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
        }
    }
    return rest;
}

std::string responseCode(std::string_view line)
{
    const std::size_t blank = line.find(' ');
    // The first blank is at 3 after "+OK" and at 4 after "-ERR"; further on, the first word is no
    // status.
    if (blank == std::string_view::npos || blank > 4 || line.substr(blank + 1, 1) != "[")
        return {};
    const std::size_t close = line.substr(0, 256).find(']', blank);
    if (close == std::string_view::npos)
        return {};
    // For "-ERR [in-use] Busy" the blank is at 4 and the bracket closes at 12, so 6 characters
    // from position 6 give "IN-USE".
    return upper(line.substr(blank + 2, close - blank - 2), 250);
}

std::string commandQuote(const Exchange& exchange)
{
    return quote(exchange.shown);
}

std::string named(const Exchange& exchange)
{
    return exchange.kind == ExchangeKind::Greeting ? std::string("приветствие") : commandQuote(exchange);
}

// `index` counts from 0 at the first word of the shown command, so a message number after the verb
// is at 1.
std::string argument(const Exchange& exchange, std::size_t index)
{
    const Words parts = words(std::string_view(exchange.shown).substr(0, 256), index + 1);
    const std::string_view word = parts[index];
    return isNumber(word) ? digits(word) : quote(word, 20);
}

std::string octets(std::string_view number)
{
    return digits(number) + " байт (октетов)";
}

}  // namespace mail::explain
