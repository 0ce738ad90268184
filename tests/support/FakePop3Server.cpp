/*
 * Runs a list of scripted steps against real loopback connections on a worker thread, while the
 * test thread reads the outcome through locked getters. The constructors open the listening socket
 * and start run(), which accepts one client per script and hands it to runScript() and runStep().
 * Steps move bytes through readSome() and writeSome(), plain or under TLS, and sleep in waitFd(),
 * which a stop request interrupts. Client bytes go into the connection's own buffers for the steps
 * and, under mutex_, into received_ and events_ for the test. Differences from the script become
 * mismatches_ or ioErrors_ entries, and mostly the script carries on after them.
 */
#include "FakePop3Server.h"

#include "support/TestSockets.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <system_error>
#include <utility>

namespace testsupport {

// ExpectLine compares exactly, case included, so a client that sends "USER alice" produces a
// mismatch here. The five steps become indices 0 to 4 of whatever script they open.
Script loginScript(const std::string& greeting)
{
    return {Send(greeting), ExpectLine("user alice"), Send("+OK\r\n"), ExpectLine("pass secret"),
            Send("+OK Logged in.\r\n")};
}

// Takes the first script by value, so the caller's copy stays as it was. Step numbers in messages
// count through the joined script: after loginScript() with its five steps, the first step of b is
// reported as step 5.
Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Step Send(std::string bytes)
{
    return Step{Step::Kind::Send, std::move(bytes), {}, 0};
}

Step SendChunks(std::vector<std::string> chunks, int delayMs)
{
    return Step{Step::Kind::SendChunks, {}, std::move(chunks), delayMs};
}

Step ExpectLine(std::string line)
{
    return Step{Step::Kind::ExpectLine, std::move(line), {}, 0};
}

Step ReadLine()
{
    return Step{Step::Kind::ReadLine, {}, {}, 0};
}

Step Sleep(int ms)
{
    return Step{Step::Kind::Sleep, {}, {}, ms};
}

Step Close()
{
    return Step{Step::Kind::Close, {}, {}, 0};
}

Step Reset()
{
    return Step{Step::Kind::Reset, {}, {}, 0};
}

Step WaitForClientClose(int timeoutMs)
{
    return Step{Step::Kind::WaitForClientClose, {}, {}, timeoutMs};
}

Step Hold()
{
    return Step{Step::Kind::Hold, {}, {}, 0};
}

Step Deaf()
{
    return Step{Step::Kind::Deaf, {}, {}, 0};
}

// The key path travels as the only entry of chunks, because a Step has a single text field and the
// certificate path occupies it. startTls() unpacks both again.
Step StartTls(std::string certFile, std::string keyFile)
{
    return Step{Step::Kind::StartTls, std::move(certFile), {std::move(keyFile)}, 0};
}

namespace {

// Gives addMismatch() the name it prints. With no default case, compilers can warn when a new Kind
// is missing here; the final return covers a value outside the enum.
const char* kindName(Step::Kind k)
{
    switch (k) {
    case Step::Kind::Send: return "Send";
    case Step::Kind::SendChunks: return "SendChunks";
    case Step::Kind::ExpectLine: return "ExpectLine";
    case Step::Kind::ReadLine: return "ReadLine";
    case Step::Kind::Sleep: return "Sleep";
    case Step::Kind::Close: return "Close";
    case Step::Kind::Reset: return "Reset";
    case Step::Kind::WaitForClientClose: return "WaitForClientClose";
    case Step::Kind::Hold: return "Hold";
    case Step::Kind::Deaf: return "Deaf";
    case Step::Kind::StartTls: return "StartTls";
    }
    return "?";
}

// Mismatch messages end up in test failure output, where raw CR/LF or binary
// bytes would be invisible or garble the log, and a 100 kB line would bury it.
std::string quoted(std::string_view s)
{
    // Counts input bytes, not escaped output. A 300-byte string shows its first 200 bytes, then
    // the closing quote and "... (300 bytes)".
    constexpr std::size_t maxShown = 200;
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < maxShown; ++i) {
        // Without the unsigned cast, a byte such as 0xe9 could be negative where char is signed,
        // pass as a control character and print sign-extended as \xffffffe9 instead of \xe9.
        const auto ch = static_cast<unsigned char>(s[i]);
        switch (ch) {
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        default:
            if (ch < 0x20 || ch >= 0x7f) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", ch);
                out += hex;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    out += "\"";
    if (s.size() > maxShown)
        out += "... (" + std::to_string(s.size()) + " bytes)";
    return out;
}

// Removes at most one LF and then at most one CR, in that order, so "QUIT\r\n" and "QUIT\n" both
// become "QUIT" while "QUIT\r\r\n" keeps one CR. A CR at the end goes even when no LF followed it.
std::string stripEol(std::string line)
{
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The reason of the first queued OpenSSL error, and the queue emptied.
std::string takeTlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "no OpenSSL error queued";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Limits the handshake as a whole, not each wait within it, so a client that trickles bytes cannot
// extend it.
constexpr int kTlsHandshakeLimitMs = 10000;

// Reads errno on entry, so a caller that has to clean up first must save errno and restore it, as
// bindLoopback() does.
[[noreturn]] void throwErrno(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// Takes the descriptor by reference and leaves -1 behind, which makes a second call harmless. The
// steps also rely on that -1 to tell that the script has already closed the connection.
void closeFd(int& fd)
{
    if (fd >= 0) {
        net::closeSocket(fd);
        fd = -1;
    }
}

// Returns a bound (not listening) loopback socket and its port.
int bindLoopback(int& port)
{
    const int fd = net::openStream(true);
    if (fd < 0)
        throwErrno("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide;
    // getsockname() below reads back which one it chose.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) < 0) {
        // Closing the socket may overwrite errno, and the exception has to carry the reason of the
        // failed bind or getsockname.
        const int saved = errno;
        net::closeSocket(fd);
        errno = saved;
        throwErrno("bind 127.0.0.1:0");
    }
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

// Copies the script once per expected connection. A negative count is raised to 0 first, as the
// cast to size_t would otherwise turn it into a huge number. With 0 the worker accepts nobody,
// closes the listener and reports finished at once.
FakePop3Server::FakePop3Server(Script script, int acceptCount)
    : FakePop3Server(Scripts(static_cast<std::size_t>(std::max(acceptCount, 0)), script))
{
}

// Sets up the wake pair, the listener and port_ before the worker starts, so port() needs no lock:
// nothing writes port_ afterwards. A client may connect as soon as the constructor returns,
// because the socket is already listening.
FakePop3Server::FakePop3Server(Scripts scripts) : scripts_(std::move(scripts))
{
    int wake[2];
    if (!net::wakePair(wake))
        throwErrno("wake pipe");
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    try {
        listenFd_ = bindLoopback(port_);
        if (::listen(listenFd_, 16) < 0)
            throwErrno("listen");
    } catch (...) {
        // When this constructor throws, the destructor does not run, so the descriptors opened so
        // far have to be closed here. Those never opened are still -1 and are skipped.
        closeFd(listenFd_);
        closeFd(wakeRead_);
        closeFd(wakeWrite_);
        throw;
    }
    // Has to happen before the thread starts: readAvailable() indexes received_ by connection
    // without growing it.
    received_.resize(scripts_.size());
    worker_ = std::thread([this] { run(); });
}

FakePop3Server::~FakePop3Server()
{
    stop();
}

void FakePop3Server::stop()
{
    // Serialises callers. A second stop() finds the thread joined and the descriptors at -1, so it
    // has nothing left to close.
    std::lock_guard<std::mutex> guard(stopMutex_);
    stopRequested_ = true;
    // The byte is never drained, so every later poll in the worker wakes too.
    if (wakeWrite_ >= 0)
        net::wake(wakeWrite_);
    // The worker polls the wake pipe and the listener until it returns, so they may be closed only
    // after the join; otherwise it could poll a descriptor number that had been reused.
    if (worker_.joinable())
        worker_.join();
    closeFd(listenFd_);
    closeFd(wakeRead_);
    closeFd(wakeWrite_);
    finishedCv_.notify_all();
}

// Thread body: one pass per script, each with a fresh Connection. completedAll turns false on a
// stop or a fatal accept error, and then finished_ stays false. A script that ends early for
// another reason, such as a failed TLS handshake, does not clear it, so the next connection is
// still served.
void FakePop3Server::run()
{
    bool completedAll = true;
    for (std::size_t i = 0; i < scripts_.size() && completedAll; ++i) {
        Connection c;
        c.index = i;
        while (c.fd < 0) {
            short rev = 0;
            if (waitFd(listenFd_, POLLIN, std::nullopt, &rev) != Wait::Ready) {
                completedAll = false;
                break;
            }
            c.fd = net::acceptSocket(listenFd_, true);
            // A pending client can vanish between the poll and the accept. These errno values send
            // the loop back to waiting; any other one ends the service, since the remaining
            // scripts could not be run.
            if (c.fd < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                addIoError(c, 0, std::string("accept: ") + std::strerror(errno));
                completedAll = false;
                break;
            }
        }
        if (!completedAll)
            break;
        // Once the last expected client is in, further connects should be
        // refused rather than sit unanswered in the backlog.
        if (i + 1 == scripts_.size())
            closeFd(listenFd_);
        // Without this, SendChunks pieces can be held back by Nagle until the
        // client's delayed ACK, blurring the timing the test asked for.
        const int one = 1;
        net::setOption(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        record(i, Event::Kind::Accepted, {}, Clock::now());

        runScript(c, scripts_[i]);
        if (stopRequested_)
            completedAll = false;
        // A script that ran out of steps without Close or Reset gets an orderly close with its
        // ServerClosed event. After a stop the descriptor is just closed, with no event and no
        // draining.
        if (c.fd >= 0) {
            if (completedAll)
                closeOrderly(c);
            else
                closeFd(c.fd);
        }
        // The TLS session holds a pointer to c, so it must be gone before c leaves scope at the
        // end of this pass.
        dropTls(c);
    }
    closeFd(listenFd_);
    if (completedAll) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    finishedCv_.notify_all();
}

void FakePop3Server::runScript(Connection& c, const Script& script)
{
    for (std::size_t s = 0; s < script.size(); ++s) {
        if (stopRequested_ || !runStep(c, script[s], s))
            return;
    }
}

// Returns whether the script should go on. Mismatches and failed sends return true, so one
// difference does not hide the later ones; false means a stop, a failed TLS start or a step that
// ends only by a stop.
bool FakePop3Server::runStep(Connection& c, const Step& step, std::size_t stepIndex)
{
    switch (step.kind) {
    case Step::Kind::Send: return writeAll(c, step.text, stepIndex);

    case Step::Kind::SendChunks:
        for (std::size_t i = 0; i < step.chunks.size(); ++i) {
            if (!writeAll(c, step.chunks[i], stepIndex))
                return false;
            // Pauses between pieces only, not after the last: three chunks with a delay of 50 ms
            // take two pauses, about 100 ms. Client bytes arriving in a pause are read and
            // recorded.
            if (i + 1 < step.chunks.size() && !pumpUntil(c, Clock::now() + std::chrono::milliseconds(step.ms)))
                return false;
        }
        return true;

    case Step::Kind::ExpectLine:
    case Step::Kind::ReadLine: {
        const bool closedByUs = c.fd < 0;
        std::string line;
        bool complete = false;
        if (!nextLine(c, line, complete))
            return false;
        // The stream ended before an LF came. ReadLine reports this too, although it does not
        // check the content of a complete line.
        if (!complete) {
            std::string what = step.kind == Step::Kind::ExpectLine ? "expected " + quoted(step.text) + ", but "
                                                                   : std::string("no line: ");
            what += closedByUs ? "the server had already closed the connection" : "the client's side ended";
            if (!line.empty())
                what += " after partial line " + quoted(line);
            addMismatch(c, stepIndex, what);
            return true;
        }
        if (step.kind == Step::Kind::ExpectLine) {
            const std::string got = stripEol(line);
            if (got != step.text)
                addMismatch(c, stepIndex, "expected " + quoted(step.text) + ", got " + quoted(got));
        }
        return true;
    }

    case Step::Kind::Sleep: return pumpUntil(c, Clock::now() + std::chrono::milliseconds(step.ms));

    case Step::Kind::Close:
        if (c.fd < 0)
            addMismatch(c, stepIndex, "connection already closed by the script");
        else
            closeOrderly(c);
        return true;

    case Step::Kind::Reset:
        if (c.fd < 0)
            addMismatch(c, stepIndex, "connection already closed by the script");
        else
            closeAbortive(c);
        return true;

    case Step::Kind::WaitForClientClose: {
        if (c.fd < 0) {
            addMismatch(c, stepIndex, "the server had already closed the connection");
            return true;
        }
        // Computed once, so a client that keeps sending does not push the deadline back. If an
        // earlier step has already seen the client leave, the loop is skipped and the step passes
        // at once.
        const auto deadline = Clock::now() + std::chrono::milliseconds(step.ms);
        while (!c.peerGone) {
            short rev = 0;
            const Wait w = waitFd(c.fd, POLLIN, deadline, &rev);
            if (w == Wait::Stopped)
                return false;
            if (w == Wait::Timeout) {
                addMismatch(c, stepIndex, "client did not close within " + std::to_string(step.ms) + " ms");
                return true;
            }
            readAvailable(c);
        }
        // Whatever the client sent before closing belongs to this step; it is
        // already in received().
        c.pending.clear();
        return true;
    }

    case Step::Kind::Hold:
        // Only a stop ends this, which is exactly "a server that never answers".
        pumpUntil(c, std::nullopt);
        return false;

    case Step::Kind::Deaf: {
        // Waits on the wake pipe alone: not a byte of the client's is taken.
        short revents = 0;
        waitFd(-1, 0, std::nullopt, &revents);
        return false;
    }

    case Step::Kind::StartTls: return startTls(c, step, stepIndex);
    }
    return true;
}

// Read callback of the custom BIO. It first hands out the bytes taken from the socket before
// StartTls, over several calls if len is smaller, and only then reads the socket. The retry flag
// is what makes OpenSSL report WANT_READ instead of a failure; a real error leaves its errno in
// tlsError.
int FakePop3Server::tlsBioRead(bio_st* bio, char* buf, int len)
{
    auto* c = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    if (!c->tlsInput.empty()) {
        const std::size_t n = std::min(c->tlsInput.size(), static_cast<std::size_t>(len));
        std::memcpy(buf, c->tlsInput.data(), n);
        c->tlsInput.erase(0, n);
        return static_cast<int>(n);
    }
    for (;;) {
        const ssize_t n = net::receive(c->fd, buf, static_cast<std::size_t>(len));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        else
            c->tlsError = errno;
        return -1;
    }
}

// Write counterpart of tlsBioRead(). A full send buffer sets the retry flag, which surfaces as
// WANT_WRITE; a short write is returned as its count, and OpenSSL comes back with the rest.
int FakePop3Server::tlsBioWrite(bio_st* bio, const char* buf, int len)
{
    auto* c = static_cast<Connection*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = net::sendSome(c->fd, buf, static_cast<std::size_t>(len));
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        else
            c->tlsError = errno;
        return -1;
    }
}

namespace {

// OpenSSL flushes the BIO after writing handshake messages and treats a result of 0 as failure, so
// flush must answer 1 even though nothing is buffered here. Other commands get 0, meaning
// unsupported.
long tlsBioCtrl(BIO*, int command, long, void*)
{
    return command == BIO_CTRL_FLUSH ? 1 : 0;
}

}  // namespace

// Turns a plain connection into a TLS one and drives the handshake to its end. Using the step on a
// closed or already encrypted connection is a mismatch and the script continues; unreadable key
// files or a failed handshake are I/O errors and end it.
bool FakePop3Server::startTls(Connection& c, const Step& step, std::size_t stepIndex)
{
    if (c.fd < 0) {
        addMismatch(c, stepIndex, "connection already closed by the script");
        return true;
    }
    if (c.tls != nullptr) {
        addMismatch(c, stepIndex, "TLS is already running on this connection");
        return true;
    }
    // Built once per process and shared by all servers, since each BIO_get_new_index() call uses
    // up a type number. Initialisation of a local static is thread-safe, which matters with
    // several workers.
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "fake pop3 socket");
        BIO_meth_set_read(m, &FakePop3Server::tlsBioRead);
        BIO_meth_set_write(m, &FakePop3Server::tlsBioWrite);
        BIO_meth_set_ctrl(m, tlsBioCtrl);
        return m;
    }();

    ERR_clear_error();
    const std::string& certFile = step.text;
    const std::string keyFile = step.chunks.empty() ? std::string() : step.chunks.front();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr || SSL_CTX_use_certificate_chain_file(context, certFile.c_str()) != 1
        || SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        addIoError(c, stepIndex, "cannot load " + certFile + " / " + keyFile + ": " + takeTlsError());
        SSL_CTX_free(context);
        return false;
    }
    // A client that drops the TCP connection without close_notify has still closed it.
    SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL* ssl = SSL_new(context);
    // SSL_new() took its own reference to the context, so this only gives up ours; the context
    // lives as long as the session.
    SSL_CTX_free(context);
    BIO* bio = BIO_new(method);
    // The callbacks find the socket through this pointer, so c must stay at the same address until
    // dropTls().
    BIO_set_data(bio, &c);
    // A BIO that is not marked as initialised refuses reads and writes.
    BIO_set_init(bio, 1);
    // The session now owns the BIO, and passing the same one for both directions uses up a single
    // reference. The descriptor still belongs to c.
    SSL_set_bio(ssl, bio, bio);
    c.tls = ssl;
    // Bytes that arrived together with an earlier line, such as a ClientHello right behind STLS,
    // are already off the socket, so the handshake must get them from here. The line buffers are
    // emptied so that they do not end up in front of the first decrypted line.
    c.tlsInput = std::move(c.pending);
    c.pending.clear();
    c.partialLine.clear();

    const auto deadline = Clock::now() + std::chrono::milliseconds(kTlsHandshakeLimitMs);
    for (;;) {
        // SSL_get_error() also looks at the thread's error queue, so an old entry could disguise a
        // plain "try again" as a failure.
        ERR_clear_error();
        c.tlsError = 0;
        const int r = SSL_accept(ssl);
        if (r == 1)
            break;
        const int error = SSL_get_error(ssl, r);
        // Translates what OpenSSL is waiting for into poll events; 0 marks a failure that waiting
        // cannot cure.
        const short events = error == SSL_ERROR_WANT_READ ? POLLIN : error == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (events == 0) {
            std::string why = takeTlsError();
            if (c.tlsError != 0)
                why += std::string(" (") + std::strerror(c.tlsError) + ")";
            addIoError(c, stepIndex, "TLS handshake: " + why);
            // With the session gone, the closing code in run() treats the socket as plain and does
            // not call SSL_shutdown() on a failed handshake.
            dropTls(c);
            return false;
        }
        short rev = 0;
        const Wait w = waitFd(c.fd, events, deadline, &rev);
        if (w == Wait::Stopped)
            return false;
        if (w == Wait::Timeout) {
            addIoError(c, stepIndex, "TLS handshake: no answer within " + std::to_string(kTlsHandshakeLimitMs) + " ms");
            dropTls(c);
            return false;
        }
    }
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    record(c.index, Event::Kind::TlsEstablished, name != nullptr ? name : "", Clock::now());
    return true;
}

// Frees the session together with its BIO but leaves the socket open. Callers that want a
// close_notify must send it beforehand, as closeOrderly() does.
void FakePop3Server::dropTls(Connection& c)
{
    if (c.tls != nullptr) {
        SSL_free(c.tls);
        c.tls = nullptr;
    }
    c.tlsInput.clear();
}

// Makes one read attempt and reduces plain and TLS results to the same three cases: bytes or end
// of stream, would block, or an error number. It does not wait; that is left to the callers.
FakePop3Server::IoResult FakePop3Server::readSome(Connection& c, char* buf, std::size_t len)
{
    if (c.tls != nullptr) {
        ERR_clear_error();
        c.tlsError = 0;
        // SSL_read() takes an int length, hence the cap before the cast.
        const int n = SSL_read(c.tls, buf, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
        if (n > 0)
            return {n, false, 0};
        switch (SSL_get_error(c.tls, n)) {
        case SSL_ERROR_WANT_READ:
        case SSL_ERROR_WANT_WRITE: return {-1, true, 0};
        case SSL_ERROR_ZERO_RETURN: return {0, false, 0};
        // A protocol failure has no errno of its own, so EPROTO stands in and callers can pass the
        // value to strerror() either way.
        default: ERR_clear_error(); return {-1, false, c.tlsError != 0 ? c.tlsError : EPROTO};
        }
    }
    for (;;) {
        const ssize_t n = net::receive(c.fd, buf, len);
        if (n >= 0)
            return {n, false, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {-1, true, 0};
        return {-1, false, errno};
    }
}

// Makes one write attempt, possibly a partial one. After a "would block" under TLS, OpenSSL
// expects the same data again, which holds because writeAll() advances its offset only by bytes
// reported as written.
FakePop3Server::IoResult FakePop3Server::writeSome(Connection& c, const char* buf, std::size_t len)
{
    if (c.tls != nullptr) {
        ERR_clear_error();
        c.tlsError = 0;
        const int n = SSL_write(c.tls, buf, static_cast<int>(std::min<std::size_t>(len, 1 << 30)));
        if (n > 0)
            return {n, false, 0};
        const int error = SSL_get_error(c.tls, n);
        if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ)
            return {-1, true, 0};
        ERR_clear_error();
        return {-1, false, c.tlsError != 0 ? c.tlsError : EPROTO};
    }
    for (;;) {
        const ssize_t n = net::sendSome(c.fd, buf, len);
        if (n >= 0)
            return {n, false, 0};
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return {-1, true, 0};
        return {-1, false, errno};
    }
}

// The worker's single place to sleep. Without a deadline it waits indefinitely; with one that has
// already passed it returns Timeout without polling, so Sleep(0) reads nothing. A negative fd
// waits on the wake pipe alone. A poll failure other than EINTR is reported as Stopped as well.
FakePop3Server::Wait FakePop3Server::waitFd(int fd, short events, std::optional<TimePoint> deadline, short* revents)
{
    for (;;) {
        if (stopRequested_)
            return Wait::Stopped;
        int timeoutMs = -1;
        if (deadline) {
            const auto now = Clock::now();
            if (now >= *deadline)
                return Wait::Timeout;
            // Rounding up keeps a sub-millisecond remainder from spinning.
            timeoutMs = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*deadline - now).count());
        }
        // When fd is negative the second entry is only a filler, and the count of 1 keeps poll
        // from looking at it.
        pollfd fds[2] = {net::pollEntry(wakeRead_, POLLIN), net::pollEntry(fd >= 0 ? fd : wakeRead_, events)};
        const std::size_t count = fd >= 0 ? 2 : 1;
        const int r = net::pollSockets(fds, count, timeoutMs);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Stopped;
        }
        // Checked before the socket, so a stop wins even if the client keeps sending.
        if (fds[0].revents != 0)
            return Wait::Stopped;
        if (count == 2 && fds[1].revents != 0) {
            *revents = fds[1].revents;
            // Hang-ups and errors also count as ready; the caller's next read or write finds out
            // the cause.
            return Wait::Ready;
        }
    }
}

// Drains the connection until a read would block, the stream ends or an error comes. Going on
// until "would block" matters under TLS, where OpenSSL may hold decrypted bytes that poll() on the
// socket cannot show. The peerGone flag ensures that the end is recorded once.
void FakePop3Server::readAvailable(Connection& c)
{
    char buf[16384];
    while (c.fd >= 0 && !c.peerGone) {
        const IoResult r = readSome(c, buf, sizeof buf);
        const auto now = Clock::now();
        if (r.wouldBlock)
            return;
        if (r.n == 0) {
            c.peerGone = true;
            const bool notified = c.tls != nullptr && (SSL_get_shutdown(c.tls) & SSL_RECEIVED_SHUTDOWN) != 0;
            record(c.index, Event::Kind::ClientClosed, notified ? "close_notify" : "", now);
            return;
        }
        if (r.n < 0) {
            c.peerGone = true;
            record(c.index, Event::Kind::ClientError, std::strerror(r.error), now);
            return;
        }
        const std::string_view data(buf, static_cast<std::size_t>(r.n));
        c.pending.append(data);

        // Lines are timestamped on arrival, not when a step consumes them, so
        // a Sleep in the script does not skew the timing a test measures.
        std::vector<std::string> lines;
        c.partialLine.append(data);
        std::size_t start = 0;
        // Cuts out complete lines and keeps the rest for the next read: "QUIT\r\nNO" yields the
        // event line "QUIT" and leaves "NO" in partialLine.
        for (std::size_t nl; (nl = c.partialLine.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(stripEol(c.partialLine.substr(start, nl + 1 - start)));
        c.partialLine.erase(0, start);

        // One lock covers both updates, so a test that sees a line event also finds its bytes in
        // received(). The buffers in c need no lock, as only the worker uses them.
        std::lock_guard<std::mutex> lock(mutex_);
        received_[c.index].append(data);
        for (auto& l : lines)
            events_.push_back({c.index, Event::Kind::LineReceived, std::move(l), now});
    }
}

// Reads and records client data until the deadline, returning true then and false on a stop.
// Nothing is consumed, so lines that arrive during a Sleep wait in pending for the next
// ExpectLine.
bool FakePop3Server::pumpUntil(Connection& c, std::optional<TimePoint> deadline)
{
    for (;;) {
        // A socket at end of stream stays readable, so polling it further would spin; from then on
        // only the wake pipe and the deadline are watched.
        const bool canRead = c.fd >= 0 && !c.peerGone;
        short rev = 0;
        const Wait w = waitFd(canRead ? c.fd : -1, POLLIN, deadline, &rev);
        if (w == Wait::Stopped)
            return false;
        if (w == Wait::Timeout)
            return true;
        readAvailable(c);
    }
}

// Sends all of data or records why not. Only a stop returns false; a client that has gone is noted
// in ioErrors_ and the script continues. The Sent event comes after the last byte was taken, so a
// send that fails halfway leaves none.
bool FakePop3Server::writeAll(Connection& c, std::string_view data, std::size_t stepIndex)
{
    if (c.fd < 0) {
        addIoError(c, stepIndex, "send after the server closed the connection");
        return true;
    }
    std::size_t off = 0;
    while (off < data.size()) {
        const IoResult r = writeSome(c, data.data() + off, data.size() - off);
        if (r.n > 0) {
            off += static_cast<std::size_t>(r.n);
            continue;
        }
        if (r.wouldBlock) {
            // Keep reading while blocked on a full send buffer: a client that
            // writes before it reads would otherwise deadlock with us.
            const short events = static_cast<short>(POLLOUT | (c.peerGone ? 0 : POLLIN));
            short rev = 0;
            if (waitFd(c.fd, events, std::nullopt, &rev) == Wait::Stopped)
                return false;
            if (rev & POLLIN)
                readAvailable(c);
            continue;
        }
        addIoError(c, stepIndex, std::string("send: ") + std::strerror(r.error));
        return true;
    }
    record(c.index, Event::Kind::Sent, std::string(data), Clock::now());
    return true;
}

// Takes the next line, LF included, from pending and reads more when there is none. With "user
// alice\r\npass" buffered it returns "user alice\r\n" and keeps "pass". Lines already buffered are
// still delivered after the client has closed; the unfinished remainder then comes out with
// complete set to false. There is no time limit, so a silent client holds the step until stop().
bool FakePop3Server::nextLine(Connection& c, std::string& line, bool& complete)
{
    for (;;) {
        const auto nl = c.pending.find('\n');
        if (nl != std::string::npos) {
            line = c.pending.substr(0, nl + 1);
            c.pending.erase(0, nl + 1);
            complete = true;
            return true;
        }
        if (c.fd < 0 || c.peerGone) {
            line = std::move(c.pending);
            c.pending.clear();
            complete = false;
            return true;
        }
        short rev = 0;
        if (waitFd(c.fd, POLLIN, std::nullopt, &rev) == Wait::Stopped)
            return false;
        readAvailable(c);
    }
}

void FakePop3Server::closeOrderly(Connection& c)
{
    if (c.tls != nullptr) {
        // RFC 8446, section 6.1: the close_notify comes before the FIN. Best effort,
        // like any client or server does it.
        ERR_clear_error();
        SSL_shutdown(c.tls);
        ERR_clear_error();
    }
    net::shutdownWrite(c.fd);
    // close() with unread bytes in the receive queue makes the kernel send RST
    // instead of FIN; draining first keeps this an orderly close for the client.
    readAvailable(c);
    dropTls(c);
    closeFd(c.fd);
    record(c.index, Event::Kind::ServerClosed, {}, Clock::now());
}

void FakePop3Server::closeAbortive(Connection& c)
{
    // Lingering switched on with a time of 0 makes close() discard unsent data and send RST
    // instead of FIN, so it must be set before closeFd().
    const linger lg{1, 0};
    net::setOption(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    dropTls(c);
    closeFd(c.fd);
    record(c.index, Event::Kind::ServerReset, {}, Clock::now());
}

void FakePop3Server::record(std::size_t connection, Event::Kind kind, std::string data, TimePoint at)
{
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({connection, kind, std::move(data), at});
}

// Reads scripts_ without the lock, since it does not change after construction; only the list
// shared with the test thread needs it.
void FakePop3Server::addMismatch(const Connection& c, std::size_t stepIndex, const std::string& what)
{
    const Script& script = scripts_[c.index];
    const char* kind = stepIndex < script.size() ? kindName(script[stepIndex].kind) : "?";
    std::lock_guard<std::mutex> lock(mutex_);
    mismatches_.push_back("conn " + std::to_string(c.index) + " step " + std::to_string(stepIndex) + " " + kind + ": "
                          + what);
}

void FakePop3Server::addIoError(const Connection& c, std::size_t stepIndex, const std::string& what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ioErrors_.push_back("conn " + std::to_string(c.index) + " step " + std::to_string(stepIndex) + ": " + what);
}

// Joins by connection index, not by arrival. Like the other getters it returns a copy, which the
// worker cannot change afterwards.
std::string FakePop3Server::received() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& r : received_)
        all += r;
    return all;
}

std::string FakePop3Server::received(std::size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connection < received_.size() ? received_[connection] : std::string();
}

std::vector<std::string> FakePop3Server::mismatches() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return mismatches_;
}

std::vector<std::string> FakePop3Server::ioErrors() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ioErrors_;
}

bool FakePop3Server::finished() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

// Also wakes up on a stop, so a test does not sit out the timeout, but the result is true only if
// the scripts really finished.
bool FakePop3Server::waitFinished(int timeoutMs) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return finishedCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] {
        return finished_ || stopRequested_.load();
    }) && finished_;
}

std::size_t FakePop3Server::connectionsAccepted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(events_.begin(), events_.end(), [](const Event& e) { return e.kind == Event::Kind::Accepted; }));
}

// A reset counts as a close too. The time is that of the worker's read, so under Deaf, which does
// not read, nothing is reported while the step lasts.
std::optional<FakePop3Server::TimePoint> FakePop3Server::clientCloseSeenAt(std::size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
        if (e.connection == connection && (e.kind == Event::Kind::ClientClosed || e.kind == Event::Kind::ClientError))
            return e.at;
    }
    return std::nullopt;
}

// Matches a case-sensitive substring: "alice" finds the line "user alice". Text still waiting for
// its LF is not found.
std::optional<FakePop3Server::TimePoint> FakePop3Server::timeOfLine(std::string_view text, std::size_t connection) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& e : events_) {
        if (e.connection == connection && e.kind == Event::Kind::LineReceived && e.data.find(text) != std::string::npos)
            return e.at;
    }
    return std::nullopt;
}

std::vector<FakePop3Server::Event> FakePop3Server::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

// Binds without listening to learn a free port number, then closes the socket, so a connect finds
// no listener there.
int FakePop3Server::refusedPort()
{
    int port = 0;
    const int fd = bindLoopback(port);
    net::closeSocket(fd);
    return port;
}

}  // namespace testsupport
