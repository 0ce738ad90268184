// The whole exchange once the TCP connection stands: the log-in, commands typed, DisConnect
// and closing the window, with handlers running nested wherever the window would run them
// (at every anti-freeze call and inside every message box). Besides the sanitizers'
// findings it checks that command exchanges never nest deeper than their limit, that a
// refused one sends nothing, and that no failure escapes the handlers that catch them.
#include "FuzzWire.h"

#include "mail/MailExchange.h"
#include "charset/Win1251.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

bool skipPauses = false;

}  // namespace

// The exchange pauses after QUIT (std::this_thread::sleep_for, which ends up here); a
// fuzzer would spend most of its time in that pause, so within a run it takes no time.
extern "C" int nanosleep(const struct timespec* request, struct timespec* remaining)
{
    if (skipPauses)
        return 0;
    return syscall(SYS_nanosleep, request, remaining) == 0 ? 0 : -1;
}

namespace {

using mail::MailExchange;

const char* const kCommands[] = {"LIST", "RETR 1", "TOP 1 0", "UIDL", "CAPA",   "STAT", "NOOP",      "DELE 1",
                                 "RSET", "QUIT",   "STLS",    "AUTH", "LIST 1", "",     "AUTH PLAIN"};

bool startsWith(const std::string& s, const char* prefix)
{
    return s.rfind(prefix, 0) == 0;
}

class ExchangeRun : private mail::ClientWindow {
public:
    explicit ExchangeRun(FuzzedDataProvider& input) : in_(input), wire_(input), exchange_(client_, *this)
    {
        client_.setProcessMessages([this] { handleEvents(); });
        client_.MaxLineLength = in_.ConsumeBool() ? 64 : mail::TIdTCPClient::kDefaultMaxLineLength;
        tooMany_ =
            mail::utf8ToWin1251("Слишком много команд ждут ответа сервера. Дождитесь ответа или нажмите DisConnect.");
        wire_.onSend = [this](const std::string& data) {
            // Past the limit only the refusal box's own event loop runs handlers, and what
            // they send is a log-in or a QUIT, never a command typed.
            if (exchange_.nestedCommands() > MailExchange::kMaxNestedCommands) {
                FUZZ_CHECK(refusalShowing_);
                // What a partial send left of a line judged before ("\n" of a "QUIT\r\n"
                // the wire took in part) is no new line.
                if (judged_.size() >= data.size() && judged_.ends_with(data))
                    return;
                judged_ = data;
                // The outbox ends with the line of the innermost sender; bytes before it
                // are what an outer sender could not get out yet.
                const std::size_t start = data.size() >= 3 ? data.rfind("\r\n", data.size() - 3) : std::string::npos;
                const std::string last = start == std::string::npos ? data : data.substr(start + 2);
                FUZZ_CHECK(last == "QUIT\r\n" || startsWith(last, "user ") || startsWith(last, "pass "));
            }
        };
        connect();
    }

    void run()
    {
        while (in_.remaining_bytes() > 0) {
            handle(/*nested=*/false);
            FUZZ_CHECK(exchange_.nestedCommands() == 0);
        }
        runHandler([this] { exchange_.formClose(); });
        FUZZ_CHECK(exchange_.nestedCommands() == 0);
        FUZZ_CHECK(!client_.connected());
    }

private:
    // What the window's guarded() does: a failure ends the handler, the window goes on.
    template <class F> void runHandler(F&& handler)
    {
        try {
            handler();
        } catch (const std::exception&) {
        }
    }

    void connect()
    {
        if (client_.connected())
            return;
        client_.attach(std::make_unique<fuzz::WireTransport>(wire_, closed_));
        // The log-in catches every failure of its own.
        exchange_.connected();
    }

    void enterCommand()
    {
        const int depthBefore = exchange_.nestedCommands();
        exchange_.commandEnter();  // catches every failure of its own
        FUZZ_CHECK(exchange_.nestedCommands() == depthBefore);
    }

    void handle(bool nested)
    {
        switch (in_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2: enterCommand(); break;
        case 3: runHandler([this] { exchange_.disconnectClick(); }); break;
        case 4: runHandler([this] { exchange_.formClose(); }); break;
        case 5: connect(); break;
        case 6: client_.ASCIIFilter = !client_.ASCIIFilter; break;
        default:
            // Enter held down: pressed again at once, as deep as the input likes.
            if (nested)
                enterCommand();
            break;
        }
    }

    // The anti-freeze, and the event loop of a message box: any handler may run here.
    void handleEvents()
    {
        // Nothing runs once the input is used up (a used-up input reads as zeros).
        if (depth_ >= kMaxHandlerDepth || in_.ConsumeIntegralInRange<int>(0, 2) != 2)
            return;
        ++depth_;
        handle(/*nested=*/true);
        --depth_;
    }

    // mail::ClientWindow
    std::string boxText(mail::Box box) override
    {
        switch (box) {
        case mail::Box::User: return "alice";
        case mail::Box::Password: return "secret";
        case mail::Box::Command: {
            const auto pick = in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kCommands));
            if (pick == std::size(kCommands))
                return in_.ConsumeRandomLengthString(24);
            return kCommands[pick];
        }
        default: return "";
        }
    }
    void setCommandText(const std::string&) override {}
    bool appendResult(const std::string& line) override
    {
        // A line of the pane never holds the LF that ended it, nor more than the limit. With
        // the filter on, bit 7 is cleared after the line was framed: 0x8A is shown as an LF
        // inside the line, and no byte keeps its high bit.
        if (client_.ASCIIFilter)
            FUZZ_CHECK(std::none_of(line.begin(), line.end(), [](char c) { return (c & 0x80) != 0; }));
        else
            FUZZ_CHECK(line.find('\n') == std::string::npos);
        FUZZ_CHECK(line.size() <= client_.MaxLineLength);
        // Now and then the pane is full: the exchange must close, say so once, and go on.
        if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) {
            refused_ = true;
            return false;
        }
        return true;
    }
    void setStatusText(const std::string&) override {}
    void enableClear() override {}
    void showMessage(const std::string& text) override
    {
        if (text == paneFull_) {
            // Right after a refused line (or one longer than the line limit), and only
            // once the connection is closed, so that nothing more of that reply is read.
            FUZZ_CHECK(refused_ || client_.MaxLineLength < mail::TIdTCPClient::kDefaultMaxLineLength);
            FUZZ_CHECK(!client_.connected());
        } else {
            // A refused line has its own box, and no other.
            FUZZ_CHECK(!refused_);
        }
        refused_ = false;
        const bool refusal = text == tooMany_;
        if (refusal) {
            // Only the exchange one past the limit is refused with a box, one box at a time.
            FUZZ_CHECK(exchange_.nestedCommands() == MailExchange::kMaxNestedCommands + 1);
            FUZZ_CHECK(!refusalShowing_);
            refusalShowing_ = true;
        }
        // The box runs the event loop until it is closed.
        handleEvents();
        if (refusal)
            refusalShowing_ = false;
    }

    static constexpr int kMaxHandlerDepth = 100;

    FuzzedDataProvider& in_;
    fuzz::Wire wire_;
    bool closed_ = false;
    fuzz::Client client_;
    MailExchange exchange_;
    std::string tooMany_;
    const std::string paneFull_ = MailExchange::paneFullText(mail::kDefaultResultLimit);
    bool refused_ = false;  // a line was refused and its box not yet shown
    int depth_ = 0;
    bool refusalShowing_ = false;
    // The outbox as last judged past the limit of waiting commands.
    std::string judged_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    skipPauses = true;
    FuzzedDataProvider input(data, size);
    ExchangeRun run(input);
    run.run();
    return 0;
}
