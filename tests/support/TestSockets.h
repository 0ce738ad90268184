// The socket calls of the test peers (fake server, listeners), the same on POSIX and
// Winsock: descriptors are ints, failures leave an errno value (EAGAIN, ECONNRESET ...)
// on both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif

#include <cstddef>
#include <sys/types.h>

namespace testsupport::net {

// A TCP socket of IPv4, not inherited by programs the test starts; -1 on failure.
int openStream(bool nonBlocking);
// The same of a family: AF_INET or AF_INET6.
int openStreamOf(int family, bool nonBlocking);
// bind(), listen(), getsockname() and connect() on these descriptors; 0 or -1 and errno.
int bindTo(int fd, const sockaddr* address, int length);
int listenOn(int fd, int backlog);
int localAddress(int fd, sockaddr* address, int* length);
int connectTo(int fd, const sockaddr* address, int length);
// The next connection of a listener; -1 on failure.
int acceptSocket(int listener, bool nonBlocking);
void closeSocket(int fd);
// Two connected descriptors: a byte written to [1] makes [0] readable, to wake a poll.
bool wakePair(int fds[2]);
void wake(int fd);
// recv()/send() that never raise SIGPIPE; -1 and errno on failure.
ssize_t receive(int fd, char* buffer, std::size_t size);
ssize_t sendSome(int fd, const char* data, std::size_t size);
int setOption(int fd, int level, int name, const void* value, int size);
void shutdownWrite(int fd);
pollfd pollEntry(int fd, short events);
int pollSockets(pollfd* fds, std::size_t count, int timeoutMs);

}  // namespace testsupport::net
