// The operating system's socket interface, as plain functions that report failures as
// Windows Sockets codes. Addresses are the same on every platform (SocketAddresses.cpp);
// the socket calls are one file per platform (SocketApiPosix.cpp, SocketApiWin.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mail::sock {

using Handle = int;
constexpr Handle kInvalid = -1;

// Windows Sockets code of the last failed call on this thread.
int lastError();
// Windows Sockets code for an errno value.
int codeFromErrno(int err);

// A socket address of either family, as the system's own bytes (a sockaddr_storage), so
// that no system header reaches the users of this one.
struct Address {
    unsigned char bytes[128]{};
    unsigned length = 0;
};

int family(const Address& address);
void setPort(Address& address, std::uint16_t port);
// "127.0.0.1:110", "[::1]:995", "[fe80::1%eth0]:110".
std::string addressText(const Address& address);

// Non-blocking stream socket of the address's family, bound to any local address of that
// family and port 0. Returns kInvalid and sets `error` on failure.
Handle createBoundStreamSocket(const Address& to, int& error);

// Resolves a host: "localhost" in any case is 127.0.0.1 without a lookup, a dotted quad
// of four parts 0..255 is taken as it stands, anything else goes to the resolver and the
// first IPv4 address found is used. Returns 0 or a Windows Sockets code (11001 when the
// name is not found). The address is in network byte order.
int resolveIPv4(const std::string& host, std::uint32_t& address);
// The dotted-quad test on its own, for callers that must not block on a lookup.
bool parseDottedQuad(const std::string& host, std::uint32_t& address);
// An IPv6 address as typed, with or without brackets, with an optional zone ("%eth0" or
// "%2"). `numeric` gets the address alone (no brackets, no zone), as a certificate holds it.
bool parseIPv6Literal(const std::string& host, Address& address, std::string* numeric = nullptr);
// A host that needs no lookup: "localhost" in any case (127.0.0.1), a dotted quad, an
// IPv6 literal. The port is left 0.
bool parseLiteral(const std::string& host, Address& address);
// Looks a name up for both families, blocking, and gives the stream addresses in the
// order the system prefers (RFC 6724). Returns 0 or 11001 (nothing found).
int lookup(const std::string& host, std::vector<Address>& found);

// Starts a connect on a non-blocking socket. Returns 0 when the connect is under way or
// done, else a code.
int startConnect(Handle socket, const Address& to);
// Connects still under way, waited for together.
struct PendingConnect {
    Handle socket = kInvalid;
    bool done = false;  // set once the connect has finished
    int error = 0;      // then 0 or the connect's code
    // A connection that stood and was reset or aborted before anyone looked: the connect
    // itself worked (error 0), and this is what the first read or send must report.
    int lostAfterwards = 0;
};
// Waits up to `ms` until at least one of the connects not yet done finishes; marks those
// that did.
void waitConnected(std::vector<PendingConnect>& connects, int ms);

// Waits up to `ms` for the socket to have data, a close or an error to report.
bool waitReadable(Handle socket, int ms);
// Receives without blocking. >0 bytes, 0 on the peer's orderly close, -code on failure
// (-10035 when nothing is there yet).
long receive(Handle socket, char* buffer, std::size_t size);
// Sends what the socket takes now, never blocking nor raising SIGPIPE: bytes sent, or
// -code (-10035 when it takes nothing now).
long sendSome(Handle socket, const char* data, std::size_t size);
// Waits up to `ms` (-1: no limit) until the socket can be read or written, as asked;
// true when it can (or has an error or a close to report).
bool waitReady(Handle socket, bool read, bool write, int ms);

void setBlocking(Handle socket, bool blocking);
// How many bytes must be waiting before waitReadable() reports data (a close or an error
// is reported at once whatever it is). Where the system has no such setting, it stays 1.
void setReceiveLowWater(Handle socket, int bytes);
void shutdownSend(Handle socket);
void close(Handle socket);

}  // namespace mail::sock
