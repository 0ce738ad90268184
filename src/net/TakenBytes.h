// What the line connection's input and output memory share: bytes at the front that a
// read or a send has used up.
#pragma once

#include "net/ReceiveBuffer.h"

#include <cstddef>
#include <string>

namespace mail::taken {

// Forgets the bytes before `head`, which are used up. Compacts now and then rather than
// erasing at every line, which would make a long reply (or a long line sent) quadratic.
inline void eraseFront(std::string& bytes, std::size_t n)
{
    bytes.erase(0, n);
}

inline void eraseFront(ReceiveBuffer& bytes, std::size_t n)
{
    bytes.eraseFront(n);
}

template <class Bytes> void dropTaken(Bytes& bytes, std::size_t& head)
{
    if (head == bytes.size()) {
        bytes.clear();
        head = 0;
    } else if (head >= 64 * 1024 && head * 2 >= bytes.size()) {
        eraseFront(bytes, head);
        head = 0;
    }
}

}  // namespace mail::taken
