#include "mail/MailExchange.h"

#include "mail/Errors.h"
#include "mail/IntConversion.h"
#include "mail/Win1251.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace mail {

namespace {

constexpr int kCommandReadWaitMs = 2000;
constexpr const char* kTooManyWaiting =
    "Слишком много команд ждут ответа сервера. Дождитесь ответа или нажмите DisConnect.";
constexpr auto kQuitPause = std::chrono::milliseconds(100);

// The window's texts are Windows-1251; this source file is UTF-8.
std::string text(const char* utf8)
{
    return utf8ToWin1251(utf8);
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
    return s;
}

}  // namespace

MailExchange::MailExchange(TIdTCPClient& client, ClientWindow& window) : client_(client), window_(window) {}

void MailExchange::connectClick()
{
    // btnClear comes on last, whatever happens below, including a bad port text.
    struct EnableClearLast {
        ClientWindow& window;
        ~EnableClearLast() { window.enableClear(); }
    } enableClearLast{window_};

    client_.Host = window_.boxText(Box::Host);
    client_.Port = strToInt(window_.boxText(Box::Port));
    try {
        client_.connect();
    } catch (const std::exception&) {
        window_.setStatusText(text("Не могу подключиться..."));
    }
}

void MailExchange::connected()
{
    if (client_.connected())
        window_.setStatusText(text("Успешно подключился. Далее вводи команды (STAT,LIST,RETR ...)"));
    try {
        window_.appendResult(client_.readLine());
        // The box texts are taken when each command goes out, and the commands are not
        // echoed, so the password never reaches the pane.
        client_.writeLine("user " + window_.boxText(Box::User));
        window_.appendResult(client_.readLine());
        client_.writeLine("pass " + window_.boxText(Box::Password));
        window_.appendResult(client_.readLine());
        window_.appendResult(" ");
    } catch (const std::exception&) {
        window_.setStatusText(text("Неизвестная ошибка..."));
    }
}

bool MailExchange::hasSingleLineReply(const std::string& command)
{
    const std::size_t blank = command.find(' ');
    const std::string word = upper(command.substr(0, blank));
    const bool hasArgument = blank != std::string::npos && command.find_first_not_of(' ', blank) != std::string::npos;

    static const char* const alwaysSingle[] = {"USER", "PASS", "APOP", "STAT", "DELE",
                                               "NOOP", "RSET", "QUIT", "STLS", "UTF8"};
    for (const char* name : alwaysSingle) {
        if (word == name)
            return true;
    }
    // These list everything without an argument and one item with it.
    if (word == "LIST" || word == "UIDL" || word == "LANG" || word == "AUTH")
        return hasArgument;
    return false;
}

void MailExchange::commandEnter()
{
    const NestingGuard nesting(nesting_);
    if (nesting.refused()) {
        // Asked once at a time: the box's own event loop can take more Enters, and a
        // box for each would nest without end again.
        if (!nesting_.refusing) {
            const NestingGuard::Refusing asking(nesting_);
            window_.showMessage(text(kTooManyWaiting));
        }
        return;
    }
    try {
        const std::string command = window_.boxText(Box::Command);
        client_.writeLine(command);

        // The status line is the first non-empty line; blank lines before it carry nothing.
        std::string line;
        do {
            line = client_.readLine(kCommandReadWaitMs);
        } while (line.empty());
        window_.appendResult(line);

        // RFC 2595: the +OK to STLS is the last thing read in the clear; TLS starts
        // before anything else is read or sent.
        if (startsWith(line, "+OK") && upper(command.substr(0, command.find(' '))) == "STLS")
            client_.startTls();

        // RFC 1939: only a positive reply to a multi-line command goes on up to a line
        // ".". Every line of it counts, blank ones included; dot-stuffed lines are shown
        // as they came.
        const bool ended =
            line == "." || startsWith(line, "-ERR") || startsWith(line, "+ ") || hasSingleLineReply(command);
        while (!ended && line != ".") {
            line = client_.readLine(kCommandReadWaitMs);
            window_.appendResult(line);
        }
    } catch (const std::exception&) {
        window_.showMessage(text("Ошибка чтения сообщения"));
    }
    window_.setCommandText("QUIT");
}

void MailExchange::quitAndClose()
{
    if (!client_.connected())
        return;
    client_.writeLine("QUIT");
    // A plain pause: the server gets time to act on QUIT before the socket goes.
    std::this_thread::sleep_for(kQuitPause);
    if (client_.connected())
        client_.disconnect();
}

void MailExchange::disconnectClick()
{
    quitAndClose();
    if (!client_.connected())
        window_.setStatusText(text("Отключился"));
}

void MailExchange::formClose()
{
    quitAndClose();
}

}  // namespace mail
