// What a fuzz input makes of the socket layer: every wait, receive and send of the line
// connection asks the input what happens next. Once the input is used up every answer is
// the one that ends things (data is there, the peer has closed), so every run ends.
#pragma once

#include "net/Errors.h"
#include "net/TIdTCPClient.h"
#include "net/Transport.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

// A broken rule is a crash, so that libFuzzer keeps the input that shows it.
#define FUZZ_CHECK(condition)                                                                                          \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition);                          \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)

namespace fuzz {

// The bytes a server may send: line ends, the replies' own marks, and a few others.
inline constexpr char kAlphabet[] = {'\n', '\r', '.', '+', 'O', 'K', '-', 'E', 'R', ' ', 'x', '\0', '\x80', '\xFF'};

class Wire {
public:
    explicit Wire(FuzzedDataProvider& input) : in(input) {}

    FuzzedDataProvider& in;
    // Called with the bytes of every receive that delivers some, as they were handed out.
    std::function<void(const char* data, std::size_t size)> onData;
    // Called with all the bytes offered to every send that takes some.
    std::function<void(const std::string& data)> onSend;
    std::string sent;
    int receives = 0;

    // A hard stop for inputs that keep the reader busy without ending: past it the peer
    // closes.
    static constexpr int kMaxReceives = 20000;

    bool waitReadable()
    {
        // false: the wait slice passes without anything to read.
        return !in.ConsumeBool();
    }

    long receive(char* buffer, std::size_t size)
    {
        if (++receives > kMaxReceives)
            return 0;
        switch (in.ConsumeIntegralInRange<int>(0, 9)) {
        case 0: return 0;  // orderly close
        case 1: return -mail::wsa::kConnAborted;
        case 2: return -mail::wsa::kShutdown;
        case 3: return -mail::wsa::kConnReset;
        case 4: return -mail::wsa::kWouldBlock;
        case 5: {  // raw bytes from the input
            const std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, size));
            return deliver(bytes, buffer, size);
        }
        case 6: {  // a run of one byte, long lines for few input bytes
            const char c = kAlphabet[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kAlphabet - 1)];
            return deliver(std::string(in.ConsumeIntegralInRange<std::size_t>(1, size), c), buffer, size);
        }
        default: {  // bytes drawn from the alphabet
            std::string bytes = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(1, 64));
            for (char& c : bytes)
                c = kAlphabet[static_cast<unsigned char>(c) % sizeof kAlphabet];
            return deliver(bytes, buffer, size);
        }
        }
    }

    // Takes all, part or none of what the line connection offers, or fails. `data` is
    // always the rest of its outbox, so it ends with the line that is being sent now.
    long sendSome(const char* data, std::size_t size)
    {
        std::size_t taken = size;
        switch (in.ConsumeIntegralInRange<int>(0, 15)) {
        case 15: return in.ConsumeBool() ? -mail::wsa::kConnReset : -mail::wsa::kConnAborted;
        case 14: return -mail::wsa::kWouldBlock;
        case 13: taken = in.ConsumeIntegralInRange<std::size_t>(1, size); break;
        default: break;
        }
        if (onSend)
            onSend(std::string(data, size));
        sent.append(data, taken);
        return static_cast<long>(taken);
    }

private:
    long deliver(const std::string& bytes, char* buffer, std::size_t size)
    {
        if (bytes.empty())
            return 0;  // the input ran out
        const std::size_t n = std::min(size, bytes.size());
        std::memcpy(buffer, bytes.data(), n);
        if (onData)
            onData(buffer, n);
        return static_cast<long>(n);
    }
};

// A connection's transport over the wire; tells when the line connection closes it.
class WireTransport final : public mail::Transport {
public:
    WireTransport(Wire& wire, bool& closed) : wire_(wire), closed_(closed) { closed_ = false; }

    bool waitReadable(int) override { return wire_.waitReadable(); }
    long receive(char* buffer, std::size_t size) override { return wire_.receive(buffer, size); }
    long sendSome(const char* data, std::size_t size) override { return wire_.sendSome(data, size); }
    void waitWritable(int) override {}
    void close() override { closed_ = true; }

private:
    Wire& wire_;
    bool& closed_;
};

// The line connection with the seam that puts a wire in place of a socket.
class Client : public mail::TIdTCPClient {
public:
    using mail::TIdTCPClient::attach;
};

}  // namespace fuzz
