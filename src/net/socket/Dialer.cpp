/*
 * Races connection attempts over a list of addresses, driven by repeated step() calls. Each step()
 * starts the attempts that are due, waits once for all of them together and settles those that
 * finished. connects_ and errors_ grow in step, so one index means the same attempt in both and in
 * addresses_. A socket is owned while its handle is not kInvalid, so closing or handing one over
 * resets the handle.
 */
#include "net/socket/Dialer.h"

#include "net/Errors.h"

#include <algorithm>

namespace mail {

Dialer::Dialer(std::vector<sock::Address> addresses) : addresses_(std::move(addresses)) {}

Dialer::~Dialer()
{
    closeAll();
}

void Dialer::closeAll()
{
    for (std::size_t i = 0; i < connects_.size(); ++i) {
        if (connects_[i].socket == sock::kInvalid)
            continue;
        sock::close(connects_[i].socket);
        connects_[i].socket = sock::kInvalid;
    }
}

void Dialer::startNext()
{
    // The count of attempts started is also the index of the next address, so the caller must
    // check that one is left.
    const sock::Address& to = addresses_[connects_.size()];
    sock::PendingConnect c;
    int error = 0;
    c.socket = sock::createBoundStreamSocket(to, error);
    if (c.socket != sock::kInvalid)
        error = sock::startConnect(c.socket, to);
    // An attempt that fails to start is entered as done, so no wait includes it and its turn
    // passes on.
    if (error != 0) {
        c.done = true;
        c.error = error;
    }
    connects_.push_back(c);
    errors_.push_back(error);
    lastStart_ = std::chrono::steady_clock::now();
}

Dialer::State Dialer::step(int ms)
{
    using namespace std::chrono;
    if (won_)
        return State::Connected;
    if (addresses_.empty())
        return State::Failed;
    const auto inFlight = [this] {
        return std::any_of(connects_.begin(), connects_.end(), [](const sock::PendingConnect& c) { return !c.done; });
    };
    // A failed attempt hands its turn on at once (RFC 8305, section 5).
    while (connects_.size() < addresses_.size()
           && (!inFlight() || steady_clock::now() - lastStart_ >= milliseconds(kHeadStartMs)))
        startNext();
    if (!inFlight())
        return State::Failed;

    int wait = ms;
    if (connects_.size() < addresses_.size()) {
        const auto headStartLeft =
            duration_cast<milliseconds>(lastStart_ + milliseconds(kHeadStartMs) - steady_clock::now()).count();
        // Wakes in time to start the next address: with ms 100 and 40 ms of head start left it
        // waits 40, with 180 left it waits 100. ms must not be negative.
        wait = static_cast<int>(std::clamp<long long>(headStartLeft, 0, ms));
    }
    // The copy tells connects that finished in this wait from those settled earlier.
    std::vector<sock::PendingConnect> before = connects_;
    sock::waitConnected(connects_, wait);
    for (std::size_t i = 0; i < connects_.size(); ++i) {
        if (before[i].done || !connects_[i].done)
            continue;
        errors_[i] = connects_[i].error;
        // If two connects succeed in the same wait, the lower index wins and the other is closed
        // below.
        if (connects_[i].error == 0 && !won_) {
            won_ = true;
            winner_ = i;
        } else {
            sock::close(connects_[i].socket);
            connects_[i].socket = sock::kInvalid;
        }
    }
    if (won_) {
        // The first to stand wins; whatever is still under way is dropped.
        for (std::size_t i = 0; i < connects_.size(); ++i) {
            if (i != winner_ && connects_[i].socket != sock::kInvalid) {
                sock::close(connects_[i].socket);
                connects_[i].socket = sock::kInvalid;
            }
        }
        return State::Connected;
    }
    // With addresses left, a failure still means Waiting: the next step() starts another at once.
    if (!inFlight() && connects_.size() == addresses_.size())
        return State::Failed;
    return State::Waiting;
}

int Dialer::failure() const
{
    // No address at all is a name that was not found.
    return errors_.empty() ? wsa::kHostNotFound : errors_.front();
}

sock::Handle Dialer::takeConnected()
{
    // Valid only after Connected. Clearing the handle keeps the destructor from closing a socket
    // the caller now owns.
    const sock::Handle socket = connects_[winner_].socket;
    connects_[winner_].socket = sock::kInvalid;
    return socket;
}

}  // namespace mail
