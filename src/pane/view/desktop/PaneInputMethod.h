// A text pane and input methods: what the method composes (the preedit, drawn at the caret
// until it is committed), what it may replace or select around the caret, and what it is
// told of the caret's line, a window of it around the caret however long the line.
#pragma once

#include "pane/layout/PaneDocument.h"

#include <QRectF>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

class QFont;
class QFontMetrics;
class QInputMethodEvent;
class QPainter;
class QPalette;

class PaneInputMethod {
public:
    explicit PaneInputMethod(const PaneDocument& document) : document_(document) {}

    QString preedit() const { return preedit_; }

    // The pane's caret and selection, and its edits, as an event changes them.
    struct Editor {
        TextPos& caret;
        TextPos& anchor;
        std::function<void()> removeSelection;
        std::function<void(const QString&)> insert;
    };
    void handle(const QInputMethodEvent* event, Editor editor);

    // The answers about the text (surrounding text, positions, selection, what it takes),
    // or nothing for a query about the widget (its rectangles, font and hints).
    std::optional<QVariant> query(Qt::InputMethodQuery query, TextPos caret, TextPos anchor) const;
    // The caret's rectangle moved to where the caret stands in the preedit.
    QRectF caretInPreedit(QRectF caretRect, const QFontMetrics& metrics) const;

    // Draws the preedit over the text after the caret.
    void paint(QPainter& painter, QRectF caretRect, const QFont& font, const QPalette& palette, qreal width,
               bool focused) const;

private:
    LineWindow surrounding(TextPos caret) const;

    const PaneDocument& document_;
    QString preedit_;
    int preeditCursor_ = 0;
    bool preeditCursorShown_ = true;
};
