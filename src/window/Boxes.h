// The two modal boxes of the program and the texts they are made of.
#pragma once

#include <QString>
#include <functional>
#include <string>

class QDialog;
class QWidget;

namespace boxes {

// The program file's name without folder and without everything from its first ".",
// first character upper case, the rest lower case: "pop3client" gives "Pop3client".
QString titleFromProgramPath(const QString& path);
QString applicationTitle();

// The error box's text: a failure's text with "." appended when it is not empty and its
// last byte sorts after ".", so nothing follows ".", " ", "!", ")", "," or "-".
std::string errorBoxText(const std::string& failureText);

// The message box: no icon, one OK button that Enter and Esc press, modal.
void showMessageBox(QWidget* parent, const QString& text);
// The standard error box for a failure that no handler guards.
void showErrorBox(QWidget* parent, const QString& text);

// Shows a dialog modally and returns its result, or, while a test has put in an answerer,
// hands the dialog (built, not shown) to it and returns what the answerer returns: the
// test reads the dialog's texts and answers as a person would.
int exec(QDialog& dialog);
using Answerer = std::function<int(QDialog& dialog)>;
// Returns the answerer it replaces; an empty one shows the dialogs again.
Answerer setAnswerer(Answerer answerer);

}  // namespace boxes
