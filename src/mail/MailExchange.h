// The steps behind the window's connect, log-in, command and disconnect handlers.
#pragma once

#include "mail/ClientWindow.h"
#include "mail/ExchangeRecord.h"
#include "net/TIdTCPClient.h"

#include <cstdint>
#include <exception>
#include <string>

namespace mail {

class MailExchange {
public:
    MailExchange(TIdTCPClient& client, ClientWindow& window);

    // Connect pressed: host and port from the boxes, then open (which logs in). A port
    // text that is no integer escapes as EConvertError; btnClear is enabled in any case.
    void connectClick();
    // Runs inside the open, as soon as the TCP connection stands: greeting, user, pass.
    void connected();
    // Enter in the command box: send the line, show the reply.
    void commandEnter();
    // DisConnect pressed. A failing QUIT escapes to the caller.
    void disconnectClick();
    // The window is closing. A failing QUIT escapes, which keeps the window open.
    void formClose();
    // True while a connection stands that nothing waits on: no connect, log-in, command
    // exchange or disconnect is under way.
    bool idle() const;
    // Called now and then while idle(): when the server has closed or reset the
    // connection (servers log idle sessions out after some minutes), shows what it said
    // last, ends the connection and says so in the status line.
    void checkIdleConnection();
    // The log-in of this connection succeeded, by the program or by hand.
    bool loggedIn() const { return loggedIn_; }

    // The command word of a typed line: after leading blanks, up to the next blank, in
    // upper case.
    static std::string commandWord(const std::string& command);
    // True when a +OK to `command` opens a multi-line reply that ends at a line "."
    // (RFC 1939, RFC 2449, RFC 5034, RFC 6856). Any other reply is its status line alone,
    // so a command we do not know can never leave the exchange waiting for a ".".
    static bool hasMultiLineReply(const std::string& command);
    // A command word of RFC 1939 or of the extensions above.
    static bool isKnownCommand(const std::string& word);
    // The opposite of hasMultiLineReply, for a positive reply.
    static bool hasSingleLineReply(const std::string& command) { return !hasMultiLineReply(command); }

    // How long a typed QUIT waits for the server to close before we close ourselves.
    static constexpr int kFarewellWaitMs = 2000;
    // How long DisConnect (and the window's close) waits, after its QUIT, for the reply and
    // the server's close: long enough for a reply across the Internet, short enough that
    // a silent server does not hold the button. Never less than a tenth of a second.
    static constexpr int kQuitReplyWaitMs = 500;
    // The most bytes checkIdleConnection() takes from the socket ahead of the next read.
    static constexpr std::size_t kIdleReadAhead = 64 * 1024;
    // How long the log-in waits for the greeting before the status line says that the
    // server is silent and why that may be.
    static constexpr int kGreetingHintMs = 3000;
    int greetingHintMs = kGreetingHintMs;

    // How many command exchanges may wait at once, one inside the other (each Enter
    // pressed during a wait starts one more). Far more than a person keeps waiting on
    // purpose, and few enough that their stack frames stay a small part of the stack,
    // sanitizer builds included.
    static constexpr int kMaxNestedCommands = 64;
    // Command exchanges under way now, the refused one included while its box shows.
    int nestedCommands() const { return nesting_.depth; }

    // Which command each shown line answers.
    const ExchangeRecord& record() const { return record_; }

    // The box shown when a reply would take the reply pane past `limitBytes` (Windows-1251).
    static std::string paneFullText(std::uint64_t limitBytes);

private:
    // Thrown when the reply pane takes no more; caught by the step that reads. No
    // std::exception, so that no handler meant for read failures swallows it.
    struct PaneFull {};

    // `answersContinuation`: the line is a SASL response, which the window sees masked.
    void send(const std::string& line, ExchangeKind kind, bool answersContinuation = false);
    // Appends a reply line to the pane, through the high-bit filter when it is on;
    // throws PaneFull when it does not fit. A long line goes on in its own memory.
    void show(ReceivedLine&& line);
    void show(const std::string& line) { show(ReceivedLine(line)); }
    // The same for every line of a run, in batches of one exchange each.
    void show(LineRun& run);
    // The line as the window shows it: the filter clears bit 7 of every byte.
    std::string shown(const std::string& line) const;
    // A failure ended an exchange on a connection that stood: when the connection is gone
    // the status line says how, and it is closed for good, so that Enter and Connect meet
    // no connection. `otherwise`, when not empty, is the status for any other failure.
    void connectionFailed(const std::exception& failure, int disconnectsBefore, const std::string& otherwise);
    // Lines that came with the server's close; false when a handler that ran during the
    // wait opened another connection.
    bool closeAndShowFarewell(int limitMs);
    // The pane is full: the connection goes, so nothing more is read, and the box says why.
    void paneFull();
    // Counts the command exchanges under way for as long as one runs.
    struct Nesting {
        int depth = 0;
        bool refusing = false;  // the box that refuses one more is showing
    };
    class NestingGuard {
    public:
        explicit NestingGuard(Nesting& n) : n_(n) { ++n_.depth; }
        ~NestingGuard() { --n_.depth; }
        NestingGuard(const NestingGuard&) = delete;
        NestingGuard& operator=(const NestingGuard&) = delete;
        bool refused() const { return n_.depth > kMaxNestedCommands; }

        struct Refusing {
            explicit Refusing(Nesting& n) : n_(n) { n_.refusing = true; }
            ~Refusing() { n_.refusing = false; }
            Refusing(const Refusing&) = delete;
            Refusing& operator=(const Refusing&) = delete;
            Nesting& n_;
        };

    private:
        Nesting& n_;
    };

    void quitAndClose();
    // The status line after a reply to a log-in command typed by hand (`word`; empty for a
    // SASL response), while no log-in has succeeded on this connection.
    void followHandLogIn(const std::string& word, bool inAuth, const std::string& reply, const std::string& sent,
                         bool answersContinuation);

    TIdTCPClient& client_;
    ClientWindow& window_;
    // The last reply was a SASL continuation "+ " (RFC 5034): the next line typed is the
    // client's response, not a command.
    bool continuation_ = false;
    // The last reply was a +OK to a command we do not know: more of it may follow.
    bool unknownReply_ = false;
    // An AUTH exchange (RFC 5034) is under way, from the AUTH sent to its final +OK or
    // -ERR: every line sent meanwhile is a SASL response, typed early or not.
    bool authUnderway_ = false;
    // The log-in of this connection succeeded (USER/PASS, APOP or AUTH, by the program or
    // typed): Connect then keeps the connection.
    bool loggedIn_ = false;
    // Log-ins under way (a press of Connect during one leaves it to tell its outcome).
    int loggingIn_ = 0;
    // Connections ended by DisConnect or the window's close: a wait that fails after one
    // failed because of it, and the status line already says so.
    int disconnects_ = 0;
    // The port of the attempt under way, for the hint about a silent server.
    std::int32_t attemptPort_ = 0;
    Nesting nesting_;
    ExchangeRecord record_;
    // DisConnect or the window's close is under way: a command typed meanwhile is not
    // started, as none can be once the connection is gone.
    int disconnecting_ = 0;
};

}  // namespace mail
