#include "net/socket/SocketApi.h"

#include "net/Errors.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace mail::sock {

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

int lastError()
{
    return codeFromErrno(errno);
}

static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));

namespace {

const sockaddr* asSockaddr(const Address& address)
{
    return reinterpret_cast<const sockaddr*>(address.bytes);
}

template <class T> Address addressOf(const T& raw)
{
    Address address;
    std::memcpy(address.bytes, &raw, sizeof raw);
    address.length = sizeof raw;
    return address;
}

}  // namespace

int family(const Address& address)
{
    return address.length == 0 ? AF_UNSPEC : asSockaddr(address)->sa_family;
}

void setPort(Address& address, std::uint16_t port)
{
    if (family(address) == AF_INET)
        reinterpret_cast<sockaddr_in*>(address.bytes)->sin_port = htons(port);
    else if (family(address) == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(address.bytes)->sin6_port = htons(port);
}

std::string addressText(const Address& address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (family(address) == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(address.bytes);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
    }
    if (family(address) == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address.bytes);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        std::string host = text;
        if (in6->sin6_scope_id != 0) {
            char name[IF_NAMESIZE] = {};
            host += "%";
            host += ::if_indextoname(in6->sin6_scope_id, name) != nullptr ? std::string(name)
                                                                          : std::to_string(in6->sin6_scope_id);
        }
        return "[" + host + "]:" + std::to_string(ntohs(in6->sin6_port));
    }
    return {};
}

Handle createBoundStreamSocket(const Address& to, int& error)
{
    const int af = family(to);
    const Handle s = ::socket(af, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        error = lastError();
        return kInvalid;
    }
    int bound = -1;
    if (af == AF_INET6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    if (bound != 0) {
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
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return 0;
}

bool parseIPv6Literal(const std::string& host, Address& address, std::string* numeric)
{
    std::string text = host;
    // RFC 3986 writes an IPv6 address in brackets where a port may follow.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string::npos || text.find('\0') != std::string::npos)
        return false;
    sockaddr_in6 raw{};
    raw.sin6_family = AF_INET6;
    // RFC 4007: a link-local address needs the interface it is on.
    const std::size_t percent = text.find('%');
    if (percent != std::string::npos) {
        const std::string zone = text.substr(percent + 1);
        text.resize(percent);
        if (zone.empty())
            return false;
        if (zone.find_first_not_of("0123456789") == std::string::npos)
            raw.sin6_scope_id = zone.size() <= 9 ? static_cast<std::uint32_t>(std::stoul(zone)) : 0;
        else
            raw.sin6_scope_id = ::if_nametoindex(zone.c_str());
        if (raw.sin6_scope_id == 0)
            return false;
    }
    if (::inet_pton(AF_INET6, text.c_str(), &raw.sin6_addr) != 1)
        return false;
    address = addressOf(raw);
    if (numeric)
        *numeric = text;
    return true;
}

bool parseLiteral(const std::string& host, Address& address)
{
    sockaddr_in raw{};
    raw.sin_family = AF_INET;
    if (::strcasecmp(host.c_str(), "localhost") == 0 && host.size() == 9) {
        raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = addressOf(raw);
        return true;
    }
    if (parseDottedQuad(host, raw.sin_addr.s_addr)) {
        address = addressOf(raw);
        return true;
    }
    return parseIPv6Literal(host, address);
}

int lookup(const std::string& host, std::vector<Address>& found)
{
    found.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    // An embedded NUL would silently shorten the name: such a name is simply not found.
    if (host.empty() || host.find('\0') != std::string::npos || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0
        || list == nullptr) {
        return wsa::kHostNotFound;
    }
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in))
            found.push_back(addressOf(*reinterpret_cast<const sockaddr_in*>(a->ai_addr)));
        else if (a->ai_family == AF_INET6 && a->ai_addrlen >= sizeof(sockaddr_in6))
            found.push_back(addressOf(*reinterpret_cast<const sockaddr_in6*>(a->ai_addr)));
    }
    ::freeaddrinfo(list);
    return found.empty() ? wsa::kHostNotFound : 0;
}

void setBlocking(Handle socket, bool blocking)
{
    const int flags = ::fcntl(socket, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(socket, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

int startConnect(Handle socket, const Address& to)
{
    setBlocking(socket, false);
    if (::connect(socket, asSockaddr(to), to.length) == 0 || errno == EINPROGRESS)
        return 0;
    return lastError();
}

void waitConnected(std::vector<PendingConnect>& connects, int ms)
{
    std::vector<pollfd> polled;
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < connects.size(); ++i) {
        if (!connects[i].done) {
            polled.push_back(pollfd{connects[i].socket, POLLOUT, 0});
            index.push_back(i);
        }
    }
    if (polled.empty())
        return;
    if (::poll(polled.data(), polled.size(), ms) <= 0)
        return;
    for (std::size_t k = 0; k < polled.size(); ++k) {
        if (polled[k].revents == 0)
            continue;
        PendingConnect& c = connects[index[k]];
        int soError = 0;
        socklen_t length = sizeof soError;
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
    pollfd p{socket, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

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

void shutdownSend(Handle socket)
{
    ::shutdown(socket, SHUT_WR);
}

void close(Handle socket)
{
    ::close(socket);
}

}  // namespace mail::sock
