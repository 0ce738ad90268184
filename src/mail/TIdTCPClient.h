// The line connection: one TCP connection that sends CR LF terminated lines and reads
// LF terminated ones, keeping the window alive during every wait.
#pragma once

#include "mail/Transport.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mail {

class TIdTCPClient {
public:
    static constexpr std::size_t kMaxLineLength = 16384;
    static constexpr std::size_t kRecvBufferSize = 32768;
    static constexpr int kReadSliceMs = 250;
    static constexpr int kConnectSliceMs = 125;
    static constexpr int kConnectLimitMs = 120000;
    static constexpr int kDefaultWait = -1;

    // Settings, set by the window before every connect.
    std::string Host = "127.0.0.1";
    std::int32_t Port = 110;        // only the low 16 bits reach the socket
    int ReadTimeout = 0;            // 0: the default wait has no limit
    bool ASCIIFilter = false;       // clears bit 7 of every byte as it arrives
    std::function<void()> OnConnected;

    TIdTCPClient() = default;
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    // The anti-freeze: called after every wait slice and every send so the window can
    // process its pending messages. Handlers may run nested inside it.
    void setProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }

    // Opens the connection and runs OnConnected before returning.
    void connect();
    // True while a socket is allocated; never probes the socket.
    bool connected() const { return transport_ != nullptr; }
    // Sends `text` and CR LF.
    void writeLine(const std::string& text);
    // Reads up to the next LF; a CR right before it is dropped. `waitMs` limits each
    // single wait for data, after which the read simply waits again.
    std::string readLine(int waitMs = kDefaultWait);
    // Shuts down, closes and releases the socket; the input buffer stays as it is.
    void disconnect();

    static std::string version() { return "9.00.10"; }

    // Bytes received that no read has taken yet.
    std::size_t bufferedBytes() const { return buffer_.size() - head_; }

protected:
    // Replaces the transport of an open connection (a TLS layer over the same socket).
    std::unique_ptr<Transport>& transport() { return transport_; }

private:
    void processMessages();
    void closeSocket();
    bool takeLine(std::string& line);

    std::function<void()> processMessages_;
    std::unique_ptr<Transport> transport_;
    bool hasHandler_ = false;   // from the first connect until disconnect()
    bool closed_ = false;       // the peer's close was seen, or we closed the socket
    std::string buffer_;
    std::size_t head_ = 0;      // start of the unread bytes in buffer_
    std::uint64_t serial_ = 0;  // counts connects, so a nested reconnect is noticed
};

}  // namespace mail
