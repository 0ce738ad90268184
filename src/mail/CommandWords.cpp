/*
 * Parses a typed POP3 line just far enough to tell its command word and the shape of a positive
 * reply. Only hasMultiLineReply looks past the word, which it gets from commandWord.
 */
#include "mail/CommandWords.h"

#include <algorithm>
#include <iterator>

namespace mail {

namespace {

constexpr const char* kBlanks = " \t";

// Shifts ASCII a to z only, so bytes above 0x7F stay as they are and the locale plays no part.
std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
    return s;
}

}  // namespace

std::string commandWord(const std::string& command)
{
    const std::size_t begin = command.find_first_not_of(kBlanks);
    if (begin == std::string::npos)
        return {};
    const std::size_t end = command.find_first_of(kBlanks, begin);
    return upper(command.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

// Compares exactly, so `word` must be in upper case already, as commandWord returns it.
bool isKnownCommand(const std::string& word)
{
    static const char* const known[] = {"USER", "PASS", "APOP", "AUTH", "STLS", "CAPA", "UTF8", "LANG", "STAT",
                                        "LIST", "RETR", "TOP",  "UIDL", "DELE", "RSET", "NOOP", "QUIT"};
    return std::find(std::begin(known), std::end(known), word) != std::end(known);
}

bool hasMultiLineReply(const std::string& command)
{
    const std::string word = commandWord(command);
    if (word == "RETR" || word == "TOP" || word == "CAPA")
        return true;
    // Without an argument these list everything; with one they answer for one item.
    if (word == "LIST" || word == "UIDL" || word == "AUTH" || word == "LANG") {
        const std::size_t wordEnd = command.find_first_of(kBlanks, command.find_first_not_of(kBlanks));
        // "LIST" and "LIST  " both count as having no argument; "LIST 2" finds the 2 and gives
        // false.
        return wordEnd == std::string::npos || command.find_first_not_of(kBlanks, wordEnd) == std::string::npos;
    }
    return false;
}

}  // namespace mail
