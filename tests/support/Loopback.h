// Listening sockets for test peers, on 127.0.0.1 only.
#pragma once

namespace testsupport {

// A socket listening on 127.0.0.1 at a port the kernel picks; -1 when that fails.
int listenOnLoopback(int backlog, int& port);

}  // namespace testsupport
