/*
 * Puts a scripted answerer into the dialog seam: each dialog is recorded, then the oldest queued
 * answer decides its result. The queueing calls all end in then() and return the object, so they
 * chain in the order the dialogs will appear. The destructor puts back the answerer that was there
 * before, so nested instances must end in reverse order.
 */
#include "support/DialogAnswers.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace testsupport {

DialogAnswers::DialogAnswers()
{
    previous_ = boxes::setAnswerer([this](QDialog& dialog) {
        seen_.push_back({dialog.objectName(), dialog.windowTitle(), textOf(dialog)});
        if (answers_.empty())
            return static_cast<int>(QDialog::Rejected);
        // Taken off the queue before it runs, so an answer that opens another dialog leaves that
        // one the next answer.
        Answer answer = std::move(answers_.front());
        answers_.pop_front();
        return answer(dialog);
    });
}

DialogAnswers::~DialogAnswers()
{
    boxes::setAnswerer(std::move(previous_));
}

DialogAnswers& DialogAnswers::then(int result)
{
    return then([result](QDialog&) { return result; });
}

DialogAnswers& DialogAnswers::then(Answer answer)
{
    answers_.push_back(std::move(answer));
    return *this;
}

DialogAnswers& DialogAnswers::click(const char* name)
{
    const QString wanted = QString::fromLatin1(name);
    return then([wanted](QDialog& dialog) {
        auto* button = dialog.findChild<QAbstractButton*>(wanted);
        if (button == nullptr)
            qFatal("the dialog %s has no button %s", qPrintable(dialog.objectName()), qPrintable(wanted));
        // Set before the click, so a button whose handler sets no result counts as Rejected.
        dialog.setResult(QDialog::Rejected);
        button->click();
        return dialog.result();
    });
}

DialogAnswers& DialogAnswers::pressDefault()
{
    return then([](QDialog& dialog) {
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
            if (button->isDefault()) {
                dialog.setResult(QDialog::Rejected);
                button->click();
                return dialog.result();
            }
        }
        // qFatal ends the program, so no result is needed here.
        qFatal("the dialog %s has no default button", qPrintable(dialog.objectName()));
    });
}

int DialogAnswers::count(const QString& name) const
{
    int n = 0;
    for (const Seen& s : seen_)
        n += s.name == name ? 1 : 0;
    return n;
}

QString DialogAnswers::textOf(const QDialog& dialog)
{
    QStringList texts;
    // The search is recursive and takes in hidden widgets too.
    for (const QWidget* child : dialog.findChildren<QWidget*>()) {
        if (const auto* label = qobject_cast<const QLabel*>(child))
            texts << label->text();
        else if (const auto* edit = qobject_cast<const QPlainTextEdit*>(child))
            texts << edit->toPlainText();
        else if (const auto* button = qobject_cast<const QAbstractButton*>(child))
            texts << button->text();
    }
    return texts.join(QLatin1Char('\n'));
}

}  // namespace testsupport
