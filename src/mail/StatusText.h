// The texts of the status line, each telling where the connection stands. All are
// Windows-1251 bytes, as the window shows them.
#pragma once

#include <cstdint>
#include <string>

namespace mail::status {

// Connect pressed: the name is looked up and the TCP connection opened.
std::string connecting(const std::string& host, std::int32_t port);
// The connection stands; the server's first line has not come yet.
std::string awaitingGreeting();
// Still no greeting after greetingHintMs: a server that speaks TLS from the first byte
// waits for our handshake, and we for its greeting.
std::string greetingLate(std::int32_t port);
// The greeting came; user and pass are on their way.
std::string loggingIn();
// The server took user and pass.
std::string loggedIn();
// The server answered user or pass with `reply` (as shown): the session stays open for
// a log-in by hand.
std::string refused(const std::string& reply);
// The server closed the connection (a read or send saw its close).
std::string closedByServer();
// The server reset the connection.
std::string reset();
// A reply would have passed the reply pane's limit, so we closed the connection.
std::string closedByPaneLimit();
// The connection ended in some other way that closed it (a failed STLS handshake, say).
std::string closed();
// Any other failure of a connect.
std::string cannotConnect();
// Any other failure of a log-in.
std::string unknownError();
// DisConnect found the connection closed (or closed it).
std::string disconnected();

}  // namespace mail::status
