/*
 * Fills a loopback listener's accept queue with connections that are not accepted. The fillers
 * stay open as long as the object lives, because they hold the places in the queue.
 */
#include "support/UnansweredListener.h"

#include "support/Loopback.h"

#include "support/TestSockets.h"

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace testsupport {

UnansweredListener::UnansweredListener()
{
    listener_ = listenOnLoopback(0, port_);
    if (listener_ < 0)
        throw std::runtime_error("cannot make an unanswered listener");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    // A backlog of 0 still queues one connection; a few more make sure the queue is full.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, since a connect that meets the full queue would otherwise hang the
        // constructor.
        const int filler = net::openStream(true);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
    // Gives the kernel time to queue the fillers before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

UnansweredListener::~UnansweredListener()
{
    for (const int filler : fillers_)
        net::closeSocket(filler);
    net::closeSocket(listener_);
}

}  // namespace testsupport
