#include "net/tls/SystemTrust.h"

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#endif

#include <openssl/x509.h>

namespace mail {

void loadSystemTrust(X509_STORE* trusted)
{
    if (trusted == nullptr)
        return;
    // SSL_CERT_FILE / SSL_CERT_DIR when set, else OpenSSL's own directory (on Debian the
    // system's CA list).
    X509_STORE_set_default_paths(trusted);
#ifdef _WIN32
    // Windows keeps its trusted roots in the certificate store, not in files: the roots
    // the user and the administrator trust are added as they stand now.
    HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
    if (store == nullptr)
        return;
    const CERT_CONTEXT* cert = nullptr;
    while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
        const unsigned char* der = cert->pbCertEncoded;
        if (X509* x509 = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
            X509_STORE_add_cert(trusted, x509);  // a duplicate of one already there is no loss
            X509_free(x509);
        }
    }
    ::CertCloseStore(store, 0);
#endif
}

}  // namespace mail
