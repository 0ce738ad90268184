// A name lookup off the window thread. The system's resolver gives no way to cut its wait
// short, so it runs on a worker of its own while the window thread waits in short slices
// and stays free to give up at any moment.
#pragma once

#include "net/socket/SocketApi.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mail {

// Looks `host` up and fills `found` (ports left 0); returns 0 or a Windows Sockets code
// (11001 when the name is not found). Runs on the worker thread, and may still run after
// the attempt that asked has given up: it must hold nothing that the attempt owns.
using LookupFunction = std::function<int(const std::string& host, std::vector<sock::Address>& found)>;

class Resolver {
public:
    // Starts the lookup at once.
    Resolver(LookupFunction lookup, const std::string& host);
    // Gives up on a lookup still running: its result, when it comes, is thrown away.
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Waits up to `ms` for the result; true once it is there.
    bool wait(int ms);
    // Once wait() said true: 0 or the lookup's code, and the addresses found.
    int error() const { return error_; }
    const std::vector<sock::Address>& addresses() const { return addresses_; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    int error_ = 0;
    std::vector<sock::Address> addresses_;
};

}  // namespace mail
