#include "mail/StatusText.h"

#include "charset/Win1251.h"

namespace mail::status {

namespace {

// This source file is UTF-8; the window's texts are Windows-1251.
std::string text(const char* utf8)
{
    return utf8ToWin1251(utf8);
}

}  // namespace

std::string connecting(const std::string& host, std::int32_t port)
{
    // The port as the socket gets it: only its low 16 bits count.
    return text("Подключаюсь к ") + host + text(", порт ") + std::to_string(port & 0xFFFF) + "...";
}

std::string awaitingGreeting()
{
    return text("Соединение установлено, жду приветствия сервера...");
}

std::string greetingLate(std::int32_t port)
{
    return text("Сервер молчит: приветствия нет. Может быть, порт ") + std::to_string(port & 0xFFFF)
        + text(" ждёт TLS с первого байта (такой порт здесь только 995). DisConnect прервёт ожидание.");
}

std::string loggingIn()
{
    return text("Приветствие получено, вхожу (user, pass)...");
}

std::string loggedIn()
{
    return text("Успешно подключился. Далее вводи команды (STAT,LIST,RETR ...)");
}

std::string refused(const std::string& reply)
{
    // The reply last: it may be long, and what to do next must not be cut off by the
    // window's edge (the reply stands in the pane as well).
    return text("Вход отклонён; войти можно вручную: USER/PASS, APOP, AUTH или STLS. Сервер: ") + reply;
}

std::string closedByServer()
{
    return text("Сервер закрыл соединение.");
}

std::string reset()
{
    return text("Сервер сбросил соединение.");
}

std::string closedByPaneLimit()
{
    return text("Соединение закрыто: ответ сервера не поместился в окно ответов.");
}

std::string closed()
{
    return text("Соединение закрыто.");
}

std::string cannotConnect()
{
    return text("Не могу подключиться...");
}

std::string unknownError()
{
    return text("Неизвестная ошибка...");
}

std::string disconnected()
{
    return text("Отключился");
}

}  // namespace mail::status
