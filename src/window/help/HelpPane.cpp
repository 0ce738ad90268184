#include "window/help/HelpPane.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>

QStringList helpLines()
{
    return {
        QStringLiteral("Команды - любые команды прото-"),
        QStringLiteral("кола POP3 - см файл POP3-1.htm - "),
        QStringLiteral("( набрав команду, нажмите Enter ):"),
        QStringLiteral(" "),
        QStringLiteral("LIST - показать список писем ( и "),
        QStringLiteral("размер каждого )"),
        QString(),
        QStringLiteral("RETR 2 - показать 2-е письмо "),
        QStringLiteral("полностью "),
        QString(),
        QStringLiteral("TOP 2 5 - показать первые 5 строк 2-го "),
        QStringLiteral("письма "),
        QString(),
        QStringLiteral("DELE 3 - удалить 3-е письмо"),
        QStringLiteral("( если в конце сеанса, где было DELE, "),
        QStringLiteral("нет команды QUIT, то"),
        QStringLiteral("удаление не происходит ). "),
        QStringLiteral(" ============================="),
        QString(),
    };
}

void appendLinesToBox(QPlainTextEdit* box, const QStringList& lines)
{
    if (lines.isEmpty())
        return;
    QTextDocument* document = box->document();
    // The text ends in a line break when its last line is empty; a user may have typed
    // after the last break, and then the new line starts on a line of its own.
    const bool endsWithBreak = document->isEmpty() || document->lastBlock().text().isEmpty();
    QString text;
    if (!endsWithBreak)
        text += QLatin1Char('\n');
    for (const QString& line : lines) {
        QString shown = line;
        // A CR inside a line is a character of that line, not a break; the text box
        // would break there, so it is drawn as the CR symbol.
        shown.replace(QLatin1Char('\r'), QChar(0x240D));
        text += shown;
        text += QLatin1Char('\n');
    }
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    box->setTextCursor(cursor);
    box->ensureCursorVisible();
}

void setUpHelpPane(QPlainTextEdit* box, std::function<void()> showReference)
{
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->setTabChangesFocus(true);
    box->setFrameStyle(QFrame::Panel | QFrame::Plain);
    appendLinesToBox(box, helpLines());
    box->moveCursor(QTextCursor::Start);
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(box, &QWidget::customContextMenuRequested, box,
                     [box, showReference = std::move(showReference)](const QPoint& position) {
                         QMenu* menu = box->createStandardContextMenu();
                         menu->setObjectName(QStringLiteral("MemoInputMenu"));
                         menu->setAttribute(Qt::WA_DeleteOnClose);
                         menu->addSeparator();
                         QAction* reference = menu->addAction(QStringLiteral("Справка по командам POP3 (F1)"));
                         reference->setObjectName(QStringLiteral("actReference"));
                         QObject::connect(reference, &QAction::triggered, box, showReference);
                         menu->popup(box->viewport()->mapToGlobal(position));
                     });
}
