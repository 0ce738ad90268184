/*
 * Gives both platforms one set of socket functions on int descriptors. In the Winsock half,
 * native() turns the int back into a SOCKET and failed() turns the last Winsock error into errno.
 * Winsock is started by openStreamOf(), so a process has to open a socket through here before it
 * uses the other calls. The POSIX half is mostly a direct pass to system calls that set errno
 * themselves.
 */
#include "support/TestSockets.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace testsupport::net {

#ifdef _WIN32

namespace {

// Going through unsigned avoids sign extension: a 32-bit handle value with its top bit set, stored
// as a negative int, comes back unchanged on 64-bit Windows.
SOCKET native(int fd)
{
    return static_cast<SOCKET>(static_cast<unsigned>(fd));
}

// Codes not listed become EIO, so a test that checks for another errno needs its case added here.
int fromWsa(int code)
{
    switch (code) {
    case WSAEWOULDBLOCK: return EAGAIN;
    case WSAEINTR: return EINTR;
    case WSAECONNRESET: return ECONNRESET;
    case WSAECONNABORTED: return ECONNABORTED;
    case WSAENOTCONN: return ENOTCONN;
    case WSAESHUTDOWN: return EPIPE;
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAEADDRINUSE: return EADDRINUSE;
    case WSAEINVAL: return EINVAL;
    default: return EIO;
    }
}

// Call this straight after the failing call, since another Winsock call may replace the last
// error.
int failed()
{
    errno = fromWsa(::WSAGetLastError());
    return -1;
}

void ensureStarted()
{
    // The static initialiser runs once, even with several threads. If the start fails, the socket
    // call that follows fails too and reports it.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

void setNonBlocking(SOCKET s)
{
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
}

}  // namespace

int openStream(bool nonBlocking)
{
    return openStreamOf(AF_INET, nonBlocking);
}

int openStreamOf(int family, bool nonBlocking)
{
    ensureStarted();
    const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET)
        return failed();
    if (nonBlocking)
        setNonBlocking(s);
    return static_cast<int>(s);
}

int acceptSocket(int listener, bool nonBlocking)
{
    const SOCKET s = ::accept(native(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET)
        return failed();
    // An accepted socket takes over the listener's mode.
    u_long on = nonBlocking ? 1 : 0;
    ::ioctlsocket(s, FIONBIO, &on);
    return static_cast<int>(s);
}

void closeSocket(int fd)
{
    ::closesocket(native(fd));
}

int bindTo(int fd, const sockaddr* address, int length)
{
    return ::bind(native(fd), address, length) == 0 ? 0 : failed();
}

int listenOn(int fd, int backlog)
{
    return ::listen(native(fd), backlog) == 0 ? 0 : failed();
}

int localAddress(int fd, sockaddr* address, int* length)
{
    return ::getsockname(native(fd), address, length) == 0 ? 0 : failed();
}

int connectTo(int fd, const sockaddr* address, int length)
{
    if (::connect(native(fd), address, length) == 0)
        return 0;
    // A non-blocking connect under way says so as POSIX does.
    if (::WSAGetLastError() == WSAEWOULDBLOCK) {
        // fromWsa() would turn this code into EAGAIN, which is right for reads and writes but not
        // for a connect.
        errno = EINPROGRESS;
        return -1;
    }
    return failed();
}

// Windows has no pipe that poll can wait on: a loopback connection stands in.
bool wakePair(int fds[2])
{
    const int listener = openStream(false);
    if (listener < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    const int writer = openStream(false);
    int reader = -1;
    // One thread can do both ends: the kernel completes the handshake from the backlog, so the
    // blocking connect returns before anything is accepted.
    if (writer >= 0 && ::bind(native(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
        && ::listen(native(listener), 1) == 0
        && ::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &length) == 0
        && ::connect(native(writer), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        reader = acceptSocket(listener, true);
    }
    // The accepted connection does not depend on the listener, which is closed on success and
    // failure alike.
    closeSocket(listener);
    if (reader < 0) {
        if (writer >= 0)
            closeSocket(writer);
        return false;
    }
    // Left until after the connect, which has to block until done. From here on wake() cannot
    // stall on a full buffer.
    setNonBlocking(native(writer));
    fds[0] = reader;
    fds[1] = writer;
    return true;
}

void wake(int fd)
{
    const char b = 1;
    ::send(native(fd), &b, 1, 0);  // a full buffer means a wake byte is there already
}

ssize_t receive(int fd, char* buffer, std::size_t size)
{
    // Winsock takes an int length; without the cap a larger size could turn negative. The caller
    // just gets a shorter read.
    const int n = ::recv(native(fd), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return n >= 0 ? n : failed();
}

ssize_t sendSome(int fd, const char* data, std::size_t size)
{
    // May send less than `size`, so the caller has to go on from the returned count.
    const int n = ::send(native(fd), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    return n >= 0 ? n : failed();
}

int setOption(int fd, int level, int name, const void* value, int size)
{
    return ::setsockopt(native(fd), level, name, static_cast<const char*>(value), size) == 0 ? 0 : failed();
}

void shutdownWrite(int fd)
{
    ::shutdown(native(fd), SD_SEND);
}

pollfd pollEntry(int fd, short events)
{
    pollfd entry{};
    entry.fd = native(fd);
    entry.events = events;
    return entry;
}

int pollSockets(pollfd* fds, std::size_t count, int timeoutMs)
{
    const int n = ::WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
    return n >= 0 ? n : failed();
}

#else

int openStream(bool nonBlocking)
{
    return openStreamOf(AF_INET, nonBlocking);
}

int openStreamOf(int family, bool nonBlocking)
{
    // The flags take effect as the socket is created, so a program started from another thread
    // cannot inherit it in between.
    return ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
}

int bindTo(int fd, const sockaddr* address, int length)
{
    return ::bind(fd, address, static_cast<socklen_t>(length));
}

int listenOn(int fd, int backlog)
{
    return ::listen(fd, backlog);
}

int localAddress(int fd, sockaddr* address, int* length)
{
    // getsockname reads the buffer size and writes back the address size through a socklen_t,
    // hence the copy in and out of the int.
    socklen_t size = static_cast<socklen_t>(*length);
    const int result = ::getsockname(fd, address, &size);
    *length = static_cast<int>(size);
    return result;
}

int connectTo(int fd, const sockaddr* address, int length)
{
    return ::connect(fd, address, static_cast<socklen_t>(length));
}

int acceptSocket(int listener, bool nonBlocking)
{
    // On Linux an accepted socket does not take over the listener's non-blocking mode, so it is
    // asked for here.
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0));
}

void closeSocket(int fd)
{
    ::close(fd);
}

bool wakePair(int fds[2])
{
    // pipe2 puts the read end in [0] and the write end in [1], the same order as the Winsock pair.
    return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
}

void wake(int fd)
{
    const char b = 1;
    if (::write(fd, &b, 1) < 0) {
        // Pipe full means a wake byte is already there.
    }
}

ssize_t receive(int fd, char* buffer, std::size_t size)
{
    return ::recv(fd, buffer, size, 0);
}

ssize_t sendSome(int fd, const char* data, std::size_t size)
{
    // Without MSG_NOSIGNAL, sending to a peer that has closed could kill the test program with
    // SIGPIPE; with it the call fails with EPIPE.
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

int setOption(int fd, int level, int name, const void* value, int size)
{
    return ::setsockopt(fd, level, name, value, static_cast<socklen_t>(size));
}

void shutdownWrite(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

pollfd pollEntry(int fd, short events)
{
    return pollfd{fd, events, 0};
}

int pollSockets(pollfd* fds, std::size_t count, int timeoutMs)
{
    // Gives the number of ready entries, 0 on timeout and -1 on failure.
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}

#endif

}  // namespace testsupport::net
