/*
 * Shows the program's message and error boxes and runs its dialogs. A dialog passed to exec goes
 * to the installed answerer if there is one, otherwise to its own event loop; the message and
 * error boxes always run their own.
 */
#include "window/Boxes.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace boxes {

QString titleFromProgramPath(const QString& path)
{
    QString name = QFileInfo(path).fileName();
    // The first dot counts, not the last: "/opt/MAIL.v2.exe" gives "Mail".
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.isEmpty())
        return name;
    return name.left(1).toUpper() + name.mid(1).toLower();
}

QString applicationTitle()
{
    return titleFromProgramPath(QCoreApplication::applicationFilePath());
}

std::string errorBoxText(const std::string& failureText)
{
    // Anything up to '.' in ASCII, such as a space, '!' or a line break, counts as an ending. The
    // unsigned casts keep bytes above 127 from comparing as negative, so a message ending in a
    // non-ASCII letter gets its full stop.
    if (failureText.empty() || static_cast<unsigned char>(failureText.back()) <= static_cast<unsigned char>('.'))
        return failureText;
    return failureText + ".";
}

namespace {

Answerer& answerer()
{
    static Answerer current;
    return current;
}

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::Ok, parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.setDefaultButton(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void showMessageBox(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::NoIcon, text);
}

void showErrorBox(QWidget* parent, const QString& text)
{
    showBox(parent, QMessageBox::Critical, text);
}

int exec(QDialog& dialog)
{
    // A copy: the answerer may put another in place while it runs.
    if (const Answerer answer = answerer())
        return answer(dialog);
    return dialog.exec();
}

Answerer setAnswerer(Answerer next)
{
    // The previous answerer is handed back so that the caller can restore it; an empty one brings
    // the real dialogs back.
    Answerer previous = std::move(answerer());
    answerer() = std::move(next);
    return previous;
}

}  // namespace boxes
