// The command box: reports every typed carriage return to OnKeyPress, and recalls the
// commands typed in this run with Up and Down, as a shell does.
#pragma once

#include <QLineEdit>
#include <QStringList>

#include <functional>

class TCommandEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

    // Every typed carriage return (Enter, keypad Enter, Ctrl+M), before the box's own
    // handling of the key.
    std::function<void(char& key)> OnKeyPress;

    // The commands sent from this box, oldest first; memory only.
    const QStringList& history() const { return history_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void remember(const QString& command);
    void recall(int step);

    QStringList history_;
    // Where Up and Down stand: an index into history_, or history_.size() for the line
    // that was in the box before the walk began (kept in draft_).
    qsizetype position_ = 0;
    QString draft_;
};
