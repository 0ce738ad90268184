// The fake server's two bulk replies that the benchmarks fetch through the window.
#pragma once

#include <cstddef>
#include <string>

namespace benchreplies {

// A LIST of `count` scan lines, then ".".
inline std::string listReply(int count)
{
    std::string reply = "+OK " + std::to_string(count) + " messages:\r\n";
    for (int i = 1; i <= count; ++i)
        reply += std::to_string(i) + " " + std::to_string(1000 + i) + "\r\n";
    return reply + ".\r\n";
}

// A RETR of about `bytes`, one sentence a line, then ".".
inline std::string retrReply(std::size_t bytes)
{
    std::string reply = "+OK message follows\r\n";
    const std::string line = "The quick brown fox jumps over the lazy dog, again and again and again.\r\n";
    while (reply.size() < bytes)
        reply += line;
    return reply + ".\r\n";
}

}  // namespace benchreplies
