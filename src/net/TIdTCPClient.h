// The line connection: one TCP connection that sends CR LF terminated lines and reads
// LF terminated ones, keeping the window alive during every wait.
#pragma once

#include "net/LineRun.h"
#include "net/ReceiveBuffer.h"
#include "net/socket/Resolver.h"
#include "net/tls/TlsTransport.h"
#include "net/Transport.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mail {

class TIdTCPClient {
public:
    // The longest line held by default: as much as the reply pane holds, so a line the
    // pane could show is never refused here first.
    static constexpr std::size_t kDefaultMaxLineLength = std::size_t(1) << 30;
    static constexpr std::size_t kRecvBufferSize = 32768;
    // From this length on a line leaves in the memory it was received into (readReceivedLine).
    static constexpr std::size_t kLongLine = std::size_t(1) << 20;
    // While readReceivedLines waits, the wait ends early only once this much has come: a
    // server that writes a bulk reply a few KiB at a time would otherwise wake the window
    // (and give it its events) for every piece. The slice's end still takes what is there.
    static constexpr int kBulkLowWater = 64 * 1024;
    // Every wait (lookup, connect, TLS handshake, read, send) is cut into slices this
    // long, with the window's events handled between them: a person notices a stall of
    // about 50 ms, and an idle slice costs next to nothing. Data ends a slice at once.
    static constexpr int kWaitSliceMs = 10;
    static constexpr int kReadSliceMs = kWaitSliceMs;
    static constexpr int kConnectLimitMs = 120000;
    static constexpr int kDefaultWait = -1;

    // Settings, set by the window before every connect.
    std::string Host = "127.0.0.1";
    std::int32_t Port = 110;  // only the low 16 bits reach the socket
    int ReadTimeout = 0;      // 0: the default wait has no limit
    // Clears bit 7 of every byte shown. Lines and the ends of replies are found on the
    // bytes as received: the filter changes only what the window shows (MailExchange).
    bool ASCIIFilter = false;
    std::function<void()> OnConnected;
    // POP3 over TLS from the first byte on this port (RFC 8314), every other port plain.
    // The program leaves it at 995; tests point it at a private server's TLS port, which
    // is a random one.
    std::int32_t ImplicitTlsPort = 995;
    // A PEM file of CA certificates the person trusts besides the system's; empty: none.
    std::string PrivateCaFile;
    // The server's certificate did not verify (at a connect or after STLS): the person
    // decides whether to go on with it. Handlers run nested while this waits. Unset, the
    // certificate is refused.
    std::function<CertificateDecision(const CertificateReport&)> OnUnverifiedCertificate;
    // How long a connect (name lookup, TCP connect and TLS handshake together) may take
    // in all. The program leaves it at two minutes; tests shorten it to see the limit at work.
    int ConnectLimitMs = kConnectLimitMs;
    // The most bytes a line may have before its LF (a CR before the LF counts). A longer
    // one fails the read and closes the connection: its bytes could never be taken, and
    // every later reply would queue up behind them.
    std::size_t MaxLineLength = kDefaultMaxLineLength;
    // How a name is looked up, on a worker thread: the system's resolver unless a test
    // puts its own in.
    LookupFunction Lookup = sock::lookup;

    TIdTCPClient() = default;
    ~TIdTCPClient();
    TIdTCPClient(const TIdTCPClient&) = delete;
    TIdTCPClient& operator=(const TIdTCPClient&) = delete;

    // The anti-freeze: called after every wait slice and every send so the window can
    // process its pending messages. Handlers may run nested inside it.
    void setProcessMessages(std::function<void()> processMessages) { processMessages_ = std::move(processMessages); }

    // Opens the connection (with the TLS handshake on the implicit TLS port) and runs
    // OnConnected before returning. The whole open has one time limit.
    void connect();
    // RFC 2595: the server answered STLS with +OK, so the connection goes on over TLS,
    // checked against the host of the connect. Failing, it closes the connection.
    void startTls();
    // The TLS session of the open connection (its protocol empty while the handshake
    // runs); nothing for a plain one.
    std::optional<TlsSession> tlsSession() const;
    // What the server of the open TLS connection presented and what verification found.
    std::optional<CertificateReport> certificateReport() const;
    // Why the last connect or startTls failed (Windows-1251); empty when it did not.
    const std::string& failureReason() const { return failure_; }
    // True while a socket is allocated (from the start of a connect attempt on, its
    // lookup included); never probes the socket.
    bool connected() const { return transport_ != nullptr; }
    // True while a connect attempt looks up, connects or shakes hands: no POP3 session
    // stands yet, and OnConnected has not run.
    bool connecting() const { return connecting_; }
    // Where the open connection goes: "127.0.0.1:110", "[::1]:995"; empty while none stands.
    const std::string& peerAddress() const { return peerAddress_; }
    // Sends `text` and CR LF. While the server takes nothing, it waits as a read does,
    // without a limit of its own; a line sent by a nested handler meanwhile goes out
    // whole after this one.
    void writeLine(const std::string& text);
    // Reads up to the next LF; a CR right before it is dropped. `waitMs` limits each
    // single wait for data, after which the read simply waits again.
    std::string readLine(int waitMs = kDefaultWait);
    // The same read, the line left in the input memory (valid until the next read on this
    // connection, nested ones included) and a line of kLongLine bytes or more handed over in
    // the memory it was received into: no line is copied on its way to the window.
    ReceivedLine readReceivedLine(int waitMs = kDefaultWait);
    // The same wait, then every whole line waiting in the input memory at once, up to and
    // including the first that equals `lastLine` (the lines after it stay for the next
    // read). A line readReceivedLine would hand over in its own memory (kLongLine bytes or
    // more), one too long, or the empty text after a close comes alone, as single().
    void readReceivedLines(LineRun& run, std::string_view lastLine, int waitMs = kDefaultWait);
    // Waits up to `limitMs`, the window working, until something is there to read: a
    // received byte, the server's close or a failure. False when the time ran out first.
    bool waitForInput(int limitMs);
    // How an open connection that no read waits on stands (checkIdle).
    enum class IdleState { Open, Closed, Reset };
    // Looks, without waiting and without the window working, whether the server has
    // closed or reset the connection. Bytes that came meanwhile go into the input buffer
    // for the next read (up to `keepAtMost` buffered bytes; more is left in the socket).
    // On a close the socket is closed as a read that saw it would; on a reset it stays,
    // as after a read.
    IdleState checkIdle(std::size_t keepAtMost);
    // Shuts down, closes and releases the socket; the input buffer stays as it is.
    void disconnect();
    // RFC 1939, section 6: after its reply to QUIT the server closes the connection.
    // Waits up to `limitMs` for that close, keeping whatever arrives in the input buffer,
    // then closes our end as disconnect() does. Returns false, touching nothing, when a
    // handler that ran meanwhile opened another connection.
    bool closeAfterFarewell(int limitMs);

    static std::string version() { return "9.00.10"; }

    // Bytes handed to writeLine() that the server has not taken yet.
    std::size_t unsentBytes() const { return outbox_.size() - outboxHead_; }
    // The input memory held now, in bytes.
    std::size_t inputCapacity() const { return buffer_.capacity(); }
    // Bytes received that no read has taken yet.
    std::size_t bufferedBytes() const { return buffer_.size() - head_; }
    // Bytes received since this object was made: with bufferedBytes() it tells where in
    // the stream the last line read ended.
    std::uint64_t receivedBytes() const { return received_; }

protected:
    // Replaces the transport of an open connection (a TLS layer over the same socket).
    std::unique_ptr<Transport>& transport() { return transport_; }
    // Puts an open connection over `transport` in place, as a successful connect leaves
    // it but without a socket or OnConnected: the seam for byte-level tests and fuzzing.
    void attach(std::unique_ptr<Transport> transport);

private:
    void processMessages();
    void closeSocket();
    bool takeLine(ReceivedLine& line);
    bool takeLines(LineRun& run, std::string_view lastLine);
    // The wait of every read: `take` returns true once it has what the read returns. False
    // when a close cut off a line, which the read then reports as the one empty text.
    template <class Take> bool readWith(int waitMs, bool bulk, Take take);
    // Waits up to `ms` for data as waitReadable does, on `lowWater` bytes at least.
    bool waitReadable(int ms, int lowWater);
    long receiveIntoBuffer();
    void resetInput();
    // Puts `transport` in place as the connection of a new session (a new serial), the
    // input, close and failure of the last one forgotten.
    std::uint64_t beginSession(std::unique_ptr<Transport> transport);
    void handshake(std::uint64_t serial, std::chrono::steady_clock::time_point start);
    // The handshake is through with a certificate that did not verify: asks the person.
    void decideOnCertificate(std::uint64_t serial, TlsTransport* tls);
    void afterConnectSlice(std::uint64_t serial, const Transport* attempt, std::chrono::steady_clock::time_point start);
    void noteFailure(std::exception_ptr failure);

    std::function<void()> processMessages_;
    std::unique_ptr<Transport> transport_;
    bool hasHandler_ = false;  // from the first connect until disconnect()
    bool closed_ = false;      // the peer's close was seen, or we closed the socket
    bool connecting_ = false;  // an attempt is under way and OnConnected has not run
    ReceiveBuffer buffer_;
    std::size_t head_ = 0;       // start of the unread bytes in buffer_
    std::size_t scanned_ = 0;    // unread bytes known to hold no LF, so a long line is searched once
    // The last receive took all the socket had (it found nothing, or less than it had room
    // for): the next one waits first, as a receive then would most likely find nothing.
    bool drained_ = false;
    int lowWater_ = 1;  // the socket's, as set last
    std::uint64_t serial_ = 0;   // counts connects, so a nested reconnect is noticed
    std::string connectedHost_;  // what the certificate must be for, whatever Host becomes
    std::uint16_t connectedPort_ = 0;
    std::string connectedCaFile_;
    std::string failure_;
    std::string peerAddress_;
    // Lines handed to writeLine() and not yet taken by the socket, in order. Counted in
    // bytes since the connect, so each writeLine knows when its own line has gone.
    std::string outbox_;
    std::size_t outboxHead_ = 0;  // start of the bytes in outbox_ not yet sent
    std::uint64_t outboxQueued_ = 0;
    std::uint64_t outboxSent_ = 0;
    // All bytes received, for receivedBytes().
    std::uint64_t received_ = 0;
    // When the window last handled its events during a wait or read.
    std::chrono::steady_clock::time_point lastEvents_{};
};

}  // namespace mail
