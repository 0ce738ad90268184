// The socket file on Winsock. Windows Sockets codes are the system's own here, so the
// numbers the window shows are what WSAGetLastError() says.
#include "net/socket/SocketSystem.h"

#include "net/Errors.h"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace mail::sock {

// A function-local static makes the start thread-safe, and Winsock stays up until the
// process ends.
void ensureStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

namespace {

// Socket handles are kernel handles, which Windows keeps to 32 significant bits so that
// 32- and 64-bit processes can share them: an int holds one.
SOCKET native(Handle socket)
{
    return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

int clamp(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

timeval* timeout(int ms, timeval& tv)
{
    if (ms < 0)
        return nullptr;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return &tv;
}

}  // namespace

// Only errno values of the C library reach this on Windows; the socket calls report their
// own codes.
int codeFromErrno(int err)
{
    switch (err) {
    case EINTR: return wsa::kInterrupted;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return wsa::kWouldBlock;
    case EPIPE: return wsa::kConnAborted;
    default: return err;
    }
}

int lastError()
{
    return ::WSAGetLastError();
}

Handle createBoundStreamSocket(const Address& to, int& error)
{
    ensureStarted();
    const int af = family(to);
    // Not inherited: a program this one starts must not keep the connection open.
    const SOCKET s = ::WSASocketW(af, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
        error = lastError();
        return kInvalid;
    }
    u_long nonBlocking = 1;
    int bound = ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (bound == 0) {
        const Address any = anyLocalAddress(af);
        bound = ::bind(s, asSockaddr(any), static_cast<int>(any.length));
    }
    if (bound != 0) {
        error = lastError();
        ::closesocket(s);
        return kInvalid;
    }
    error = 0;
    return static_cast<Handle>(s);
}

void setBlocking(Handle socket, bool blocking)
{
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(native(socket), FIONBIO, &nonBlocking);
}

// Winsock's select and WSAPoll know no low-water mark: every wait ends at the first byte.
void setReceiveLowWater(Handle, int) {}

int startConnect(Handle socket, const Address& to)
{
    setBlocking(socket, false);
    if (::connect(native(socket), asSockaddr(to), static_cast<int>(to.length)) == 0)
        return 0;
    // A non-blocking connect under way says "would block" on Windows, not "in progress".
    const int error = lastError();
    return error == wsa::kWouldBlock || error == 10036 ? 0 : error;
}

// select(), not WSAPoll(): before Windows 10 2004 WSAPoll never reported a connect that
// failed (the wait simply ran out). A failed connect shows in the except set.
void waitConnected(std::vector<PendingConnect>& connects, int ms)
{
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    unsigned waiting = 0;
    for (const PendingConnect& c : connects) {
        if (!c.done && waiting < FD_SETSIZE) {
            FD_SET(native(c.socket), &writable);
            FD_SET(native(c.socket), &failed);
            ++waiting;
        }
    }
    if (waiting == 0)
        return;
    timeval tv{};
    if (::select(0, nullptr, &writable, &failed, timeout(ms, tv)) <= 0)
        return;
    for (PendingConnect& c : connects) {
        if (c.done || !(FD_ISSET(native(c.socket), &writable) || FD_ISSET(native(c.socket), &failed)))
            continue;
        int soError = 0;
        int length = sizeof soError;
        if (::getsockopt(native(c.socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &length) != 0)
            soError = lastError();
        c.done = true;
        // A reset or an abort can only end a connection that was made: a connect the
        // server refused says 10061.
        if (soError == wsa::kConnReset || soError == wsa::kConnAborted) {
            c.error = 0;
            c.lostAfterwards = soError;
        } else {
            c.error = soError;
        }
    }
}

bool waitReadable(Handle socket, int ms)
{
    return waitReady(socket, true, false, ms);
}

long receive(Handle socket, char* buffer, std::size_t size)
{
    const int n = ::recv(native(socket), buffer, clamp(size), 0);
    if (n >= 0)
        return n;
    return -static_cast<long>(lastError());
}

// Windows has no SIGPIPE: a send on a dropped connection only fails with its code.
long sendSome(Handle socket, const char* data, std::size_t size)
{
    const int n = ::send(native(socket), data, clamp(size), 0);
    if (n >= 0)
        return n;
    return -static_cast<long>(lastError());
}

bool waitReady(Handle socket, bool read, bool write, int ms)
{
    fd_set readable;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    if (read)
        FD_SET(native(socket), &readable);
    if (write)
        FD_SET(native(socket), &writable);
    FD_SET(native(socket), &failed);
    timeval tv{};
    // A set passed must hold a socket (else the call fails): empty ones go as null.
    return ::select(0, read ? &readable : nullptr, write ? &writable : nullptr, &failed, timeout(ms, tv)) > 0;
}

void shutdownSend(Handle socket)
{
    ::shutdown(native(socket), SD_SEND);
}

void close(Handle socket)
{
    ::closesocket(native(socket));
}

}  // namespace mail::sock
