#include "net/tls/TlsTransport.h"

#include "net/tls/SystemTrust.h"
#include "charset/Win1251.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace mail {

namespace {

// The window's texts are Windows-1251; this source file is UTF-8.
std::string text(const std::string& utf8)
{
    return utf8ToWin1251(utf8);
}

// OpenSSL's own socket BIO writes with write(), which raises SIGPIPE on a connection the
// server has dropped and would end the whole program; this one goes through the socket
// layer, which never does, and keeps the Windows Sockets code of a failure.
int bioWrite(BIO* bio, const char* data, int size)
{
    auto* io = static_cast<TlsTransport::SocketIo*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const long n = sock::sendSome(io->socket, data, static_cast<std::size_t>(size));
    if (n >= 0)
        return static_cast<int>(n);
    if (n == -wsa::kWouldBlock)
        BIO_set_retry_write(bio);
    else
        io->error = static_cast<int>(-n);
    return -1;
}

int bioRead(BIO* bio, char* buffer, int size)
{
    auto* io = static_cast<TlsTransport::SocketIo*>(BIO_get_data(bio));
    BIO_clear_retry_flags(bio);
    const long n = sock::receive(io->socket, buffer, static_cast<std::size_t>(size));
    if (n > 0)
        return static_cast<int>(n);
    if (n == 0) {
        io->eof = true;
        return 0;
    }
    if (n == -wsa::kWouldBlock)
        BIO_set_retry_read(bio);
    else
        io->error = static_cast<int>(-n);
    return -1;
}

long bioCtrl(BIO* bio, int command, long, void*)
{
    switch (command) {
    case BIO_CTRL_FLUSH:
        // Every write goes straight to the socket: nothing waits in here.
        return 1;
    case BIO_CTRL_EOF: return static_cast<TlsTransport::SocketIo*>(BIO_get_data(bio))->eof ? 1 : 0;
    default: return 0;
    }
}

BIO_METHOD* socketBioMethod()
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pop3 socket");
        if (m != nullptr) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
        }
        return m;
    }();
    return method;
}

// The first error OpenSSL queued, as its short reason ("wrong version number").
std::string queuedReason(unsigned long& code)
{
    code = ERR_peek_error();
    if (code == 0)
        return {};
    if (const char* reason = ERR_reason_error_string(code))
        return reason;
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    return buffer;
}

bool isTrustFailure(long result)
{
    switch (result) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED: return true;
    default: return false;
    }
}

// The handshake goes through whatever verification finds, each problem noted: the person
// decides on them before any data moves (see TIdTCPClient).
int noteProblem(int ok, X509_STORE_CTX* store)
{
    if (ok == 1)
        return 1;
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr) {
        if (auto* tls = static_cast<TlsTransport*>(SSL_get_app_data(ssl)))
            tls->noteVerifyProblem(X509_STORE_CTX_get_error_depth(store), X509_STORE_CTX_get_error(store));
    }
    return 1;
}

// The certificates of a PEM file; none when it cannot be read.
std::vector<X509*> readPemCertificates(const std::string& file)
{
    std::vector<X509*> certificates;
    if (file.empty())
        return certificates;
    BIO* in = BIO_new_file(file.c_str(), "r");
    if (in == nullptr)
        return certificates;
    while (X509* certificate = PEM_read_bio_X509(in, nullptr, nullptr, nullptr))
        certificates.push_back(certificate);
    BIO_free(in);
    ERR_clear_error();  // the end of the file reads as an error
    return certificates;
}

}  // namespace

EIdOSSLConnectError::EIdOSSLConnectError(const std::string& reason)
    : EIdException("Error connecting with SSL.\r\n" + reason), reason_(reason)
{
}

TlsTransport::TlsTransport(std::unique_ptr<PlainTransport> tcp, const std::string& host,
                           const std::string& privateCaFile)
    : tcp_(std::move(tcp)), host_(host), privateCaFile_(privateCaFile)
{
    io_.socket = tcp_->handle();
    // The wait for a half-received record must stay sliced like every other wait, so
    // the socket never blocks.
    sock::setBlocking(io_.socket, false);

    ERR_clear_error();
    // A context per connection: it reads SSL_CERT_FILE / SSL_CERT_DIR as they are now.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    BIO* bio = socketBioMethod() != nullptr ? BIO_new(socketBioMethod()) : nullptr;
    if (context != nullptr && bio != nullptr) {
        // RFC 8996: TLS 1.0 and 1.1 are no longer to be used.
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, noteProblem);
        loadSystemTrust(context);
        privateCas_ = readPemCertificates(privateCaFile_);
        for (X509* ca : privateCas_)
            X509_STORE_add_cert(SSL_CTX_get_cert_store(context), ca);
        ssl_ = SSL_new(context);
    }
    if (context != nullptr)
        SSL_CTX_free(context);
    if (ssl_ == nullptr) {
        if (bio != nullptr)
            BIO_free(bio);
        unsigned long code = 0;
        failure_ = text("Не удалось подготовить TLS (") + queuedReason(code) + ")";
        broken_ = true;
        brokenResult_ = -wsa::kConnAborted;
        ERR_clear_error();
        return;
    }
    // A write that the socket only partly takes reports what went (the line connection
    // sends the rest later), and the rest may lie elsewhere in memory by then.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_app_data(ssl_, this);
    BIO_set_data(bio, &io_);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);

    std::uint32_t address = 0;
    sock::Address address6;
    std::string numeric;
    X509_VERIFY_PARAM* check = SSL_get0_param(ssl_);
    bool named = false;
    if (sock::parseDottedQuad(host_, address) || sock::parseIPv6Literal(host_, address6, &numeric)) {
        // RFC 6066: SNI carries host names only; an address must be in the certificate
        // as an address (without the brackets and the zone it may be typed with).
        named = X509_VERIFY_PARAM_set1_ip_asc(check, numeric.empty() ? host_.c_str() : numeric.c_str()) == 1;
    } else {
        X509_VERIFY_PARAM_set_hostflags(check, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set1_host(ssl_, host_.c_str()) == 1;
        // A name the handshake cannot carry is still checked against the certificate.
        if (named && !host_.empty() && host_.size() <= 255)
            SSL_set_tlsext_host_name(ssl_, host_.c_str());
    }
    if (!named || host_.empty() || host_.find('\0') != std::string::npos) {
        // Without a name to check, any trusted certificate would do: refuse instead.
        failure_ = text("Не могу проверить сертификат для имени \"") + host_ + "\"";
        broken_ = true;
        brokenResult_ = -wsa::kConnAborted;
    }
    ERR_clear_error();
}

TlsTransport::~TlsTransport()
{
    close();
    if (ssl_ != nullptr)
        SSL_free(ssl_);
    for (X509* ca : privateCas_)
        X509_free(ca);
}

void TlsTransport::noteVerifyProblem(int depth, int code)
{
    const VerifyProblem problem{depth, code};
    if (std::find(problems_.begin(), problems_.end(), problem) == problems_.end())
        problems_.push_back(problem);
}

TlsTransport::Progress TlsTransport::handshake()
{
    if (established_)
        return Progress::Done;
    if (broken_ || ssl_ == nullptr)
        return Progress::Failed;
    ERR_clear_error();
    io_.error = 0;
    const int result = SSL_connect(ssl_);
    if (result == 1) {
        waitForWrite_ = false;
        if (awaitingDecision_)
            return Progress::Unverified;
        // SSL_VERIFY_PEER asks for a certificate; this guards against a session that
        // somehow came without one.
        if (SSL_get0_peer_certificate(ssl_) == nullptr) {
            failure_ = text("Сервер не предъявил проверяемый сертификат");
            broken_ = true;
            brokenResult_ = -wsa::kConnAborted;
            return Progress::Failed;
        }
        if (problems_.empty() && SSL_get_verify_result(ssl_) != X509_V_OK)
            noteVerifyProblem(0, static_cast<int>(SSL_get_verify_result(ssl_)));
        if (!problems_.empty()) {
            awaitingDecision_ = true;
            return Progress::Unverified;
        }
        if (!privateCas_.empty()) {
            STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl_);
            const int n = chain != nullptr ? sk_X509_num(chain) : 0;
            const X509* root = n > 0 ? sk_X509_value(chain, n - 1) : nullptr;
            for (const X509* ca : privateCas_)
                usedPrivateCa_ = usedPrivateCa_ || (root != nullptr && X509_cmp(root, ca) == 0);
        }
        established_ = true;
        return Progress::Done;
    }
    const int error = SSL_get_error(ssl_, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        waitForWrite_ = error == SSL_ERROR_WANT_WRITE;
        return Progress::Waiting;
    }
    failure_ = handshakeFailure(error);
    broken_ = true;
    brokenResult_ = -wsa::kConnAborted;
    ERR_clear_error();
    return Progress::Failed;
}

void TlsTransport::acceptCertificate(const std::string& how)
{
    if (!awaitingDecision_ || broken_)
        return;
    awaitingDecision_ = false;
    acceptedAs_ = how;
    established_ = true;
}

void TlsTransport::rejectCertificate()
{
    if (!awaitingDecision_ || broken_)
        return;
    awaitingDecision_ = false;
    failure_ = rejectionText(problems_.empty() ? X509_V_ERR_UNSPECIFIED : problems_.front().code);
    broken_ = true;
    brokenResult_ = -wsa::kConnAborted;
}

std::string TlsTransport::rejectionText(long verify) const
{
    const std::string detail = X509_verify_cert_error_string(verify);
    if (verify == X509_V_ERR_HOSTNAME_MISMATCH || verify == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return text("Сертификат сервера выдан не для ") + host_ + " (" + detail + ")";
    if (isTrustFailure(verify))
        return text("Сертификат сервера не заверен доверенным центром сертификации (") + detail + ")";
    if (verify == X509_V_ERR_CERT_HAS_EXPIRED || verify == X509_V_ERR_CERT_NOT_YET_VALID)
        return text("Сертификат сервера просрочен или ещё не действует (") + detail + ")";
    return text("Сертификат сервера не прошёл проверку (") + detail + ")";
}

CertificateReport TlsTransport::report() const
{
    CertificateReport report;
    report.host = host_;
    if (ssl_ == nullptr || (!established_ && !awaitingDecision_))
        return report;
    // On the client's side the chain as sent starts with the server's own certificate.
    if (STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl_)) {
        for (int i = 0; i < sk_X509_num(sent); ++i)
            report.chain.push_back(describeCertificate(sk_X509_value(sent, i)));
    }
    if (report.chain.empty())
        report.chain.push_back(describeCertificate(SSL_get0_peer_certificate(ssl_)));
    report.problems = problems_;
    return report;
}

bool TlsTransport::verifiesWithCaFile(const std::string& caFile) const
{
    if (ssl_ == nullptr || SSL_get0_peer_certificate(ssl_) == nullptr)
        return false;
    std::vector<X509*> cas = readPemCertificates(caFile);
    if (cas.empty())
        return false;
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* check = X509_STORE_CTX_new();
    bool verified = false;
    if (store != nullptr && check != nullptr) {
        loadSystemTrust(store);
        for (X509* ca : cas)
            X509_STORE_add_cert(store, ca);
        if (X509_STORE_CTX_init(check, store, SSL_get0_peer_certificate(ssl_), SSL_get_peer_cert_chain(ssl_)) == 1) {
            // The same name or address and purpose as the handshake checked.
            X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(check), SSL_get0_param(ssl_));
            X509_STORE_CTX_set_default(check, "ssl_server");
            verified = X509_verify_cert(check) == 1;
        }
    }
    X509_STORE_CTX_free(check);
    X509_STORE_free(store);
    for (X509* ca : cas)
        X509_free(ca);
    ERR_clear_error();
    return verified;
}

std::string TlsTransport::handshakeFailure(int sslError)
{
    unsigned long code = 0;
    const std::string reason = queuedReason(code);
    const long verify = SSL_get_verify_result(ssl_);
    if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_CERTIFICATE_VERIFY_FAILED
        && verify != X509_V_OK)
        return rejectionText(verify);
    if (io_.error != 0) {
        return text("Соединение оборвалось во время установки TLS (Socket Error # ") + std::to_string(io_.error) + " "
            + socketErrorDescription(io_.error) + ")";
    }
    if (io_.eof || (sslError == SSL_ERROR_SYSCALL && code == 0)
        || (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_UNEXPECTED_EOF_WHILE_READING))
        return text("Сервер закрыл соединение, не завершив установку TLS");
    if (ERR_GET_LIB(code) == ERR_LIB_SSL
        && (ERR_GET_REASON(code) == SSL_R_WRONG_VERSION_NUMBER || ERR_GET_REASON(code) == SSL_R_PACKET_LENGTH_TOO_LONG
            || ERR_GET_REASON(code) == SSL_R_UNKNOWN_PROTOCOL))
        return text("Сервер отвечает не по TLS (") + reason + ")";
    return text("Установить TLS не удалось (") + (reason.empty() ? std::string("?") : reason) + ")";
}

long TlsTransport::sessionFailure(int sslError)
{
    broken_ = true;
    unsigned long code = 0;
    const std::string reason = queuedReason(code);
    long result = -wsa::kConnAborted;
    if (io_.error != 0) {
        result = -io_.error;
        // Like the plain socket, a reset one reports the end of the stream afterwards.
        brokenResult_ = 0;
        failure_ = socketErrorText(io_.error);
    } else {
        brokenResult_ = -wsa::kConnAborted;
        if (io_.eof || sslError == SSL_ERROR_SYSCALL)
            failure_ = text("Сервер закрыл соединение без завершения TLS (close_notify)");
        else
            failure_ = text("Сбой TLS (") + reason + ")";
    }
    ERR_clear_error();
    return result;
}

void TlsTransport::waitHandshake(int ms)
{
    sock::waitReady(io_.socket, !waitForWrite_, waitForWrite_, ms);
}

TlsSession TlsTransport::session() const
{
    TlsSession session;
    if (!established_)
        return session;
    std::string version = SSL_get_version(ssl_);
    if (version.rfind("TLSv", 0) == 0)
        version = "TLS " + version.substr(4);
    session.protocol = version;
    if (const char* cipher = SSL_get_cipher_name(ssl_))
        session.cipher = cipher;
    if (const X509* certificate = SSL_get0_peer_certificate(ssl_)) {
        CertificateInfo info = describeCertificate(certificate);
        session.subject = std::move(info.subject);
        session.issuer = std::move(info.issuer);
    }
    session.verified = problems_.empty();
    session.acceptedAs = acceptedAs_;
    if (usedPrivateCa_)
        session.privateCaFile = privateCaFile_;
    return session;
}

bool TlsTransport::waitReadable(int ms)
{
    if (broken_ || ssl_ == nullptr || tcp_ == nullptr)
        return true;
    if (!established_) {
        // The handshake's bytes are not data: only the wait passes.
        sock::waitReady(io_.socket, false, false, ms);
        return false;
    }
    // Bytes OpenSSL already decrypted would never show up on the socket again.
    if (SSL_pending(ssl_) > 0)
        return true;
    return sock::waitReady(io_.socket, true, waitForWrite_, ms);
}

long TlsTransport::receive(char* buffer, std::size_t size)
{
    if (broken_ || ssl_ == nullptr)
        return brokenResult_;
    if (!established_)
        return -wsa::kWouldBlock;
    ERR_clear_error();
    io_.error = 0;
    const int n = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
    if (n > 0) {
        waitForWrite_ = false;
        return n;
    }
    const int error = SSL_get_error(ssl_, n);
    switch (error) {
    case SSL_ERROR_WANT_READ:
        // Part of a record, or a record without data for us (a session ticket).
        waitForWrite_ = false;
        return -wsa::kWouldBlock;
    case SSL_ERROR_WANT_WRITE: waitForWrite_ = true; return -wsa::kWouldBlock;
    case SSL_ERROR_ZERO_RETURN: return 0;
    default: return sessionFailure(error);
    }
}

long TlsTransport::sendSome(const char* data, std::size_t size)
{
    if (broken_ || ssl_ == nullptr)
        return -wsa::kConnAborted;
    // A handler run between handshake slices (DisConnect sending QUIT) must not push the
    // handshake on with a wait of its own: the connection does not stand yet.
    if (!established_)
        return -wsa::kNotConnected;
    ERR_clear_error();
    io_.error = 0;
    int piece = static_cast<int>(std::min<std::size_t>(size, 1 << 20));
    // After a "want", OpenSSL needs the very same bytes again, no fewer.
    if (retryLength_ > 0)
        piece = static_cast<int>(std::min<std::size_t>(size, static_cast<std::size_t>(retryLength_)));
    const int n = SSL_write(ssl_, data, piece);
    if (n > 0) {
        retryLength_ = 0;
        return n;
    }
    const int error = SSL_get_error(ssl_, n);
    if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
        retryLength_ = piece;
        writeWantsRead_ = error == SSL_ERROR_WANT_READ;
        return -wsa::kWouldBlock;
    }
    const long failed = sessionFailure(error);
    return failed < 0 ? failed : -wsa::kConnAborted;
}

void TlsTransport::waitWritable(int ms)
{
    if (broken_ || ssl_ == nullptr || !established_)
        return;
    sock::waitReady(io_.socket, writeWantsRead_, !writeWantsRead_, ms);
}

void TlsTransport::close()
{
    if (tcp_ == nullptr)
        return;
    if (established_ && !broken_) {
        ERR_clear_error();
        // Best effort: a full socket buffer simply means no close_notify.
        SSL_shutdown(ssl_);
        ERR_clear_error();
    }
    tcp_->close();
    tcp_.reset();
    io_.socket = sock::kInvalid;
}

}  // namespace mail
