// The socket file on POSIX: errno values become the Windows Sockets codes the window shows.
#include "net/socket/SocketSystem.h"

#include "net/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace mail::sock {

// Values without a case are returned unchanged, so a caller can also receive a plain errno number.
int codeFromErrno(int err)
{
    switch (err) {
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    // On Linux EWOULDBLOCK is the same number as EAGAIN, so this case covers both.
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

// errno keeps only the latest failure, so this must be called before another system call can
// overwrite it.
int lastError()
{
    return codeFromErrno(errno);
}

Handle createBoundStreamSocket(const Address& to, int& error)
{
    const int af = family(to);
    // Setting both flags at creation leaves no moment in which a program started by another thread
    // could inherit the socket.
    const Handle s = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = lastError();
        return kInvalid;
    }
    const Address any = anyLocalAddress(af);
    if (::bind(s, asSockaddr(any), any.length) != 0) {
        // Read before the socket is closed, since close() may change errno.
        error = lastError();
        ::close(s);
        return kInvalid;
    }
    error = 0;
    return s;
}

void setBlocking(Handle socket, bool blocking)
{
    // The present flags are read first so that only O_NONBLOCK changes; if they can't be read,
    // nothing is set.
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// A failure is ignored, and the mark then keeps its earlier value.
void setReceiveLowWater(Handle socket, int bytes)
{
    ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

int startConnect(Handle socket, const Address& to)
{
    setBlocking(socket, false);
    // A connect that is done at once returns 0 like one under way: waitConnected() finds the
    // socket writable and settles both alike.
    if (::connect(socket, asSockaddr(to), to.length) == 0 || errno == EINPROGRESS)
        return 0;
    return lastError();
}

void waitConnected(std::vector<PendingConnect>& connects, int ms)
{
    std::vector<pollfd> polled;
    // Maps a place in `polled` back to `connects`: if connect 0 is done and 1 and 2 are not,
    // polled[0] belongs to connects[1].
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < connects.size(); ++i) {
        if (!connects[i].done) {
            polled.push_back(pollfd{connects[i].socket, POLLOUT, 0});
            index.push_back(i);
        }
    }
    if (polled.empty())
        return;
    // A timeout and an interrupted wait both leave every entry unmarked, so the caller can simply
    // wait again.
    if (::poll(polled.data(), polled.size(), ms) <= 0)
        return;
    for (std::size_t k = 0; k < polled.size(); ++k) {
        // No events means still under way. Any event, POLLERR and POLLHUP included, means
        // finished; SO_ERROR below tells how.
        if (polled[k].revents == 0)
            continue;
        PendingConnect& c = connects[index[k]];
        int soError = 0;
        socklen_t length = sizeof soError;
        // Reading SO_ERROR also clears it, so a later read or send would not report this error
        // again. It has to be kept in the entry.
        if (::getsockopt(c.socket, SOL_SOCKET, SO_ERROR, &soError, &length) != 0)
            soError = errno;
        c.done = true;
        // A reset or an abort can only end a connection that was made: a connect the
        // server refused says ECONNREFUSED.
        if (soError == ECONNRESET || soError == ECONNABORTED || soError == EPIPE) {
            c.error = 0;
            c.lostAfterwards = codeFromErrno(soError);
        } else {
            c.error = soError == 0 ? 0 : codeFromErrno(soError);
        }
    }
}

bool waitReadable(Handle socket, int ms)
{
    // poll() reports errors and hang-ups without being asked, so they end the wait too. An
    // interrupted wait returns false, like a timeout.
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

long receive(Handle socket, char* buffer, std::size_t size)
{
    for (;;) {
        // MSG_DONTWAIT keeps this call from blocking even if the socket was set to blocking.
        // `size` must be above 0, as a result of 0 is taken for the peer's close.
        const ssize_t n = ::recv(socket, buffer, size, MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -static_cast<long>(lastError());
    }
}

long sendSome(Handle socket, const char* data, std::size_t size)
{
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed connection into EPIPE instead of a signal that
        // would end the process. The result may be less than `size`; the caller sends the rest.
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<long>(n);
        if (errno != EINTR)
            return -static_cast<long>(lastError());
    }
}

bool waitReady(Handle socket, bool read, bool write, int ms)
{
    // With neither direction asked for, poll() still reports an error or a hang-up.
    pollfd p{socket, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
    for (;;) {
        const int ready = ::poll(&p, 1, ms);
        // An interrupted endless wait must not end as "ready"; a sliced one may just
        // report nothing.
        if (ready < 0 && errno == EINTR && ms < 0)
            continue;
        // A limited wait is not repeated after an interruption, because it would start again with
        // the full `ms`.
        return ready > 0;
    }
}

// Ends only the sending side: the peer sees the end of the data, while receiving stays possible.
void shutdownSend(Handle socket)
{
    ::shutdown(socket, SHUT_WR);
}

// The handle must not be used afterwards, since the system may give the same number to the next
// file or socket opened.
void close(Handle socket)
{
    ::close(socket);
}

}  // namespace mail::sock
