// The certificates a TLS connection trusts: the system's own, plus what SSL_CERT_FILE and
// SSL_CERT_DIR name.
#pragma once

#include <openssl/ssl.h>

namespace mail {

void loadSystemTrust(SSL_CTX* context);

}  // namespace mail
