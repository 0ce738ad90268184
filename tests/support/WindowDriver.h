// The real main window, driven as a person would: widgets found by their names, clicks and
// keys sent to them, the reply pane read back line by line.
#pragma once

#include "window/ClientMain.h"
#include "pane/view/ReplyPane.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>

namespace testsupport {

// The window's own texts, as a person reads them.
inline const QString kConnected = QStringLiteral("Успешно подключился. Далее вводи команды (STAT,LIST,RETR ...)");
inline const QString kCannotConnect = QStringLiteral("Не могу подключиться...");
inline const QString kUnknownError = QStringLiteral("Неизвестная ошибка...");
inline const QString kReadError = QStringLiteral("Ошибка чтения сообщения");
inline const QString kDisconnected = QStringLiteral("Отключился");
inline const QString kReminder = QStringLiteral("  Не забывай включить POP3-сервер (если он локальный) или Интернет.");
inline const QString kAwaitingGreeting = QStringLiteral("Соединение установлено, жду приветствия сервера...");
inline const QString kLoggingIn = QStringLiteral("Приветствие получено, вхожу (user, pass)...");
inline const QString kClosedByServer = QStringLiteral("Сервер закрыл соединение.");
inline const QString kReset = QStringLiteral("Сервер сбросил соединение.");
inline const QString kClosedByPaneLimit =
    QStringLiteral("Соединение закрыто: ответ сервера не поместился в окно ответов.");
inline QString connectingTo(const QString& host, int port)
{
    return QStringLiteral("Подключаюсь к %1, порт %2...").arg(host).arg(port);
}
inline QString greetingLate(int port)
{
    return QStringLiteral("Сервер молчит: приветствия нет. Может быть, порт %1 ждёт TLS с первого байта (такой "
                          "порт здесь только 995). DisConnect прервёт ожидание.")
        .arg(port);
}
inline QString refused(const QString& reply)
{
    return QStringLiteral("Вход отклонён; войти можно вручную: USER/PASS, APOP, AUTH или STLS. Сервер: ") + reply;
}

class WindowDriver {
public:
    // Shows the window and waits until it has shown its first status, as a person sees
    // the window before pressing anything.
    explicit WindowDriver(const Presets& presets = Presets::make({}, {}, {}, {}));

    template <class T> T* find(const char* name)
    {
        T* widget = form.findChild<T*>(QString::fromLatin1(name));
        if (widget == nullptr)
            qFatal("no widget %s", name);
        return widget;
    }

    QComboBox* host() { return find<QComboBox>("ComboHost"); }
    QComboBox* user() { return find<QComboBox>("ComboUser"); }
    QComboBox* pass() { return find<QComboBox>("ComboPass"); }
    QLineEdit* port() { return find<QLineEdit>("edtPort"); }
    QLineEdit* command() { return find<QLineEdit>("edtCommand"); }
    ReplyPane* results() { return find<ReplyPane>("lBoxREsults"); }
    QPlainTextEdit* help() { return find<QPlainTextEdit>("MemoInput"); }
    QPushButton* button(const char* name) { return find<QPushButton>(name); }
    QString status() { return find<QStatusBar>("StatusBar1")->currentMessage(); }
    QString tip() { return find<QStatusBar>("StatusBar1")->toolTip(); }

    // Fills the four boxes of a connection.
    void fill(const QString& hostText, int portNumber, const QString& userText, const QString& password);
    void connect();
    void disconnect();
    // Fills the boxes for 127.0.0.1 and presses Connect.
    void connectTo(int portNumber, const QString& userText = QStringLiteral("alice"),
                   const QString& password = QStringLiteral("secret"));

    // Types a command into the command box, presses Enter, and returns the lines the
    // reply pane gained.
    QStringList type(const QString& text);

    // The reply pane's lines as shown (a lone CR as its symbol). The text always ends in a
    // line break after the last line, which makes no line of its own.
    QStringList lines();
    // How many lines lines() would return, without decoding them.
    std::size_t shownLineCount();

    TFormMain form;
};

}  // namespace testsupport
