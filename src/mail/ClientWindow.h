// What the mail steps need of the window. Box texts, the command text, status texts and
// messages are Windows-1251 bytes; reply and sent lines are the bytes as they cross the
// wire (the reply pane decodes them as it paints).
#pragma once

#include "net/tls/CertificateReport.h"
#include "net/LineRun.h"
#include "net/ReceiveBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace mail {

// What the reply pane holds by default: its lines' bytes with a CR LF after each.
inline constexpr std::uint64_t kDefaultResultLimit = std::uint64_t(1) << 30;

enum class Box { Host, Port, User, Password, Command };

class ClientWindow {
public:
    virtual ~ClientWindow() = default;

    virtual std::string boxText(Box box) = 0;
    virtual void setCommandText(const std::string& text) = 0;
    // Appends one line to the reply pane. Returns false, adding nothing, when the line
    // would take the pane past resultLimit().
    virtual bool appendResult(const std::string& line) = 0;
    // The same for a line as the connection read it: a window that can keep a long
    // line's memory as it is takes it over instead of copying the line.
    virtual bool appendReceivedLine(ReceivedLine&& line) { return appendResult(line.takeText()); }
    // Lines [first, first + count) of `run`, in one go. Returns how many it appended: all of
    // them, or those before the first that would take the pane past resultLimit().
    virtual std::size_t appendReceivedLines(const LineRun& run, std::size_t first, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
            if (!appendResult(std::string(run.line(first + i))))
                return i;
        return count;
    }
    // How many of those lines would fit, before they are appended; a window that does not
    // know says all of them, and appendReceivedLines finds out.
    virtual std::size_t receivedLinesFitting(const LineRun& /*run*/, std::size_t /*first*/, std::size_t count)
    {
        return count;
    }
    // A line of the program's own (the blank after the log-in): shown like a reply line,
    // but never taken for one the server sent.
    virtual bool appendProgramLine(const std::string& line) { return appendResult(line); }
    // The most the reply pane holds, in bytes as appendResult counts them.
    virtual std::uint64_t resultLimit() { return kDefaultResultLimit; }
    virtual void setStatusText(const std::string& text) = 0;
    virtual void enableClear() = 0;
    // The modal message box; returns once the user has closed it.
    virtual void showMessage(const std::string& text) = 0;
    // Each line right before it goes to the server: the log-in's user and pass, typed
    // commands and QUIT. The line is as it may be shown (mail::shownCommand): passwords,
    // APOP digests and SASL responses are masked already.
    virtual void commandSent(const std::string& /*shown*/) {}
    // The exchange (ExchangeRecord's tag, 0 for none) that the lines appended from now on
    // belong to, and the next line sent.
    virtual void setResultTag(std::uint32_t /*tag*/) {}
    // The server's certificate did not verify (implicit TLS or STLS): whether to go on
    // with it. The connection waits meanwhile, and other handlers may run nested.
    virtual CertificateDecision confirmCertificate(const CertificateReport& /*report*/) { return {}; }
    // A PEM file of CA certificates the person trusts besides the system's; empty: none.
    virtual std::string privateCaFile() { return {}; }
};

}  // namespace mail
