#include "mail/MailExchange.h"

#include "net/Errors.h"
#include "mail/CommandWords.h"
#include "mail/IntConversion.h"
#include "mail/StatusText.h"
#include "mail/Transcript.h"
#include "charset/Win1251.h"

#include <utility>

namespace mail {

namespace {

constexpr int kCommandReadWaitMs = 2000;
constexpr const char* kTooManyWaiting =
    "Слишком много команд ждут ответа сервера. Дождитесь ответа или нажмите DisConnect.";
constexpr const char* kPaneFull = "Ответ сервера превысил предел окна ответов (%1): соединение закрыто. Всё, что "
                                  "пришло до этого, осталось в окне.";

// The window's texts are Windows-1251; this source file is UTF-8.
std::string text(const char* utf8)
{
    return utf8ToWin1251(utf8);
}

bool startsWith(std::string_view s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

// RFC 1939 status indicators, and the RFC 5034 continuation request ("+" alone from
// servers that drop the blank of an empty one).
bool isStatusLine(std::string_view line)
{
    return startsWith(line, "+OK") || startsWith(line, "-ERR") || startsWith(line, "+ ") || line == "+";
}

// A size as a person reads it: whole binary units where they fit.
std::string sizeText(std::uint64_t bytes)
{
    static const struct {
        std::uint64_t size;
        const char* name;
    } units[] = {{std::uint64_t(1) << 30, " ГиБ"}, {std::uint64_t(1) << 20, " МиБ"}, {std::uint64_t(1) << 10, " КиБ"}};
    for (const auto& unit : units) {
        if (bytes >= unit.size && bytes % unit.size == 0)
            return std::to_string(bytes / unit.size) + unit.name;
    }
    return std::to_string(bytes) + " байт";
}

struct Counting {
    explicit Counting(int& n) : n_(n) { ++n_; }
    ~Counting() { --n_; }
    Counting(const Counting&) = delete;
    Counting& operator=(const Counting&) = delete;
    int& n_;
};

}  // namespace

std::string MailExchange::paneFullText(std::uint64_t limitBytes)
{
    std::string message = kPaneFull;
    message.replace(message.find("%1"), 2, sizeText(limitBytes));
    return text(message.c_str());
}

MailExchange::MailExchange(TIdTCPClient& client, ClientWindow& window) : client_(client), window_(window)
{
    client_.OnUnverifiedCertificate = [this](const CertificateReport& report) {
        return window_.confirmCertificate(report);
    };
}

void MailExchange::connectClick()
{
    // btnClear comes on last, whatever happens below, including a bad port text.
    struct EnableClearLast {
        ClientWindow& window;
        ~EnableClearLast() { window.enableClear(); }
    } enableClearLast{window_};

    client_.Host = window_.boxText(Box::Host);
    client_.Port = strToInt(window_.boxText(Box::Port));
    // A refused log-in leaves the connection open for a log-in by hand. Connect pressed
    // then means a new log-in with what the boxes hold now (a corrected password, another
    // account or server): the old session ends as DisConnect ends it, its QUIT answered
    // and shown, and a new connection starts with a fresh greeting. Retrying on the old
    // connection would depend on each server: some close it after a refusal, some count
    // failed attempts, and another host or port cannot be reached through it anyway.
    if (client_.connected() && !loggedIn_ && idle()) {
        try {
            quitAndClose();
        } catch (const std::exception&) {
            // The server was gone already: the send closed the socket, and the new
            // connection is what counts.
        }
    }
    client_.PrivateCaFile = window_.privateCaFile();
    // Pressed during an attempt or a log-in: that one goes on and tells its own outcome.
    const bool busy = client_.connecting() || loggingIn_ > 0;
    if (!client_.connected()) {
        attemptPort_ = client_.Port;
        window_.setStatusText(status::connecting(client_.Host, client_.Port));
    }
    const int disconnects = disconnects_;
    try {
        client_.connect();
    } catch (const EIdAlreadyConnected&) {
        if (!busy)
            window_.setStatusText(status::cannotConnect());
    } catch (const std::exception&) {
        // Ended by DisConnect or the window's close, whose status stands.
        if (disconnects_ == disconnects)
            window_.setStatusText(status::cannotConnect());
    }
}

void MailExchange::connected()
{
    continuation_ = false;
    unknownReply_ = false;
    authUnderway_ = false;
    loggedIn_ = false;
    const Counting loggingIn(loggingIn_);
    const int disconnects = disconnects_;
    record_.opened(client_.receivedBytes(), client_.tlsSession().has_value());
    try {
        window_.setStatusText(status::awaitingGreeting());
        if (!client_.waitForInput(greetingHintMs))
            window_.setStatusText(status::greetingLate(attemptPort_));
        show(client_.readReceivedLine());
        window_.setStatusText(status::loggingIn());
        // The box texts are taken when each command goes out; the window hears of the pass
        // line only with the password masked.
        send("user " + window_.boxText(Box::User), ExchangeKind::LogIn);
        std::string reply = client_.readLine();
        show(reply);
        // RFC 1939, section 7: PASS follows only a USER that was accepted. A server that
        // refuses USER on a plain connection (until STLS, say) must not get the password
        // in clear.
        if (!startsWith(reply, "-ERR")) {
            send("pass " + window_.boxText(Box::Password), ExchangeKind::LogIn);
            reply = client_.readLine();
            show(reply);
        }
        // The program's own line belongs to no exchange.
        window_.setResultTag(0);
        if (!window_.appendProgramLine(" "))
            throw PaneFull();
        if (!client_.connected()) {
            // The server closed in the middle of its last line.
            client_.disconnect();
            window_.setStatusText(status::closedByServer());
        } else if (startsWith(reply, "+OK")) {
            loggedIn_ = true;
            window_.setStatusText(status::loggedIn());
        } else {
            window_.setStatusText(status::refused(maskSecret(shown(reply), window_.boxText(Box::Password))));
        }
    } catch (const PaneFull&) {
        paneFull();
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
        paneFull();
    } catch (const std::exception& e) {
        connectionFailed(e, disconnects, status::unknownError());
    }
}

void MailExchange::connectionFailed(const std::exception& failure, int disconnectsBefore, const std::string& otherwise)
{
    // DisConnect or the window's close ended the connection (its status stands), or a
    // handler opened another one meanwhile, which is not this exchange's to judge.
    if (disconnects_ != disconnectsBefore || dynamic_cast<const EIdNotConnected*>(&failure) != nullptr)
        return;
    std::string text;
    if (dynamic_cast<const EIdConnClosedGracefully*>(&failure) != nullptr) {
        text = status::closedByServer();
    } else if (const auto* socketError = dynamic_cast<const EIdSocketError*>(&failure)) {
        if (socketError->code() == wsa::kConnReset)
            text = status::reset();
        else if (socketError->code() == wsa::kConnAborted || socketError->code() == wsa::kShutdown)
            text = status::closedByServer();
    }
    if (text.empty()) {
        if (!otherwise.empty())
            text = otherwise;
        else if (!client_.connected())
            text = status::closed();
        else
            return;
    }
    // A reset leaves the socket open, though nothing more can come through it.
    client_.disconnect();
    window_.setStatusText(text);
}

std::string MailExchange::shown(const std::string& line) const
{
    if (!client_.ASCIIFilter)
        return line;
    std::string filtered = line;
    for (char& c : filtered)
        c = static_cast<char>(c & 0x7F);
    return filtered;
}

void MailExchange::show(ReceivedLine&& line)
{
    // Where the line ended in the stream: a line received before a command went out
    // cannot answer it. The record sees the bytes as received, whatever the filter shows.
    window_.setResultTag(
        record_.received(line.view(), client_.receivedBytes() - client_.bufferedBytes(), client_.ASCIIFilter));
    // The line is ours: the filter works in place, so a line that is a whole message
    // is never copied.
    if (client_.ASCIIFilter) {
        char* bytes = line.mutableData();
        for (std::size_t i = 0, n = line.view().size(); i < n; ++i)
            bytes[i] = static_cast<char>(bytes[i] & 0x7F);
    }
    if (!window_.appendReceivedLine(std::move(line)))
        throw PaneFull();
}

void MailExchange::show(LineRun& run)
{
    if (run.isSingle()) {
        show(std::move(run.single()));
        return;
    }
    const std::size_t count = run.size();
    // Counted before the record hears of the lines, so that it records what showing them
    // one at a time would: every line shown, and the one that did not fit.
    const std::size_t fit = window_.receivedLinesFitting(run, 0, count);
    const std::size_t placed = std::min(count, fit + 1);
    const bool filter = client_.ASCIIFilter;
    for (std::size_t i = 0; i < placed;) {
        const ExchangeRecord::Placed lines = record_.received(run, i, placed - i, filter);
        window_.setResultTag(lines.tag);
        const std::size_t shown = std::min(lines.lines, fit > i ? fit - i : 0);
        if (filter) {
            for (std::size_t k = i; k < i + shown; ++k) {
                char* bytes = run.mutableLine(k);
                for (std::size_t b = 0, n = run.line(k).size(); b < n; ++b)
                    bytes[b] = static_cast<char>(bytes[b] & 0x7F);
            }
        }
        if (window_.appendReceivedLines(run, i, shown) < shown || shown < lines.lines)
            throw PaneFull();
        i += lines.lines;
    }
}

void MailExchange::paneFull()
{
    // Closed without QUIT: the server may still be sending, and a reply to QUIT would
    // queue up behind all of it. What the pane shows stays.
    client_.disconnect();
    // Nor is what came with the flood and is still unread: an exchange waiting around
    // this one would show it, and hit the limit again.
    try {
        while (client_.bufferedBytes() > 0)
            (void)client_.readLine();
    } catch (const std::exception&) {
        // What is left is a line cut off by the close, which no read returns.
    }
    window_.setStatusText(status::closedByPaneLimit());
    window_.showMessage(paneFullText(window_.resultLimit()));
}

void MailExchange::send(const std::string& line, ExchangeKind kind, bool answersContinuation)
{
    // Told first, so that a window showing sent lines shows each ahead of its reply even
    // when the send lets a nested handler run.
    const std::string shown = shownCommand(line, answersContinuation);
    window_.setResultTag(
        record_.sent(shown, answersContinuation ? ExchangeKind::SaslResponse : kind, client_.receivedBytes()));
    window_.commandSent(shown);
    client_.writeLine(line);
}

std::string MailExchange::commandWord(const std::string& command)
{
    return mail::commandWord(command);
}

bool MailExchange::isKnownCommand(const std::string& word)
{
    return mail::isKnownCommand(word);
}

bool MailExchange::hasMultiLineReply(const std::string& command)
{
    return mail::hasMultiLineReply(command);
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
    const int disconnects = disconnects_;
    try {
        // Enter pressed while DisConnect (or the window's close) waits on its QUIT: the
        // connection is as good as gone, and an exchange started now would keep the
        // disconnect waiting for its reply. During a connect attempt no session stands
        // yet; once the connection is gone none stands any more.
        if (disconnecting_ > 0 || client_.connecting() || !client_.connected())
            throw EIdNotConnected();
        const std::string command = window_.boxText(Box::Command);
        // RFC 5034, section 4: the line that answers a "+ " is the client's response,
        // whatever it looks like, and its reply is one line.
        const bool response = std::exchange(continuation_, false);
        // Lines typed during an AUTH exchange are SASL responses even when they go out
        // before the "+ " that asks for them has come.
        const bool asResponse = response || authUnderway_;
        send(command, ExchangeKind::Command, asResponse);
        const std::string word = response ? std::string() : commandWord(command);
        if (word == "AUTH" && !hasMultiLineReply(command))
            authUnderway_ = true;

        // The status line is the first non-empty line; blank lines before it carry
        // nothing. After a +OK to a command we do not know, lines that are no status line
        // are the rest of its reply, if it had more: shown, in order, ahead of this one.
        const bool afterUnknown = std::exchange(unknownReply_, false);
        std::string line;
        for (;;) {
            ReceivedLine next = client_.readReceivedLine(kCommandReadWaitMs);
            if (next.view().empty())
                continue;
            const bool status = !afterUnknown || isStatusLine(next.view());
            if (status)
                line = next.view();
            show(std::move(next));
            if (status)
                break;
        }
        continuation_ = line == "+" || startsWith(line, "+ ");
        const bool positive = startsWith(line, "+OK");
        const bool inAuth = authUnderway_;
        if (positive || startsWith(line, "-ERR"))
            authUnderway_ = false;
        if (!loggedIn_)
            followHandLogIn(word, inAuth, line, command, asResponse);

        // RFC 2595: the +OK to STLS is the last thing read in the clear; TLS starts
        // before anything else is read or sent.
        if (positive && word == "STLS")
            client_.startTls();

        unknownReply_ = positive && !response && !isKnownCommand(word);
        if (word == "QUIT") {
            // RFC 1939, section 6: the server closes after its reply, whatever it says
            // (even a -ERR in the UPDATE state), so we close too; Connect then works at
            // once. The reply line read may also be one an earlier reply left over.
            ++disconnects_;
            if (closeAndShowFarewell(kFarewellWaitMs))
                window_.setStatusText(status::disconnected());
        } else if (positive && !response && hasMultiLineReply(command)) {
            // RFC 1939: a multi-line reply goes on up to a line ".". Every line of it
            // counts, blank ones included; dot-stuffed lines are shown as they came (and
            // the "." is found on the bytes as received, whatever the filter shows).
            // Every line already received goes in one batch, up to the ".". The run is this
            // exchange's own: one nested inside a read has its own.
            LineRun run;
            for (bool last = line == "."; !last;) {
                client_.readReceivedLines(run, ".", kCommandReadWaitMs);
                last = run.isSingle() ? run.single().view() == "." : run.line(run.size() - 1) == ".";
                show(run);
            }
        }
    } catch (const PaneFull&) {
        // This exchange's box says it all; exchanges waiting around this one end with
        // their own "Ошибка чтения сообщения", as with any lost connection.
        paneFull();
    } catch (const EIdReadLnMaxLineLengthExceeded&) {
        // A line that alone is longer than the pane holds.
        paneFull();
    } catch (const std::exception& e) {
        connectionFailed(e, disconnects, std::string());
        window_.showMessage(text("Ошибка чтения сообщения"));
    }
    window_.setCommandText("QUIT");
}

void MailExchange::followHandLogIn(const std::string& word, bool inAuth, const std::string& reply,
                                   const std::string& sent, bool answersContinuation)
{
    const bool positive = startsWith(reply, "+OK");
    // RFC 1939: +OK to PASS or APOP, RFC 5034: the final +OK of AUTH, opens the
    // TRANSACTION state. A +OK to USER only asks for the password.
    const bool logIn = word == "PASS" || word == "APOP" || inAuth;
    if (positive && logIn) {
        loggedIn_ = true;
        window_.setStatusText(status::loggedIn());
    } else if (startsWith(reply, "-ERR") && (logIn || word == "USER")) {
        window_.setStatusText(status::refused(maskSecret(shown(reply), secretOf(sent, answersContinuation))));
    }
}

bool MailExchange::idle() const
{
    return client_.connected() && !client_.connecting() && loggingIn_ == 0 && nesting_.depth == 0
        && disconnecting_ == 0;
}

void MailExchange::checkIdleConnection()
{
    if (!idle())
        return;
    const TIdTCPClient::IdleState state = client_.checkIdle(kIdleReadAhead);
    if (state == TIdTCPClient::IdleState::Open)
        return;
    // The connection is over either way; the whole lines that came before its end are the
    // server's last words (a "-ERR Disconnected for inactivity.", say). A line cut off by
    // the end is not shown, as a read leaves it out.
    client_.disconnect();
    try {
        while (client_.bufferedBytes() > 0) {
            ReceivedLine line = client_.readReceivedLine();
            if (!line.view().empty())
                show(std::move(line));
        }
    } catch (const PaneFull&) {
        paneFull();
        return;
    } catch (const std::exception&) {
        // No whole line is left.
    }
    window_.setStatusText(state == TIdTCPClient::IdleState::Reset ? status::reset() : status::closedByServer());
}

bool MailExchange::closeAndShowFarewell(int limitMs)
{
    if (!client_.closeAfterFarewell(limitMs))
        return false;
    // What came before the close is shown. The socket is closed now, so a line cut off
    // by the close ends this with a failure instead of a wait.
    try {
        while (client_.bufferedBytes() > 0) {
            ReceivedLine line = client_.readReceivedLine();
            if (!line.view().empty())
                show(std::move(line));
        }
    } catch (const std::exception&) {
        // PaneFull is no std::exception: it goes on to the caller.
    }
    return true;
}

void MailExchange::quitAndClose()
{
    if (!client_.connected())
        return;
    ++disconnects_;
    const Counting disconnecting(disconnecting_);
    // During a connect attempt no POP3 session stands yet: nothing to say QUIT to, and
    // the attempt (a lookup, a TCP connect, a TLS handshake) just ends.
    if (client_.connecting()) {
        client_.disconnect();
        return;
    }
    // A line of ours the server has not taken yet (it reads nothing, or slowly): QUIT
    // would wait behind it, and DisConnect with it, for as long as the server likes. The
    // server would not read QUIT any sooner, so we only close.
    if (client_.unsentBytes() == 0) {
        send("QUIT", ExchangeKind::Farewell);
        // RFC 1939, section 6: the reply may be -ERR when messages marked for deletion
        // could not be removed, so it is shown; the server closes right after it.
        try {
            closeAndShowFarewell(kQuitReplyWaitMs);
        } catch (const PaneFull&) {
            paneFull();
        }
    }
    if (client_.connected())
        client_.disconnect();
}

void MailExchange::disconnectClick()
{
    quitAndClose();
    if (!client_.connected())
        window_.setStatusText(status::disconnected());
}

void MailExchange::formClose()
{
    quitAndClose();
}

}  // namespace mail
