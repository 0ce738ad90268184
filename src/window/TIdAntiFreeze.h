// Keeps the window alive while the line connection waits: after every wait slice and
// every send, the window handles everything that is pending (repaints, keys, clicks,
// and the handlers those run).
#pragma once

#include <functional>

class TIdAntiFreeze {
public:
    // Runs right before the pending messages are handled (the window shows the lines
    // it collected since the last time).
    std::function<void()> beforeProcess;

    void process();
};
