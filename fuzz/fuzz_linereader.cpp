// The line reader against a model of its rules: lines end at LF, a CR right before the LF
// is dropped, a line longer than the limit fails the read and closes the connection, a
// close delivers a cut-off line once as the empty text, and no line is lost, doubled or
// handed to a read that waited on an earlier connection. Reads nest inside the anti-freeze
// the way handlers do in the window.
#include "FuzzWire.h"

#include <cstdint>
#include <string>

namespace {

class LineReaderRun {
public:
    explicit LineReaderRun(FuzzedDataProvider& input) : in_(input), wire_(input)
    {
        wire_.onData = [this](const char* data, std::size_t size) {
            // The high-bit filter is for what the window shows: lines keep the bytes sent.
            pending_.append(data, size);
        };
        client_.setProcessMessages([this] { processMessages(); });
        client_.MaxLineLength = in_.ConsumeIntegralInRange<std::size_t>(0, 200);
        open();
    }

    void run()
    {
        while (in_.remaining_bytes() > 0)
            step(/*nested=*/false);
        // Whatever is left: the reads end once the input is used up.
        for (int i = 0; i < 4; ++i)
            read();
        client_.disconnect();
    }

private:
    void open()
    {
        ++generation_;
        pending_.clear();
        client_.attach(std::make_unique<fuzz::WireTransport>(wire_, transportClosed_));
    }

    void step(bool nested)
    {
        switch (in_.ConsumeIntegralInRange<int>(0, nested ? 9 : 7)) {
        case 0:
        case 1: read(); break;
        case 2: readRun(); break;
        case 3: client_.ASCIIFilter = !client_.ASCIIFilter; break;
        case 4: client_.MaxLineLength = in_.ConsumeIntegralInRange<std::size_t>(0, 300); break;
        case 5: try { client_.writeLine(in_.ConsumeRandomLengthString(16));
            } catch (const mail::EIdException&) {
                // A failed send closes the connection; the lines received stay readable.
            }
            break;
        case 6:
            if (client_.connected()) {
                client_.disconnect();
                // The whole lines buffered stay readable; a line cut off by the disconnect
                // is given back with the rest of the input memory.
                const std::size_t lastLf = pending_.rfind('\n');
                pending_.resize(lastLf == std::string::npos ? 0 : lastLf + 1);
            } else {
                open();
            }
            break;
        case 7:
            // A TLS start drops what came in the clear; this wire cannot carry TLS, so it
            // ends in a failure that closes the connection.
            try {
                const bool open = client_.connected();
                if (open)
                    pending_.clear();
                client_.startTls();
                FUZZ_CHECK(false);
            } catch (const mail::EIdException&) {
                FUZZ_CHECK(!client_.connected());
            }
            break;
        default:
            // A nested handler reconnects: the reads it interrupts must not take its lines.
            client_.disconnect();
            open();
            break;
        }
    }

    void processMessages()
    {
        // Nothing runs once the input is used up (a used-up input reads as zeros).
        if (depth_ >= kMaxDepth || in_.ConsumeIntegralInRange<int>(0, 3) != 3)
            return;
        ++depth_;
        step(/*nested=*/true);
        --depth_;
    }

    // The first line the model holds: true with its LF position when there is an LF.
    bool modelLine(std::size_t& lf) const
    {
        lf = pending_.find('\n');
        return lf != std::string::npos;
    }

    void read()
    {
        std::string line;
        if (readChecked([&](int waitMs) { line = client_.readLine(waitMs); }))
            takeLine(line);
    }

    // Every whole line waiting, up to the first that is `last`: each as a read of one
    // would give it, and none left behind that the run could have taken.
    void readRun()
    {
        const std::string last = in_.ConsumeBool() ? "." : in_.ConsumeRandomLengthString(2);
        mail::LineRun lines;
        if (!readChecked([&](int waitMs) { client_.readReceivedLines(lines, last, waitMs); }))
            return;
        if (lines.isSingle()) {
            takeLine(std::string(lines.single().view()));
            return;
        }
        FUZZ_CHECK(lines.size() > 0);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string line(lines.line(i));
            FUZZ_CHECK(i + 1 == lines.size() || line != last);
            std::size_t lf = 0;
            FUZZ_CHECK(modelLine(lf));
            takeLine(line, /*whole=*/false);
        }
        FUZZ_CHECK(client_.bufferedBytes() == pending_.size());
        if (std::string(lines.line(lines.size() - 1)) != last) {
            std::size_t lf = 0;
            FUZZ_CHECK(!modelLine(lf) || lf > client_.MaxLineLength);
        }
    }

    // Runs a read with the model's checks of its failures; true when it returned.
    template <class Read> bool readChecked(Read read)
    {
        const std::uint64_t generation = generation_;
        try {
            read(in_.ConsumeBool() ? 2000 : mail::TIdTCPClient::kDefaultWait);
        } catch (const mail::EIdReadLnMaxLineLengthExceeded&) {
            FUZZ_CHECK(generation == generation_);
            std::size_t lf = 0;
            const std::size_t length = modelLine(lf) ? lf : pending_.size();
            FUZZ_CHECK(length > client_.MaxLineLength);
            FUZZ_CHECK(!client_.connected() && transportClosed_);
            FUZZ_CHECK(client_.bufferedBytes() == 0);
            pending_.clear();
            return false;
        } catch (const mail::EIdNotConnected&) {
            if (generation != generation_)
                return false;  // a nested handler opened another connection
            // Otherwise only once every line received was taken.
            std::size_t lf = 0;
            FUZZ_CHECK(!modelLine(lf));
            FUZZ_CHECK(pending_.size() <= client_.MaxLineLength);
            return false;
        } catch (const mail::EIdException&) {
            // A close or a socket failure: never while a whole line waits to be taken.
            FUZZ_CHECK(generation == generation_);
            std::size_t lf = 0;
            FUZZ_CHECK(!modelLine(lf));
            FUZZ_CHECK(pending_.size() <= client_.MaxLineLength);
            return false;
        }
        FUZZ_CHECK(generation == generation_);
        return true;
    }

    // A line a read returned, against the model's next one. `whole`: the read returned it
    // alone, so nothing else was taken.
    void takeLine(const std::string& line, bool whole = true)
    {
        std::size_t lf = 0;
        if (modelLine(lf)) {
            FUZZ_CHECK(lf <= client_.MaxLineLength);
            std::string expected = pending_.substr(0, lf);
            if (!expected.empty() && expected.back() == '\r')
                expected.pop_back();
            FUZZ_CHECK(line == expected);
            pending_.erase(0, lf + 1);
        } else {
            // The one empty text for a line cut off by the peer's close.
            FUZZ_CHECK(line.empty());
            FUZZ_CHECK(!pending_.empty());
            FUZZ_CHECK(transportClosed_ && !client_.connected());
            pending_.clear();
        }
        if (whole)
            FUZZ_CHECK(client_.bufferedBytes() == pending_.size());
    }

    static constexpr int kMaxDepth = 8;

    FuzzedDataProvider& in_;
    fuzz::Wire wire_;
    bool transportClosed_ = false;
    fuzz::Client client_;
    std::string pending_;  // received and not yet taken, as the reader must see it
    std::uint64_t generation_ = 0;
    int depth_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    LineReaderRun run(input);
    run.run();
    return 0;
}
