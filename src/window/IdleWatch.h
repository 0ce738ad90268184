// Watches an open connection while nothing waits on it: servers end idle sessions after
// some minutes (RFC 1939, section 3: the autologout timer), and the status line should say
// so when it happens, not at the next command.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

class IdleWatch : public QObject {
    Q_OBJECT
public:
    // How often the connection is looked at: well within a second, and rare enough to cost
    // nothing (a poll of one socket).
    static constexpr int kIntervalMs = 200;

    // `idle` says whether a connection stands that nothing waits on; `check` looks at it
    // (and runs guarded, as every handler does).
    IdleWatch(std::function<bool()> idle, std::function<void()> check, QObject* parent);

    // Tests stage a server's close that nobody has seen yet: held, the watch looks at nothing.
    void hold(bool held) { held_ = held; }

private:
    void tick();

    QTimer timer_;
    std::function<bool()> idle_;
    std::function<void()> check_;
    bool held_ = false;
    bool checking_ = false;
};
