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

private:
    void quitAndClose();

    TIdTCPClient& client_;
    ClientWindow& window_;
};

}  // namespace mail
