// What the accessible interface of a text pane reads and does there. The pane implements
// it, so that the interface, which Qt makes for the widget, knows nothing more of the pane.
#pragma once

#include "pane/text/ReplyStore.h"
#include "pane/text/TextOffsets.h"

#include <QColor>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>

class AccessibleAnnouncer;

class PaneTextAccess {
public:
    virtual TextPos caret() const = 0;
    virtual TextPos anchor() const = 0;
    virtual void setSelection(TextPos anchor, TextPos caret) = 0;
    virtual void selectAll() = 0;
    virtual void deleteSelection() = 0;
    virtual void insertTyped(const QString& text) = 0;
    virtual void runGuarded(const std::function<void()>& handler) = 0;

    virtual const ReplyStore& store() const = 0;
    virtual TextOffsets& textOffsets() const = 0;
    // The ends of the wrapped row that holds a place, the caret's rectangle there and the
    // place under a point, all in the viewport's coordinates.
    virtual TextPos rowStart(TextPos at) const = 0;
    virtual TextPos rowEnd(TextPos at) const = 0;
    virtual QRectF cursorRect(TextPos at) const = 0;
    virtual TextPos positionAt(QPoint viewportPoint) const = 0;
    virtual QColor lineColour(std::size_t i) const = 0;
    // Where the interface says which caret and selection it was made with.
    virtual AccessibleAnnouncer& announcer() = 0;

protected:
    ~PaneTextAccess() = default;
};
