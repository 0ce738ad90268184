// No failure leaves a handler into Qt's event loop: every handler runs through here.
// While a handler waits on the network the pointer says so.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace handlers {

// Runs `handler`; returns the text of a failure that escaped it, nothing when none did.
std::optional<std::string> runCaught(const std::function<void()>& handler);

// The busy pointer: shown from the first of the nested waiting handlers until the last
// ends, however it ends.
class BusyPointer {
public:
    class Hold {
    public:
        explicit Hold(BusyPointer& owner);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        BusyPointer& owner_;
    };

    // A modal box shows the ordinary pointer, also while a handler behind it waits.
    void withNormalPointer(const std::function<void()>& showBox) const;

private:
    int depth_ = 0;  // handlers that wait on the network, nested ones counted
};

}  // namespace handlers
