// Certificates made for one test run with OpenSSL's own calls (P-256 keys, so it takes
// milliseconds): a CA the test trusts, leaves it issues (good, expired, not yet valid,
// for another name, for client use only), a self-signed pair, and a private CA chain
// (root, intermediate, leaf) that the system does not know.
#pragma once

#include <QString>

namespace testsupport {

class TestCertificates {
public:
    // Writes every certificate and key into `dir`; ok() says whether all went well.
    explicit TestCertificates(const QString& dir);
    bool ok() const { return ok_; }

    // "<dir>/<name>.pem" and "<dir>/<name>-key.pem". Names: trusted-ca (the CA to trust),
    // good, expired, not-yet-valid, wrong-host, client-only, self-signed, self-signed-2,
    // private-ca (the private root), private-leaf (leaf and intermediate, as a server
    // sends them), private-full (leaf, intermediate and root).
    QString cert(const char* name) const;
    QString key(const char* name) const;

private:
    QString dir_;
    bool ok_ = false;
};

}  // namespace testsupport
