// Answers the program's dialogs in a test as a person would, through the window's dialog
// seam, recording what each dialog said. Restores the seam as it was when it goes.
#pragma once

#include "window/Boxes.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace testsupport {

class DialogAnswers {
public:
    using Answer = std::function<int(QDialog& dialog)>;
    struct Seen {
        QString name;  // the dialog's object name
        QString title;
        QString text;  // its labels, text boxes and buttons, one per line
    };

    // With no answer queued, a dialog is answered as Esc answers it (rejected).
    DialogAnswers();
    ~DialogAnswers();
    DialogAnswers(const DialogAnswers&) = delete;
    DialogAnswers& operator=(const DialogAnswers&) = delete;

    DialogAnswers& then(int result);
    DialogAnswers& then(Answer answer);
    // Presses the button named `name` (its clicked handler decides the result).
    DialogAnswers& click(const char* name);
    // Presses the default button, as Enter does.
    DialogAnswers& pressDefault();

    const QList<Seen>& seen() const { return seen_; }
    int count(const QString& name) const;
    // Every text a dialog shows, one per line.
    static QString textOf(const QDialog& dialog);

private:
    std::deque<Answer> answers_;
    QList<Seen> seen_;
    boxes::Answerer previous_;
};

}  // namespace testsupport
