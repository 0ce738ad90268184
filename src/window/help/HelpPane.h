// The help pane: a short list of POP3 commands at the window's left, an ordinary text box
// the user may write in too, with the command reference in its context menu.
#pragma once

#include <QStringList>

#include <functional>

class QPlainTextEdit;

// The help text of the help pane, one entry per line.
QStringList helpLines();

// Appends lines to a multi-line box: each becomes a line of its own at the end, the caret
// goes to the end and the box scrolls there.
void appendLinesToBox(QPlainTextEdit* box, const QStringList& lines);

// Makes `box` the help pane: the help text, the caret at its start, and a context menu that
// offers the reference through `showReference`.
void setUpHelpPane(QPlainTextEdit* box, std::function<void()> showReference);
