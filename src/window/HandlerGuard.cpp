/*
 * Stands between Qt's event loop and the window's handlers: turns escaping exceptions into text,
 * and keeps the pointer in step with nested waits through a depth count that each Hold raises and
 * lowers.
 */
#include "window/HandlerGuard.h"

#include <QApplication>

#include <exception>

namespace handlers {

std::optional<std::string> runCaught(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("Unknown failure");
    }
    return std::nullopt;
}

BusyPointer::Hold::Hold(BusyPointer& owner) : owner_(owner)
{
    if (owner_.depth_++ == 0)
        QApplication::setOverrideCursor(Qt::BusyCursor);
}

BusyPointer::Hold::~Hold()
{
    if (--owner_.depth_ == 0)
        QApplication::restoreOverrideCursor();
}

void BusyPointer::withNormalPointer(const std::function<void()>& showBox) const
{
    if (depth_ == 0) {
        showBox();
        return;
    }
    // Qt stacks override cursors, so the arrow covers the busy one; Restore pops it even when
    // showBox throws.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    showBox();
}

}  // namespace handlers
