// The certificates a TLS connection trusts: the system's own, plus what SSL_CERT_FILE and
// SSL_CERT_DIR name.
#pragma once

#include <openssl/ssl.h>

namespace mail {

void loadSystemTrust(X509_STORE* store);
inline void loadSystemTrust(SSL_CTX* context)
{
    loadSystemTrust(SSL_CTX_get_cert_store(context));
}

}  // namespace mail
