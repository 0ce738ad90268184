#include "net/TIdTCPClient.h"
#include "net/TakenBytes.h"

#include "net/socket/Dialer.h"
#include "net/Errors.h"
#include "charset/Win1251.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace mail {

namespace {

// Stands for the connection while an attempt looks up and connects, so that the attempt
// counts as a connection (a second Connect is refused) and a handler that runs meanwhile
// can end it. No data moves: the connection does not stand yet.
class PendingTransport final : public Transport {
public:
    bool waitReadable(int) override { return true; }
    long receive(char*, std::size_t) override { return -wsa::kNotConnected; }
    long sendSome(const char*, std::size_t) override { return -wsa::kNotConnected; }
    void waitWritable(int) override {}
    void close() override {}
};

}  // namespace

TIdTCPClient::~TIdTCPClient()
{
    if (transport_)
        transport_->close();
}

void TIdTCPClient::processMessages()
{
    lastEvents_ = std::chrono::steady_clock::now();
    if (processMessages_)
        processMessages_();
}

void TIdTCPClient::closeSocket()
{
    if (transport_) {
        transport_->close();
        transport_.reset();
    }
    closed_ = true;
    peerAddress_.clear();
    outbox_.clear();
    outboxHead_ = 0;
    outboxSent_ = outboxQueued_;
}

void TIdTCPClient::noteFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EIdOSSLConnectError& e) {
        failure_ = e.reason();
    } catch (const std::exception& e) {
        failure_ = e.what();
    } catch (...) {
        failure_ = "Unknown failure";
    }
}

void TIdTCPClient::handshake(std::uint64_t serial, std::chrono::steady_clock::time_point start)
{
    auto* tls = static_cast<TlsTransport*>(transport_.get());
    for (;;) {
        const TlsTransport::Progress progress = tls->handshake();
        if (progress == TlsTransport::Progress::Done)
            return;
        if (progress == TlsTransport::Progress::Unverified) {
            // However long the person takes to decide, the server already answered: the
            // connect limit does not run on.
            decideOnCertificate(serial, tls);
            return;
        }
        if (progress == TlsTransport::Progress::Failed)
            throw EIdOSSLConnectError(tls->failure());
        tls->waitHandshake(kWaitSliceMs);
        // Between every two slices, even when bytes keep coming: a server that sends
        // its handshake a byte at a time must not freeze the window.
        processMessages();
        if (serial_ != serial || transport_.get() != tls)
            throw EIdNotConnected();
        if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ConnectLimitMs))
            throw EIdConnectTimeout();
    }
}

void TIdTCPClient::decideOnCertificate(std::uint64_t serial, TlsTransport* tls)
{
    CertificateDecision decision;
    if (OnUnverifiedCertificate) {
        CertificateReport report = tls->report();
        report.port = connectedPort_;
        report.verifiesWithCaFile = [this, serial, tls](const std::string& caFile) {
            return serial_ == serial && transport_.get() == tls && tls->verifiesWithCaFile(caFile);
        };
        decision = OnUnverifiedCertificate(report);
        // The question ran the window's events: this attempt may be over by now.
        if (serial_ != serial || transport_.get() != tls)
            throw EIdNotConnected();
    }
    if (!decision.accept) {
        tls->rejectCertificate();
        throw EIdOSSLConnectError(tls->failure());
    }
    tls->acceptCertificate(decision.how);
}

void TIdTCPClient::afterConnectSlice(std::uint64_t serial, const Transport* attempt,
                                     std::chrono::steady_clock::time_point start)
{
    processMessages();
    // A handler that ran meanwhile may have ended this attempt (DisConnect sends QUIT into
    // it and closes) or even started a new one: this attempt is over then.
    if (serial_ != serial || transport_.get() != attempt)
        throw EIdNotConnected();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ConnectLimitMs))
        throw EIdConnectTimeout();
}

std::uint64_t TIdTCPClient::beginSession(std::unique_ptr<Transport> transport)
{
    if (transport_)
        throw EIdAlreadyConnected();
    resetInput();
    closed_ = false;
    hasHandler_ = true;
    failure_.clear();
    connectedHost_ = Host;
    connectedPort_ = static_cast<std::uint16_t>(Port & 0xFFFF);
    connectedCaFile_ = PrivateCaFile;
    transport_ = std::move(transport);
    lowWater_ = 1;  // a new socket's
    return ++serial_;
}

void TIdTCPClient::connect()
{
    if (transport_)
        throw EIdAlreadyConnected();
    peerAddress_.clear();
    outbox_.clear();
    outboxHead_ = 0;
    outboxSent_ = outboxQueued_ = 0;
    const std::uint64_t serial = beginSession(std::make_unique<PendingTransport>());
    const Transport* const attempt = transport_.get();
    connecting_ = true;

    try {
        // One limit covers the lookup, the TCP connect and the TLS handshake.
        const auto start = std::chrono::steady_clock::now();
        std::vector<sock::Address> addresses(1);
        if (!sock::parseLiteral(Host, addresses.front())) {
            // An embedded NUL would silently shorten the name: such a name is not found.
            if (Host.empty() || Host.find('\0') != std::string::npos || !Lookup)
                throw EIdSocketError(wsa::kHostNotFound);
            Resolver resolver(Lookup, Host);
            while (!resolver.wait(kWaitSliceMs))
                afterConnectSlice(serial, attempt, start);
            if (resolver.error() != 0)
                throw EIdSocketError(resolver.error());
            addresses = resolver.addresses();
        }
        const auto port = static_cast<std::uint16_t>(Port & 0xFFFF);
        for (sock::Address& address : addresses)
            sock::setPort(address, port);

        Dialer dialer(std::move(addresses));
        for (;;) {
            const Dialer::State state = dialer.step(kWaitSliceMs);
            if (state == Dialer::State::Connected)
                break;
            if (state == Dialer::State::Failed)
                throw EIdConnectException(dialer.failure());
            afterConnectSlice(serial, attempt, start);
        }
        peerAddress_ = sock::addressText(dialer.connectedAddress());
        auto tcp = std::make_unique<PlainTransport>(dialer.takeConnected());
        tcp->setLost(dialer.lostAfterwards());
        if (port == static_cast<std::uint16_t>(ImplicitTlsPort & 0xFFFF)) {
            transport_ = std::make_unique<TlsTransport>(std::move(tcp), connectedHost_, connectedCaFile_);
            handshake(serial, start);
        } else {
            transport_ = std::move(tcp);
        }

        connecting_ = false;
        if (OnConnected)
            OnConnected();
    } catch (...) {
        if (serial_ == serial) {
            connecting_ = false;
            noteFailure(std::current_exception());
            closeSocket();
        }
        throw;
    }
}

void TIdTCPClient::startTls()
{
    if (!hasHandler_)
        throw EIdNotConnected();
    if (closed_ || !transport_)
        throw EIdConnClosedGracefully();

    // RFC 2595, section 4: bytes after the +OK came in the clear, so anyone on the path
    // could have put them there; they must not be taken as the protected server's words.
    resetInput();
    failure_.clear();
    const std::uint64_t serial = serial_;
    try {
        if (dynamic_cast<PlainTransport*>(transport_.get()) == nullptr)
            throw EIdOSSLConnectError(utf8ToWin1251("TLS уже включён"));
        std::unique_ptr<PlainTransport> tcp(static_cast<PlainTransport*>(transport_.release()));
        transport_ = std::make_unique<TlsTransport>(std::move(tcp), connectedHost_, connectedCaFile_);
        handshake(serial, std::chrono::steady_clock::now());
    } catch (...) {
        if (serial_ == serial) {
            noteFailure(std::current_exception());
            closeSocket();
        }
        throw;
    }
}

std::optional<CertificateReport> TIdTCPClient::certificateReport() const
{
    const auto* tls = dynamic_cast<const TlsTransport*>(transport_.get());
    if (tls == nullptr)
        return std::nullopt;
    CertificateReport report = tls->report();
    if (report.chain.empty())
        return std::nullopt;
    report.port = connectedPort_;
    return report;
}

std::optional<TlsSession> TIdTCPClient::tlsSession() const
{
    if (const auto* tls = dynamic_cast<const TlsTransport*>(transport_.get()))
        return tls->session();
    return std::nullopt;
}

void TIdTCPClient::writeLine(const std::string& text)
{
    if (!hasHandler_)
        throw EIdNotConnected();
    if (closed_ || !transport_)
        throw EIdConnClosedGracefully();

    // Behind whatever an outer handler's line has not yet sent, so lines never interleave.
    outbox_.reserve(outbox_.size() + text.size() + 2);
    outbox_.append(text).append("\r\n");
    outboxQueued_ += text.size() + 2;
    const std::uint64_t lineEnd = outboxQueued_;
    const std::uint64_t serial = serial_;
    Transport* const transport = transport_.get();

    while (outboxSent_ < lineEnd) {
        const long n = transport->sendSome(outbox_.data() + outboxHead_, outbox_.size() - outboxHead_);
        if (n > 0) {
            outboxHead_ += static_cast<std::size_t>(n);
            outboxSent_ += static_cast<std::uint64_t>(n);
            taken::dropTaken(outbox_, outboxHead_);
            continue;
        }
        if (n < 0 && n != -wsa::kWouldBlock) {
            closeSocket();
            throw EIdSocketError(static_cast<int>(-n));
        }
        // The server reads nothing for now and the socket's buffer is full: wait as a
        // read does, with the window working, for as long as it takes.
        transport->waitWritable(kWaitSliceMs);
        processMessages();
        if (!hasHandler_ || serial_ != serial)
            throw EIdNotConnected();
        if (!transport_)
            throw EIdConnClosedGracefully();
        if (transport_.get() != transport)
            throw EIdNotConnected();
    }
    processMessages();
}

void TIdTCPClient::resetInput()
{
    // A long line cut off, or a flood read ahead, may have grown the input memory to
    // hundreds of megabytes: nothing needs it any more. No line handed out points into
    // it: a read's line is shown (copied, or its memory adopted) before anything else
    // runs, and every caller of this is a read or the start of a connection.
    buffer_.clear();
    buffer_.shrinkToFit();
    head_ = 0;
    scanned_ = 0;
    drained_ = false;
}

void TIdTCPClient::attach(std::unique_ptr<Transport> transport)
{
    beginSession(std::move(transport));
}

void TIdTCPClient::disconnect()
{
    connecting_ = false;
    if (!transport_)
        return;
    closeSocket();
    hasHandler_ = false;
    // Reads now return only the whole lines still buffered: the input memory keeps those
    // and gives back the rest, a cut-off line of any size included. Nothing kept moves
    // (this may run under any handler), and the last line read, before head_, stays.
    const std::string_view unread(buffer_.data() + head_, buffer_.size() - head_);
    const std::size_t lastLf = unread.rfind('\n');
    buffer_.truncate(head_ + (lastLf == std::string_view::npos ? 0 : lastLf + 1));
    buffer_.trimInPlace();
    // The search starts over on what is left (it had counted the cut-off bytes).
    scanned_ = 0;
}

bool TIdTCPClient::closeAfterFarewell(int limitMs)
{
    const std::uint64_t serial = serial_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (transport_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        if (waitReadable(static_cast<int>(std::min<long long>(left, kWaitSliceMs)), 1)) {
            const long n = receiveIntoBuffer();
            // The close, or a reset or abort: nothing more comes either way.
            if (n <= 0 && n != -wsa::kWouldBlock)
                break;
        }
        processMessages();
        if (serial_ != serial)
            return false;
    }
    disconnect();
    return true;
}

}  // namespace mail
