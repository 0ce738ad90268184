#include "pane/view/access/AccessibleAnnouncer.h"

#include <QAccessible>

#include <algorithm>
#include <climits>

namespace {

int toInt(std::uint64_t offset)
{
    return static_cast<int>(std::min<std::uint64_t>(offset, INT_MAX));
}

AccessibleAnnouncer::Listener& listener()
{
    static AccessibleAnnouncer::Listener instance;
    return instance;
}

bool listening()
{
    return listener() || QAccessible::isActive();
}

void send(QAccessibleEvent* event)
{
    if (listener())
        listener()(event);
    else
        QAccessible::updateAccessibility(event);
}

}  // namespace

void AccessibleAnnouncer::setListener(Listener l)
{
    listener() = std::move(l);
}

void AccessibleAnnouncer::textAboutToChange(TextPos from, TextPos to)
{
    announcedCaretOffset_ = announcedAnchorOffset_ = -1;
    noted_ = listening();
    if (!noted_)
        return;
    offset_ = offsets_.offsetOf(std::min(from, to));
    removed_ = offsets_.offsetOf(std::max(from, to)) - offset_;
}

void AccessibleAnnouncer::textChanged(TextPos insertedEnd)
{
    if (!noted_ || !listening())
        return;
    noted_ = false;
    const std::uint64_t insertedTo = offsets_.offsetOf(insertedEnd);
    const std::uint64_t inserted = insertedTo > offset_ ? insertedTo - offset_ : 0;
    // The events carry the text itself; a change larger than what is ever served at once
    // goes unannounced (the caret's event still comes, and every question gets the new
    // text).
    if (inserted > kServedUnits || removed_ > kServedUnits)
        return;
    // As Qt's own text boxes do: the removed text is gone, so blanks of its length stand in.
    const QString removedText(static_cast<qsizetype>(removed_), QLatin1Char(' '));
    const QString insertedText = inserted == 0
        ? QString()
        : offsets_.text(offset_, insertedTo);
    const int at = toInt(offset_);
    if (inserted == 0 && removed_ == 0)
        return;
    if (removed_ == 0) {
        QAccessibleTextInsertEvent event(widget_, at, insertedText);
        send(&event);
    } else if (inserted == 0) {
        QAccessibleTextRemoveEvent event(widget_, at, removedText);
        send(&event);
    } else {
        QAccessibleTextUpdateEvent event(widget_, at, removedText, insertedText);
        send(&event);
    }
}

void AccessibleAnnouncer::interfaceMade(TextPos caret, TextPos anchor)
{
    announcedCaret_ = caret;
    announcedAnchor_ = anchor;
    announcedCaretOffset_ = announcedAnchorOffset_ = -1;
}

void AccessibleAnnouncer::caretMoved(TextPos caret, TextPos anchor)
{
    if (!listening())
        return;
    // Asking for the interface makes it when there is none yet, with the caret as it is.
    if (QAccessible::queryAccessibleInterface(widget_) == nullptr)
        return;
    if (announcedCaret_ == caret && announcedAnchor_ == anchor)
        return;
    const bool selectionChanged = caret != anchor || announcedCaret_ != announcedAnchor_;
    announcedCaret_ = caret;
    announcedAnchor_ = anchor;
    const int caretOffset = toInt(offsets_.offsetOf(caret));
    const int anchorOffset = toInt(offsets_.offsetOf(anchor));
    // Across the blank of a line read as empty the caret moves for the pane alone.
    const bool moved = caretOffset != announcedCaretOffset_ || anchorOffset != announcedAnchorOffset_;
    announcedCaretOffset_ = caretOffset;
    announcedAnchorOffset_ = anchorOffset;
    if (!moved)
        return;
    if (selectionChanged) {
        QAccessibleTextSelectionEvent event(widget_, std::min(anchorOffset, caretOffset),
                                            std::max(anchorOffset, caretOffset));
        event.setCursorPosition(caretOffset);
        send(&event);
    }
    QAccessibleTextCursorEvent event(widget_, caretOffset);
    send(&event);
}
