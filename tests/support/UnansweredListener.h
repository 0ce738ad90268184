// A loopback port where a connect neither succeeds nor fails: the listener's accept queue
// is full, so the kernel drops further connection requests and the client keeps waiting.
#pragma once

#include <vector>

namespace testsupport {

class UnansweredListener {
public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    int port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

}  // namespace testsupport
