// The steps behind the window's connect, log-in, command and disconnect handlers.
#pragma once

#include "mail/ClientWindow.h"
#include "mail/TIdTCPClient.h"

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

    // True when the reply to `command` is one status line only (RFC 1939, RFC 2449).
    static bool hasSingleLineReply(const std::string& command);

    // How many command exchanges may wait at once, one inside the other (each Enter
    // pressed during a wait starts one more). Far more than a person keeps waiting on
    // purpose, and few enough that their stack frames stay a small part of the stack,
    // sanitizer builds included.
    static constexpr int kMaxNestedCommands = 64;
    // Command exchanges under way now, the refused one included while its box shows.
    int nestedCommands() const { return nesting_.depth; }

private:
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

    TIdTCPClient& client_;
    ClientWindow& window_;
    Nesting nesting_;
};

}  // namespace mail
