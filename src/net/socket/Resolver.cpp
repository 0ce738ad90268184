#include "net/socket/Resolver.h"

#include "net/Errors.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace mail {

// What the worker and the waiting side share; whichever lets go last frees it, so a
// worker that outlives its attempt never touches freed state.
struct Resolver::Shared {
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
    int error = 0;
    std::vector<sock::Address> found;
};

Resolver::Resolver(LookupFunction lookup, const std::string& host) : shared_(std::make_shared<Shared>())
{
    std::thread([shared = shared_, lookup = std::move(lookup), host] {
        std::vector<sock::Address> found;
        int error = wsa::kHostNotFound;
        try {
            error = lookup(host, found);
        } catch (...) {
            // A lookup that fails in any other way has still found nothing.
            found.clear();
        }
        if (error == 0 && found.empty())
            error = wsa::kHostNotFound;
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->error = error;
        shared->found = std::move(found);
        shared->done = true;
        shared->ready.notify_all();
    }).detach();
}

Resolver::~Resolver() = default;

bool Resolver::wait(int ms)
{
    std::unique_lock<std::mutex> lock(shared_->mutex);
    if (!shared_->ready.wait_for(lock, std::chrono::milliseconds(ms), [this] { return shared_->done; }))
        return false;
    error_ = shared_->error;
    addresses_ = shared_->found;
    return true;
}

}  // namespace mail
