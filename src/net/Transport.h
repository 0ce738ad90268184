// Where the line connection's bytes come from and go to. The read and send rules of the
// line connection sit above this; a transport only moves bytes, and never blocks: the
// waits are cut into slices above it, so that the window keeps working.
#pragma once

#include "net/socket/SocketApi.h"

#include <cstddef>
#include <utility>

namespace mail {

class Transport {
public:
    virtual ~Transport() = default;

    // Waits up to `ms` for receive() to have something to report (data, a close, an error).
    virtual bool waitReadable(int ms) = 0;
    // Never blocks: >0 bytes, 0 on the peer's orderly close, -code on failure
    // (-wsa::kWouldBlock when nothing is there yet).
    virtual long receive(char* buffer, std::size_t size) = 0;
    // Never blocks: takes what it can of the bytes and says how many (>0), or -code on
    // failure (-wsa::kWouldBlock when it takes nothing now). After -kWouldBlock the next
    // call must start with the same bytes (OpenSSL's rule for a write it could not finish).
    virtual long sendSome(const char* data, std::size_t size) = 0;
    // Waits up to `ms` until sendSome() may take something.
    virtual void waitWritable(int ms) = 0;
    // From now on waitReadable() waits for `bytes` on the wire (or a close, or the end of
    // its wait) before it reports data.
    virtual void setReceiveLowWater(int /*bytes*/) {}
    // Shuts down sending and releases the socket. Sends no data of its own (a TLS layer
    // only ends its session with close_notify first).
    virtual void close() = 0;
};

// Bytes straight over the TCP socket.
class PlainTransport final : public Transport {
public:
    explicit PlainTransport(sock::Handle socket) : socket_(socket) {}
    ~PlainTransport() override { close(); }
    PlainTransport(const PlainTransport&) = delete;
    PlainTransport& operator=(const PlainTransport&) = delete;

    // The connection was reset or aborted before it was handed over (the socket reported
    // it once, while the connect was checked): the first read or send reports it.
    void setLost(int code) { lost_ = code; }

    bool waitReadable(int ms) override { return lost_ != 0 || sock::waitReadable(socket_, ms); }
    long receive(char* buffer, std::size_t size) override
    {
        if (const int lost = std::exchange(lost_, 0))
            return -lost;
        return sock::receive(socket_, buffer, size);
    }
    long sendSome(const char* data, std::size_t size) override
    {
        if (const int lost = std::exchange(lost_, 0))
            return -lost;
        return sock::sendSome(socket_, data, size);
    }
    void waitWritable(int ms) override { sock::waitReady(socket_, false, true, ms); }
    void setReceiveLowWater(int bytes) override
    {
        if (socket_ != sock::kInvalid)
            sock::setReceiveLowWater(socket_, bytes);
    }
    void close() override
    {
        if (socket_ != sock::kInvalid) {
            sock::shutdownSend(socket_);
            sock::close(socket_);
            socket_ = sock::kInvalid;
        }
    }
    sock::Handle handle() const { return socket_; }

private:
    sock::Handle socket_;
    int lost_ = 0;
};

}  // namespace mail
