#include "mail/SocketApi.h"

#include "mail/Errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mail::sock {

// Values without a case come back unchanged, so a caller can still meet a plain errno number, and
// 0 stays 0. EAGAIN also covers EWOULDBLOCK, which is the same value on Linux.
int codeFromErrno(int err)
{
    switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return wsa::kWouldBlock;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case ESOCKTNOSUPPORT: return 10044;
    case EOPNOTSUPP: return 10045;
    case EPFNOSUPPORT: return 10046;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return wsa::kConnAborted;
    case ECONNRESET: return wsa::kConnReset;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return wsa::kNotConnected;
    // Writing to a connection whose far end is gone: Windows reports the send as aborted.
    case EPIPE: return wsa::kConnAborted;
    case ESHUTDOWN: return wsa::kShutdown;
    case ETOOMANYREFS: return 10059;
    case ETIMEDOUT: return wsa::kTimedOut;
    case ECONNREFUSED: return wsa::kConnRefused;
    case ELOOP: return 10062;
    case ENAMETOOLONG: return 10063;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    case ENOTEMPTY: return 10066;
    default: return err;
    }
}

// Call it straight after the failing call: another system or library call in between may overwrite
// errno.
int lastError()
{
    return codeFromErrno(errno);
}

Handle createBoundStreamSocket(int& error)
{
    const Handle s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = lastError();
        return kInvalid;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    any.sin_port = 0;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        error = lastError();
        ::close(s);
        return kInvalid;
    }
    error = 0;
    return s;
}

bool parseDottedQuad(const std::string& host, std::uint32_t& address)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t digits = 0;
        unsigned part = 0;
        // Stopping at the fourth digit keeps `part` from overflowing on a long run of digits, yet
        // lets the check below see that there were too many.
        while (i < host.size() && host[i] >= '0' && host[i] <= '9' && digits < 4) {
            part = part * 10 + static_cast<unsigned>(host[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || part > 255)
            return false;
        value = (value << 8) | part;
        ++parts;
        if (parts < 4) {
            if (i >= host.size() || host[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != host.size())
        return false;
    address = htonl(value);
    return true;
}

int resolveIPv4(const std::string& host, std::uint32_t& address)
{
    // strcasecmp stops at a NUL, so the size check is what turns away "localhost" followed by a
    // NUL and more text.
    if (::strcasecmp(host.c_str(), "localhost") == 0 && host.size() == 9) {
        address = htonl(INADDR_LOOPBACK);
        return 0;
    }
    if (parseDottedQuad(host, address))
        return 0;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // An embedded NUL would silently shorten the name: such a name is simply not found.
    if (host.empty() || host.find('\0') != std::string::npos
        || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        return wsa::kHostNotFound;
    }
    // Only the first result is used, already in network byte order; it must be copied out before
    // the list is freed.
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return 0;
}

// Reads the flags first so that the others survive the change; if they cannot be read, the socket
// is left alone.
void setBlocking(Handle socket, bool blocking)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int startConnect(Handle socket, std::uint32_t address, std::uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    setBlocking(socket, false);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS)
        return 0;
    return lastError();
}

int waitConnected(Handle socket, int ms, int& error)
{
    pollfd p{socket, POLLOUT, 0};
    const int ready = ::poll(&p, 1, ms);
    if (ready <= 0) {
        error = 0;
        return 0;
    }
    int soError = 0;
    socklen_t length = sizeof soError;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
        soError = errno;
    error = soError == 0 ? 0 : codeFromErrno(soError);
    return 1;
}

// True also for a closed or failed connection; the next receive tells which.
bool waitReadable(Handle socket, int ms)
{
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Returns the bytes read, 0 once the far end has finished sending, or a Windows Sockets code made
// negative. With nothing to read it gives -kWouldBlock, even on a blocking socket.
long receive(Handle socket, char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -static_cast<long>(lastError());
    }
}

int sendAll(Handle socket, const char* data, std::size_t size)
{
    std::size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lastError();
        }
        sent += static_cast<std::size_t>(n);
    }
    return 0;
}

// May accept fewer bytes than `size`; the caller sends the rest. MSG_NOSIGNAL turns a write to a
// lost connection into an error code instead of a SIGPIPE, which by default ends the process.
long sendSome(Handle socket, const char* data, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -static_cast<long>(lastError());
    }
}

// Does not say which direction became ready, and an error or hang-up counts as ready. A negative
// `ms` waits without limit.
bool waitReady(Handle socket, bool read, bool write, int ms)
{
    pollfd p{socket, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    for (;;) {
        const int ready = ::poll(&p, 1, ms);
        // An interrupted endless wait must not end as "ready"; a sliced one may just
        // report nothing.
        if (ready < 0 && errno == EINTR && ms < 0)
            continue;
        return ready > 0;
    }
}

// Ends only the sending half: the far end sees the end of the data, while replies can still be
// received.
void shutdownSend(Handle socket)
{
    ::shutdown(socket, SHUT_WR);
}

// The handle must not be used afterwards, as the system may give the same number to a new
// descriptor.
void close(Handle socket)
{
    ::close(socket);
}

}  // namespace mail::sock
