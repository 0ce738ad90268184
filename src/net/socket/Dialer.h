// Connects to the first of several addresses that answers, in the manner of RFC 8305
// ("happy eyeballs"): the addresses are tried in the order given, each next one after a
// short head start of the one before (or at once when that one has failed), and the
// first connection to stand wins; the others are closed.
#pragma once

#include "net/socket/SocketApi.h"

#include <chrono>
#include <vector>

namespace mail {

class Dialer {
public:
    // RFC 8305, section 5, recommends 250 ms.
    static constexpr int kHeadStartMs = 250;

    enum class State { Waiting, Connected, Failed };

    // The addresses with their ports set; none is tried before the first step().
    explicit Dialer(std::vector<sock::Address> addresses);
    // Closes every connection still under way, and the winner unless it was taken.
    ~Dialer();
    Dialer(const Dialer&) = delete;
    Dialer& operator=(const Dialer&) = delete;

    // Starts the attempts whose turn has come and waits up to `ms` for one to finish.
    State step(int ms);
    // Once Connected: the winning socket, now the caller's, and where it is connected to.
    sock::Handle takeConnected();
    const sock::Address& connectedAddress() const { return addresses_[winner_]; }
    // Once Connected: 0, or the reset or abort that already ended the connection.
    int lostAfterwards() const { return connects_[winner_].lostAfterwards; }
    // Once Failed: the first address's code, which is what the person is shown.
    int failure() const;

private:
    void startNext();
    void closeAll();

    std::vector<sock::Address> addresses_;
    std::vector<int> errors_;                     // one per address started
    std::vector<sock::PendingConnect> connects_;  // one per address started
    std::chrono::steady_clock::time_point lastStart_;
    std::size_t winner_ = 0;
    bool won_ = false;
};

}  // namespace mail
