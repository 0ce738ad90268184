// POP3 over TLS: the line connection's bytes go through an OpenSSL session over the same
// TCP socket, from the first byte (RFC 8314, port 995) or after STLS (RFC 2595).
#pragma once

#include "net/tls/CertificateReport.h"
#include "net/Errors.h"
#include "net/Transport.h"

#include <memory>
#include <string>
#include <vector>

// OpenSSL's own types, so that no OpenSSL header reaches the users of this one.
struct ssl_st;
struct bio_st;
struct x509_st;

namespace mail {

// The TLS session could not be set up: "Error connecting with SSL." CR LF and the reason.
class EIdOSSLConnectError : public EIdException {
public:
    explicit EIdOSSLConnectError(const std::string& reason);
    // The reason alone, for the person (Windows-1251).
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

// What protects an open connection. Windows-1251, like every text the window shows.
struct TlsSession {
    std::string protocol;  // "TLS 1.3"
    std::string cipher;    // "TLS_AES_256_GCM_SHA384"
    std::string subject;   // of the server's certificate, "CN=localhost"
    std::string issuer;
    // False when the certificate did not verify and the person chose to go on with it.
    bool verified = true;
    // How an unverified certificate came to be accepted ("по исключению пользователя ...").
    std::string acceptedAs;
    // The private CA file (the person's own choice) that the verification rested on.
    std::string privateCaFile;
};

class TlsTransport final : public Transport {
public:
    // Unverified: the handshake is through but the certificate did not verify; no data
    // moves until acceptCertificate() or rejectCertificate().
    enum class Progress { Done, Waiting, Failed, Unverified };

    // Takes over an open TCP connection; no byte moves until handshake(). The server's
    // certificate must chain to a certificate trusted by the system (or by OpenSSL's
    // SSL_CERT_FILE / SSL_CERT_DIR, or by the CA certificates of `privateCaFile`, a PEM
    // file the person chose) and be made out to `host`: the name typed by the person, or
    // an IPv4 or IPv6 address, which then must be in the certificate as an address.
    TlsTransport(std::unique_ptr<PlainTransport> tcp, const std::string& host, const std::string& privateCaFile = {});
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // Takes the client handshake as far as the bytes at hand allow; never blocks.
    Progress handshake();
    // Waits up to `ms` until the socket can do what the handshake waits for.
    void waitHandshake(int ms);
    // Why the handshake or the session failed; empty while nothing did.
    const std::string& failure() const { return failure_; }
    TlsSession session() const;
    // What the server presented and what verification found (port left 0), once the
    // handshake is through; nothing before.
    CertificateReport report() const;
    // After Progress::Unverified: the person takes the certificate as it is (`how` is
    // what the session says about it), or refuses it, which fails the handshake.
    void acceptCertificate(const std::string& how);
    void rejectCertificate();
    // Whether the server's certificate verifies with the system's trust plus `caFile`.
    bool verifiesWithCaFile(const std::string& caFile) const;

    // Called by OpenSSL for each verification step; public for that callback only.
    void noteVerifyProblem(int depth, int code);

    // Until the handshake is done, no data moves: receive() has nothing yet and
    // sendSome() fails with 10057, as the connection does not stand yet.
    bool waitReadable(int ms) override;
    // A close_notify is the peer's close (0). A TCP close without it ends the session
    // too, but as an abort (-10053): the bytes before it may have been cut short.
    long receive(char* buffer, std::size_t size) override;
    long sendSome(const char* data, std::size_t size) override;
    void waitWritable(int ms) override;
    // On the bytes as they come, encrypted.
    void setReceiveLowWater(int bytes) override
    {
        if (tcp_)
            tcp_->setReceiveLowWater(bytes);
    }
    // Sends close_notify if the session stands (without waiting for the peer's), then
    // closes the socket as the plain transport does.
    void close() override;

    // What the OpenSSL BIO over the socket reports back; public for that BIO only.
    struct SocketIo {
        sock::Handle socket = sock::kInvalid;
        int error = 0;     // Windows Sockets code of the last failed call
        bool eof = false;  // the peer closed the TCP connection
    };

private:
    std::string handshakeFailure(int sslError);
    std::string rejectionText(long verify) const;
    long sessionFailure(int sslError);

    std::unique_ptr<PlainTransport> tcp_;
    ssl_st* ssl_ = nullptr;
    SocketIo io_;
    std::string host_;
    std::string failure_;
    std::string privateCaFile_;
    std::vector<x509_st*> privateCas_;  // as read from privateCaFile_
    std::vector<VerifyProblem> problems_;
    std::string acceptedAs_;
    bool usedPrivateCa_ = false;
    bool awaitingDecision_ = false;
    bool established_ = false;
    bool broken_ = false;        // a fatal error: the session may send nothing more
    long brokenResult_ = 0;      // what receive() reports once broken
    bool waitForWrite_ = false;  // the last operation needs the socket writable
    int retryLength_ = 0;        // of a write OpenSSL could not finish, to be offered again
    bool writeWantsRead_ = false;
};

}  // namespace mail
