#include "window/TCommandEdit.h"

#include <QKeyEvent>

void TCommandEdit::keyPressEvent(QKeyEvent* event)
{
    const bool carriageReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter
        || (event->key() == Qt::Key_M && (event->modifiers() & Qt::ControlModifier))
        || event->text() == QStringLiteral("\r");
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        recall(event->key() == Qt::Key_Up ? -1 : 1);
        event->accept();
        return;
    }
    if (carriageReturn) {
        // Taken before the handler runs: it sends this text and then resets the box.
        remember(text());
        if (OnKeyPress) {
            char key = 13;
            OnKeyPress(key);
        }
    }
    // The key then goes on to the box's own handling, which inserts nothing for it.
    QLineEdit::keyPressEvent(event);
}

void TCommandEdit::remember(const QString& command)
{
    // As a shell keeps it: no empty lines, and a repeat of the last one only once.
    if (!command.isEmpty() && (history_.isEmpty() || history_.last() != command))
        history_.append(command);
    position_ = history_.size();
    draft_.clear();
}

void TCommandEdit::recall(int step)
{
    const qsizetype target = position_ + step;
    if (target < 0 || target > history_.size())
        return;
    if (position_ == history_.size())
        draft_ = text();
    position_ = target;
    setText(position_ == history_.size() ? draft_ : history_.at(position_));
}
