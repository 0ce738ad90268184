// What a TLS server presented and what checking it found, in words a person reads: the
// certificate's fields, its SHA-256 fingerprint, and a text per verification error.
// Windows-1251, like every text the window shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

// OpenSSL's own type, so that no OpenSSL header reaches the users of this one.
struct x509_st;

namespace mail {

struct CertificateInfo {
    std::string subject;             // "CN=localhost"
    std::vector<std::string> names;  // the names it is valid for: "localhost", "127.0.0.1"
    std::string issuer;
    std::string notBefore;  // "2026-12-16 01:05:42 UTC"
    std::string notAfter;
    std::string key;        // "EC P-256 (256 бит)", "RSA (2048 бит)"
    std::string signature;  // "ecdsa-with-SHA256"
    std::string sha256;     // "AB:01:...", 32 bytes in upper-case hex, as openssl prints it
};

// An OpenSSL verification error (X509_V_ERR_...) and the place in the chain it concerns
// (0: the server's own certificate).
struct VerifyProblem {
    int depth = 0;
    int code = 0;
    bool operator==(const VerifyProblem&) const = default;
};

struct CertificateReport {
    std::string host;  // as typed; what the certificate must be made out to
    int port = 0;
    // As the server sent it: its own certificate first.
    std::vector<CertificateInfo> chain;
    // Empty when the certificate verified.
    std::vector<VerifyProblem> problems;
    // Whether this certificate verifies with the system's trust plus the CA certificates of
    // a PEM file (the person offers one); empty while there is no connection to ask.
    std::function<bool(const std::string& caFile)> verifiesWithCaFile;

    bool verified() const { return problems.empty(); }
    const std::string& fingerprint() const;
};

// What the person decided about a certificate that did not verify.
struct CertificateDecision {
    bool accept = false;
    // How it came to be accepted, for the connection's description (Windows-1251).
    std::string how;
};

// The fields of one certificate.
CertificateInfo describeCertificate(const x509_st* certificate);

// Why verification failed, in one sentence per error; unknown codes name the code and
// OpenSSL's own text.
std::string verifyErrorText(int code, const std::string& host);
// Every distinct reason of `report`, most telling first.
std::vector<std::string> problemTexts(const CertificateReport& report);
// The fingerprint in groups of four hex digits ("AB01 CD23 ..."), which a person can read
// aloud and compare over the phone.
std::string fingerprintForReading(const std::string& sha256);

}  // namespace mail
