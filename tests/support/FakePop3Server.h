#pragma once

// Scripted loopback server that plays the server side of a POP3 dialogue for
// tests. Plain C++20 and POSIX sockets so it cannot share event-loop state with
// the Qt code under test: it runs on its own thread and never needs the test's
// event loop to make progress.
//
// Typical use:
//
//   using namespace testsupport;
//   FakePop3Server srv({
//       Send("+OK ready\r\n"),
//       ExpectLine("USER alice"),
//       Send("+OK\r\n"),
//       ExpectLine("QUIT"),
//       Send("+OK bye\r\n"),
//       WaitForClientClose(2000),
//   });
//   client.connectToHost("127.0.0.1", srv.port());
//   ...
//   QVERIFY(srv.waitFinished(3000));
//   QVERIFY2(srv.mismatches().empty(), srv.mismatches().front().c_str());
//   auto gap = *srv.clientCloseSeenAt() - *srv.timeOfLine("QUIT");
//
// TLS: a script that starts with StartTls(cert, key) is POP3 over TLS from the first
// byte; StartTls after the "+OK" to STLS is RFC 2595. Every later step reads and writes
// through the TLS session, and received() holds the decrypted bytes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

struct bio_st;
struct ssl_st;

namespace testsupport {

struct Step {
    enum class Kind {
        Send,
        SendChunks,
        ExpectLine,
        ReadLine,
        Sleep,
        Close,
        Reset,
        WaitForClientClose,
        Hold,
        Deaf,
        StartTls,
    };
    Kind kind;
    std::string text;                 // Send bytes / expected line / StartTls certificate file
    std::vector<std::string> chunks;  // SendChunks pieces / StartTls key file
    int ms = 0;                       // delay, sleep or timeout
};

using Script = std::vector<Step>;
// A named type for "one script per connection": a bare nested braced list
// would be ambiguous between the two constructors.
using Scripts = std::vector<Script>;

// The log-in of alice with password secret, as the window performs it.
Script loginScript(const std::string& greeting = "+OK ready\r\n");
// One script after the other.
Script operator+(Script a, const Script& b);

// Writes exactly these bytes; no terminator is added.
Step Send(std::string bytes);
// Writes each piece with its own send call and waits delayMs between pieces,
// so the client sees the data split across reads.
Step SendChunks(std::vector<std::string> chunks, int delayMs);
// Reads the next line (through LF); it must equal `line` once CR LF / LF is
// stripped. A difference, or the connection ending first, is recorded in
// mismatches() and the script goes on.
Step ExpectLine(std::string line);
// Consumes the next line without checking it.
Step ReadLine();
// Pauses the script; client bytes arriving meanwhile are still recorded.
Step Sleep(int ms);
// Orderly close: the client sees end of stream.
Step Close();
// Abortive close: the client sees ECONNRESET.
Step Reset();
// Waits for the client to close (end of stream or a socket error) and records
// when that was seen; not seeing it within timeoutMs is a mismatch.
Step WaitForClientClose(int timeoutMs);
// Keeps the connection open and silent until the server is stopped. The
// script never finishes past this step.
Step Hold();
// Like Hold, but reads nothing either: the client's sends fill the socket buffers and then
// have to wait.
Step Deaf();
// Accepts a TLS handshake with this certificate (chain, PEM) and key; from here on the
// connection runs over TLS: Close() sends close_notify first, Reset() does not. Client
// bytes that an earlier step already read count as handshake bytes. A failed handshake
// (the client refusing the certificate, say) goes into ioErrors() as "TLS handshake:
// <reason>" and ends the connection's script.
Step StartTls(std::string certFile, std::string keyFile);

class FakePop3Server {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    struct Event {
        enum class Kind {
            Accepted,
            Sent,          // data: bytes written by one Send / one chunk
            LineReceived,  // data: line without CR LF
            ClientClosed,  // client's end of stream seen; data: "close_notify" when TLS ended first
            ClientError,   // data: strerror of the failing recv
            ServerClosed,
            ServerReset,
            TlsEstablished,  // data: the host name the client sent (SNI), empty without
        };
        std::size_t connection;
        Kind kind;
        std::string data;
        TimePoint at;
    };

    // Binds 127.0.0.1 on a kernel-chosen port and starts serving at once.
    // Each of `acceptCount` connections, accepted one after another, runs the
    // same script. Throws std::system_error if the socket cannot be set up.
    explicit FakePop3Server(Script script, int acceptCount = 1);
    // Connection i runs scripts[i]; connections are accepted one after another.
    explicit FakePop3Server(Scripts scripts);
    ~FakePop3Server();

    FakePop3Server(const FakePop3Server&) = delete;
    FakePop3Server& operator=(const FakePop3Server&) = delete;

    int port() const { return port_; }

    // Ends the worker thread and closes every socket; idempotent. Returns
    // quickly whatever the script is waiting on.
    void stop();

    // Everything the client sent, byte for byte; all connections concatenated.
    std::string received() const;
    std::string received(std::size_t connection) const;

    // Each entry names the connection and step, e.g.
    // `conn 0 step 3 ExpectLine: expected "USER alice", got "user alice"`.
    std::vector<std::string> mismatches() const;
    // Send failures (the client may legitimately be gone, so these are kept
    // apart from mismatches).
    std::vector<std::string> ioErrors() const;

    // True once every script has run to its end.
    bool finished() const;
    bool waitFinished(int timeoutMs) const;

    std::size_t connectionsAccepted() const;

    // When the client's close (or reset) was first seen on that connection.
    std::optional<TimePoint> clientCloseSeenAt(std::size_t connection = 0) const;
    // When the first complete line containing `text` arrived on that connection.
    std::optional<TimePoint> timeOfLine(std::string_view text, std::size_t connection = 0) const;
    std::vector<Event> events() const;

    // A loopback port on which nothing listens, for "connection refused" tests.
    static int refusedPort();

private:
    struct Connection {
        std::size_t index = 0;
        int fd = -1;
        std::string pending;      // read but not yet consumed by a line step
        std::string partialLine;  // for LineReceived events, independent of steps
        bool peerGone = false;    // end of stream or error seen
        ssl_st* tls = nullptr;    // the TLS session, once StartTls has run
        std::string tlsInput;     // client bytes read before StartTls, for the handshake
        int tlsError = 0;         // errno of the last failed socket call under TLS
    };
    struct IoResult {
        ssize_t n;  // > 0 bytes moved, 0 = end of stream (reads only)
        bool wouldBlock;
        int error;  // errno when n < 0 and !wouldBlock
    };
    enum class Wait { Ready, Timeout, Stopped };

    void run();
    void runScript(Connection& c, const Script& script);
    bool runStep(Connection& c, const Step& step, std::size_t stepIndex);
    bool startTls(Connection& c, const Step& step, std::size_t stepIndex);
    static void dropTls(Connection& c);
    // The socket under a TLS session. OpenSSL's own socket BIO writes with write(), and
    // its SIGPIPE would end the whole test run when a client has gone.
    static int tlsBioRead(bio_st* bio, char* buf, int len);
    static int tlsBioWrite(bio_st* bio, const char* buf, int len);

    // The only places that touch the connected socket's data path, so that a
    // TLS variant can replace them without changing the step logic.
    IoResult readSome(Connection& c, char* buf, std::size_t len);
    IoResult writeSome(Connection& c, const char* buf, std::size_t len);

    Wait waitFd(int fd, short events, std::optional<TimePoint> deadline, short* revents);
    void readAvailable(Connection& c);
    bool pumpUntil(Connection& c, std::optional<TimePoint> deadline);
    bool writeAll(Connection& c, std::string_view data, std::size_t stepIndex);
    bool nextLine(Connection& c, std::string& line, bool& complete);
    void closeOrderly(Connection& c);
    void closeAbortive(Connection& c);

    void record(std::size_t connection, Event::Kind kind, std::string data, TimePoint at);
    void addMismatch(const Connection& c, std::size_t stepIndex, const std::string& what);
    void addIoError(const Connection& c, std::size_t stepIndex, const std::string& what);

    Scripts scripts_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    // The flag answers "should I stop" between waits; the wake pipe is what
    // actually interrupts a wait that is already in progress.
    std::atomic<bool> stopRequested_{false};
    std::mutex stopMutex_;

    mutable std::mutex mutex_;
    mutable std::condition_variable finishedCv_;
    std::vector<std::string> received_;
    std::vector<std::string> mismatches_;
    std::vector<std::string> ioErrors_;
    std::vector<Event> events_;
    bool finished_ = false;

    std::thread worker_;
};

}  // namespace testsupport
