// The one place that calls the operating system's socket interface. Everything else sees
// plain functions that report failures as Windows Sockets codes, so a Winsock build only
// has to replace this file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace mail::sock {

using Handle = int;
constexpr Handle kInvalid = -1;

// Windows Sockets code of the last failed call on this thread.
int lastError();
// Windows Sockets code for an errno value.
int codeFromErrno(int err);

// IPv4 stream socket bound to any local address and port 0. Returns kInvalid and sets
// `error` on failure.
Handle createBoundStreamSocket(int& error);

// Resolves a host: "localhost" in any case is 127.0.0.1 without a lookup, a dotted quad
// of four parts 0..255 is taken as it stands, anything else goes to the resolver and the
// first IPv4 address found is used. Returns 0 or a Windows Sockets code (11001 when the
// name is not found). The address is in network byte order.
int resolveIPv4(const std::string& host, std::uint32_t& address);
// The dotted-quad test on its own, for callers that must not block on a lookup.
bool parseDottedQuad(const std::string& host, std::uint32_t& address);

// Starts a non-blocking connect. Returns 0 when the connect is under way or done, else a code.
int startConnect(Handle socket, std::uint32_t address, std::uint16_t port);
// Waits up to `ms` for a pending connect to finish. Returns 1 when it has finished
// (`error` holds 0 or the connect's code), 0 while it is still under way.
int waitConnected(Handle socket, int ms, int& error);

// Waits up to `ms` for the socket to have data, a close or an error to report.
bool waitReadable(Handle socket, int ms);
// Receives without blocking. >0 bytes, 0 on the peer's orderly close, -code on failure
// (-10035 when nothing is there yet).
long receive(Handle socket, char* buffer, std::size_t size);
// Sends all bytes, blocking, never raising SIGPIPE. Returns 0 or a code.
int sendAll(Handle socket, const char* data, std::size_t size);
// Sends what the socket takes now, never blocking nor raising SIGPIPE: bytes sent, or
// -code (-10035 when it takes nothing now).
long sendSome(Handle socket, const char* data, std::size_t size);
// Waits up to `ms` (-1: no limit) until the socket can be read or written, as asked;
// true when it can (or has an error or a close to report).
bool waitReady(Handle socket, bool read, bool write, int ms);

void setBlocking(Handle socket, bool blocking);
void shutdownSend(Handle socket);
void close(Handle socket);

}  // namespace mail::sock
