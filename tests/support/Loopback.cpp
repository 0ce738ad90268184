/*
 * Opens a blocking listener on loopback. Port 0 in the zeroed address makes the kernel choose a
 * free port, and getsockname reads it back after the bind.
 */
#include "support/Loopback.h"

#include "support/TestSockets.h"

namespace testsupport {

int listenOnLoopback(int backlog, int& port)
{
    const int listener = net::openStream(false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, backlog) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            net::closeSocket(listener);
        return -1;
    }
    // Network byte order becomes host order; `port` is written only on success.
    port = ntohs(address.sin_port);
    return listener;
}

}  // namespace testsupport
