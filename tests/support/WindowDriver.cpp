/*
 * Drives the program's window as a user would: fills fields, clicks buttons, types commands and
 * reads back the shown lines. The constructor waits for the first status text, so later calls meet
 * a window that is ready.
 */
#include "support/WindowDriver.h"

#include <QTest>

namespace testsupport {

WindowDriver::WindowDriver(const Presets& presets) : form(presets)
{
    form.showCentred();
    if (!QTest::qWaitForWindowExposed(&form) || !QTest::qWaitFor([this] { return !status().isEmpty(); }, 5000))
        qFatal("the window never showed its first status");
}

void WindowDriver::fill(const QString& hostText, int portNumber, const QString& userText, const QString& password)
{
    host()->setEditText(hostText);
    port()->setText(QString::number(portNumber));
    user()->setEditText(userText);
    pass()->setEditText(password);
}

void WindowDriver::connect()
{
    QTest::mouseClick(button("btnConnect"), Qt::LeftButton);
}

void WindowDriver::disconnect()
{
    QTest::mouseClick(button("btnDisConnect"), Qt::LeftButton);
}

void WindowDriver::connectTo(int portNumber, const QString& userText, const QString& password)
{
    fill(QStringLiteral("127.0.0.1"), portNumber, userText, password);
    connect();
}

// Returns the lines gained by the time the Return key has been handled; it does not wait for a
// reply that comes later.
QStringList WindowDriver::type(const QString& text)
{
    // By index: a reply of huge lines is not decoded again for every command typed.
    const std::size_t before = shownLineCount();
    QLineEdit* edit = command();
    edit->clear();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    QStringList gained;
    for (std::size_t i = before; i < shownLineCount(); ++i)
        gained << results()->shownLine(i);
    return gained;
}

std::size_t WindowDriver::shownLineCount()
{
    // The text ends in a break after its last line, which makes no line of its own.
    const ReplyPane* pane = results();
    const std::size_t count = pane->lineCount();
    // For example, three lines with an empty last one count as 2, while three with text in the
    // last count as 3.
    return count > 0 && pane->lineBytes(count - 1).empty() ? count - 1 : count;
}

QStringList WindowDriver::lines()
{
    const ReplyPane* pane = results();
    QStringList list;
    for (std::size_t i = 0; i < pane->lineCount(); ++i)
        list << pane->shownLine(i);
    // Just one empty line is dropped, so a blank line shown before the final break stays in the
    // list.
    if (list.last().isEmpty())
        list.removeLast();
    return list;
}

}  // namespace testsupport
