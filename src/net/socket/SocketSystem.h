// The system's own socket headers and the few helpers both socket files and the address
// unit need, for the files of this folder alone: nothing outside them sees a system type.
#pragma once

#include "net/socket/SocketApi.h"

#ifdef _WIN32
// Enough room in an fd_set for every connect the dialer races at once.
#define FD_SETSIZE 1024
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#else
#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>

namespace mail::sock {

#ifdef _WIN32
// Winsock must be started once per process before the first call (SocketApiWin.cpp).
void ensureStarted();
#else
inline void ensureStarted() {}
#endif

// "localhost" in any case, by the system's own case rule.
inline bool isLocalhost(const std::string& host)
{
#ifdef _WIN32
    return host.size() == 9 && ::_stricmp(host.c_str(), "localhost") == 0;
#else
    return host.size() == 9 && ::strcasecmp(host.c_str(), "localhost") == 0;
#endif
}

static_assert(sizeof(Address::bytes) >= sizeof(sockaddr_storage));

inline const sockaddr* asSockaddr(const Address& address)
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

// Any local address of the family (IPv4 unless AF_INET6), port 0: what a new socket is
// bound to before it connects.
Address anyLocalAddress(int af);

}  // namespace mail::sock
