#include "window/IdleWatch.h"

IdleWatch::IdleWatch(std::function<bool()> idle, std::function<void()> check, QObject* parent)
    : QObject(parent), idle_(std::move(idle)), check_(std::move(check))
{
    setObjectName(QStringLiteral("idleWatch"));
    connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_.start(kIntervalMs);
}

void IdleWatch::tick()
{
    // The check may show a box (a reply past the pane's limit), whose event loop runs
    // this timer again.
    if (held_ || checking_ || !idle_())
        return;
    checking_ = true;
    check_();
    checking_ = false;
}
