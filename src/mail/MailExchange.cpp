#include "mail/MailExchange.h"

#include "mail/Errors.h"
#include "mail/IntConversion.h"
#include "mail/Transcript.h"
#include "mail/Win1251.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>
#include <utility>

namespace mail {

namespace {

constexpr int kCommandReadWaitMs = 2000;
constexpr const char* kTooManyWaiting =
    "Слишком много команд ждут ответа сервера. Дождитесь ответа или нажмите DisConnect.";
constexpr auto kQuitPause = std::chrono::milliseconds(100);
constexpr const char* kBlanks = " \t";

// The window's texts are Windows-1251; this source file is UTF-8.
std::string text(const char* utf8)
{
    return utf8ToWin1251(utf8);
}

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// RFC 1939 status indicators, and the RFC 5034 continuation request ("+" alone from
// servers that drop the blank of an empty one).
bool isStatusLine(const std::string& line)
{
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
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
    continuation_ = false;
    unknownReply_ = false;
    if (client_.connected())
        window_.setStatusText(text("Успешно подключился. Далее вводи команды (STAT,LIST,RETR ...)"));
    try {
        window_.appendResult(client_.readLine());
        // The box texts are taken when each command goes out; the window hears of the pass
        // line only with the password masked.
        send("user " + window_.boxText(Box::User));
        window_.appendResult(client_.readLine());
        send("pass " + window_.boxText(Box::Password));
        window_.appendResult(client_.readLine());
        window_.appendResult(" ");
    } catch (const std::exception&) {
        window_.setStatusText(text("Неизвестная ошибка..."));
    }
}

void MailExchange::send(const std::string& line, bool answersContinuation)
{
    // Told first, so that a window showing sent lines shows each ahead of its reply even
    // when the send lets a nested handler run.
    window_.commandSent(shownCommand(line, answersContinuation));
    client_.writeLine(line);
}

std::string MailExchange::commandWord(const std::string& command)
{
    const std::size_t begin = command.find_first_not_of(kBlanks);
    if (begin == std::string::npos)
        return {};
    const std::size_t end = command.find_first_of(kBlanks, begin);
    return upper(command.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
}

bool MailExchange::isKnownCommand(const std::string& word)
{
    static const char* const known[] = {"USER", "PASS", "APOP", "AUTH", "STLS", "CAPA", "UTF8", "LANG", "STAT",
                                        "LIST", "RETR", "TOP",  "UIDL", "DELE", "RSET", "NOOP", "QUIT"};
    return std::find(std::begin(known), std::end(known), word) != std::end(known);
}

bool MailExchange::hasMultiLineReply(const std::string& command)
{
    const std::string word = commandWord(command);
    if (word == "RETR" || word == "TOP" || word == "CAPA")
        return true;
    // Without an argument these list everything; with one they answer for one item.
    if (word == "LIST" || word == "UIDL" || word == "AUTH" || word == "LANG") {
        const std::size_t wordEnd = command.find_first_of(kBlanks, command.find_first_not_of(kBlanks));
        return wordEnd == std::string::npos || command.find_first_not_of(kBlanks, wordEnd) == std::string::npos;
    }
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
        // RFC 5034, section 4: the line that answers a "+ " is the client's response,
        // whatever it looks like, and its reply is one line.
        const bool response = std::exchange(continuation_, false);
        send(command, response);

        // The status line is the first non-empty line; blank lines before it carry
        // nothing. After a +OK to a command we do not know, lines that are no status line
        // are the rest of its reply, if it had more: shown, in order, ahead of this one.
        const bool afterUnknown = std::exchange(unknownReply_, false);
        std::string line;
        for (;;) {
            line = client_.readLine(kCommandReadWaitMs);
            if (line.empty())
                continue;
            window_.appendResult(line);
            if (!afterUnknown || isStatusLine(line))
                break;
        }
        continuation_ = line == "+" || startsWith(line, "+ ");

        const std::string word = response ? std::string() : commandWord(command);
        const bool positive = startsWith(line, "+OK");
        // RFC 2595: the +OK to STLS is the last thing read in the clear; TLS starts
        // before anything else is read or sent.
        if (positive && word == "STLS")
            client_.startTls();

        unknownReply_ = positive && !response && !isKnownCommand(word);
        if (word == "QUIT") {
            // RFC 1939, section 6: the server closes after its reply, whatever it says
            // (even a -ERR in the UPDATE state), so we close too; Connect then works at
            // once. The reply line read may also be one an earlier reply left over.
            farewell();
        } else if (positive && !response && hasMultiLineReply(command)) {
            // RFC 1939: a multi-line reply goes on up to a line ".". Every line of it
            // counts, blank ones included; dot-stuffed lines are shown as they came.
            while (line != ".") {
                line = client_.readLine(kCommandReadWaitMs);
                window_.appendResult(line);
            }
        }
    } catch (const std::exception&) {
        window_.showMessage(text("Ошибка чтения сообщения"));
    }
    window_.setCommandText("QUIT");
}

void MailExchange::farewell()
{
    if (!client_.closeAfterFarewell(kFarewellWaitMs))
        return;
    // What came before the close is shown. The socket is closed now, so a line cut off
    // by the close ends this with a failure instead of a wait.
    try {
        while (client_.bufferedBytes() > 0) {
            const std::string line = client_.readLine();
            if (!line.empty())
                window_.appendResult(line);
        }
    } catch (const std::exception&) {
    }
}

void MailExchange::quitAndClose()
{
    if (!client_.connected())
        return;
    send("QUIT");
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
