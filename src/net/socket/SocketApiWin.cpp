// The socket file on Winsock. Windows Sockets codes are the system's own here, so the
// numbers the window shows are what WSAGetLastError() says.
#include "net/socket/SocketApi.h"

#include "net/Errors.h"

// Enough room in an fd_set for every connect the dialer races at once.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace mail::sock {

namespace {

// Winsock must be started once per process before the first call; a function-local
// static makes that thread-safe, and it stays up until the process ends.
void ensureStarted()
{
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

// Socket handles are kernel handles, which Windows keeps to 32 significant bits so that
// 32- and 64-bit processes can share them: an int holds one.
SOCKET native(Handle socket)
{
    return static_cast<SOCKET>(static_cast<unsigned>(socket));
}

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

bool isLocalhost(const std::string& host)
{
    return host.size() == 9 && ::_stricmp(host.c_str(), "localhost") == 0;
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

static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));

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
    ensureStarted();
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
    if (bound == 0 && af == AF_INET6) {
        sockaddr_in6 any{};
        any.sin6_family = AF_INET6;
        any.sin6_addr = in6addr_any;
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    } else if (bound == 0) {
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(s, reinterpret_cast<const sockaddr*>(&any), sizeof any);
    }
    if (bound != 0) {
        error = lastError();
        ::closesocket(s);
        return kInvalid;
    }
    error = 0;
    return static_cast<Handle>(s);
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
    if (isLocalhost(host)) {
        address = htonl(INADDR_LOOPBACK);
        return 0;
    }
    if (parseDottedQuad(host, address))
        return 0;

    ensureStarted();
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
    ensureStarted();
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
            raw.sin6_scope_id = zone.size() <= 9 ? static_cast<ULONG>(std::stoul(zone)) : 0;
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
    if (isLocalhost(host)) {
        raw.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address = addressOf(raw);
        return true;
    }
    std::uint32_t quad = 0;
    if (parseDottedQuad(host, quad)) {
        raw.sin_addr.s_addr = quad;
        address = addressOf(raw);
        return true;
    }
    return parseIPv6Literal(host, address);
}

int lookup(const std::string& host, std::vector<Address>& found)
{
    ensureStarted();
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
    u_long nonBlocking = blocking ? 0 : 1;
    ::ioctlsocket(native(socket), FIONBIO, &nonBlocking);
}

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
