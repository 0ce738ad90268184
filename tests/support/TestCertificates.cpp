/*
 * Builds X.509 certificates in memory and stores them as PEM files. make() creates a key and a
 * certificate signed by its issuer or by itself, and write() puts a chain, and the key if asked,
 * on disk. The constructor works from issuers down to leaves, because a certificate needs its
 * issuer's name and key. A failed write leaves ok_ false, and the OpenSSL objects are freed at the
 * end, so just the files remain.
 */
#include "support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>

#include <atomic>
#include <ctime>
#include <vector>

namespace testsupport {

namespace {

constexpr long kDay = 24 * 3600;

// Plain pointers without a destructor: copies share them, and the TestCertificates constructor
// frees them once through its vector. A null cert marks a failed make().
struct Made {
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
};

bool addExtension(X509* cert, X509V3_CTX* ctx, int nid, const char* value)
{
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
    if (extension == nullptr)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added. The
    // -1 appends it.
    const bool added = X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
    return added;
}

// `issuer` null: self-signed.
Made make(const char* cn, const Made* issuer, long fromSeconds, long toSeconds, bool ca, const char* names,
          const char* purpose)
{
    // The count starts at the clock's seconds and rises by one per certificate, so no two
    // certificates of a run share a serial.
    static std::atomic<long> serial{static_cast<long>(std::time(nullptr))};  // long: what ASN1_INTEGER_set takes
    Made made;
    made.key = EVP_EC_gen("P-256");
    made.cert = X509_new();
    if (made.key == nullptr || made.cert == nullptr)
        return made;
    X509* x = made.cert;
    // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), ++serial);
    // Both offsets count from now: -60 * kDay and -30 * kDay give a certificate that ran out 30
    // days ago.
    X509_gmtime_adj(X509_getm_notBefore(x), fromSeconds);
    X509_gmtime_adj(X509_getm_notAfter(x), toSeconds);
    X509_set_pubkey(x, made.key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The subject has to be set before this, since a self-signed certificate copies its own as the
    // issuer.
    X509_set_issuer_name(x, X509_get_subject_name(issuer != nullptr ? issuer->cert : x));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The extensions draw on this context: "hash" is computed from the subject's public key, set
    // above, and "keyid" is read from the issuer's certificate.
    X509V3_set_ctx(&ctx, issuer != nullptr ? issuer->cert : x, x, nullptr, nullptr, 0);
    bool good = addExtension(x, &ctx, NID_basic_constraints, ca ? "critical,CA:TRUE" : "critical,CA:FALSE")
        && addExtension(x, &ctx, NID_key_usage,
                        ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment")
        && addExtension(x, &ctx, NID_subject_key_identifier, "hash");
    if (issuer != nullptr)
        good = good && addExtension(x, &ctx, NID_authority_key_identifier, "keyid");
    if (names != nullptr)
        good = good && addExtension(x, &ctx, NID_subject_alt_name, names);
    if (purpose != nullptr)
        good = good && addExtension(x, &ctx, NID_ext_key_usage, purpose);
    // Signing comes last because the signature covers the names, dates, key and extensions set
    // above. On failure only the certificate is freed; the key stays in the result for the caller
    // to free.
    if (!good || X509_sign(x, issuer != nullptr ? issuer->key : made.key, EVP_sha256()) == 0) {
        X509_free(made.cert);
        made.cert = nullptr;
    }
    return made;
}

// Certificates go into the file in the order of `chain`, so callers pass the leaf first and its
// issuers after it.
bool write(const QString& file, const std::vector<const Made*>& chain, const Made* key)
{
    BIO* out = BIO_new_file(QFile::encodeName(file).constData(), "w");
    if (out == nullptr)
        return false;
    bool good = true;
    for (const Made* m : chain)
        good = good && m->cert != nullptr && PEM_write_bio_X509(out, m->cert) == 1;
    BIO_free(out);
    if (key != nullptr) {
        QString keyFile = file;
        keyFile.replace(QStringLiteral(".pem"), QStringLiteral("-key.pem"));
        BIO* keyOut = BIO_new_file(QFile::encodeName(keyFile).constData(), "w");
        // No cipher is given, so the key is stored without a password and can be loaded without a
        // prompt.
        good = good && keyOut != nullptr
            && PEM_write_bio_PrivateKey(keyOut, key->key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        if (keyOut != nullptr)
            BIO_free(keyOut);
    }
    return good;
}

}  // namespace

TestCertificates::TestCertificates(const QString& dir) : dir_(dir)
{
    const char* local = "DNS:localhost,IP:127.0.0.1";
    std::vector<Made> all;
    // keep() hands out pointers into this vector, and a reallocation would leave them dangling. 11
    // certificates are made here; raise the reserve before going past 16.
    all.reserve(16);
    auto keep = [&](Made m) -> const Made* {
        all.push_back(m);
        return &all.back();
    };
    const Made* trusted = keep(make("Test Trusted CA", nullptr, -kDay, 30 * kDay, true, nullptr, nullptr));
    const Made* privateRoot = keep(make("Private Root CA", nullptr, -kDay, 30 * kDay, true, nullptr, nullptr));
    const Made* intermediate =
        keep(make("Private Intermediate CA", privateRoot, -kDay, 30 * kDay, true, nullptr, nullptr));
    struct Leaf {
        const char* name;
        const Made* made;
    };
    const Leaf leaves[] = {
        {"good", keep(make("localhost", trusted, -kDay, 30 * kDay, false, local, "serverAuth"))},
        {"expired", keep(make("localhost", trusted, -60 * kDay, -30 * kDay, false, local, "serverAuth"))},
        {"not-yet-valid", keep(make("localhost", trusted, 30 * kDay, 60 * kDay, false, local, "serverAuth"))},
        {"wrong-host",
         keep(make("wrong.example", trusted, -kDay, 30 * kDay, false, "DNS:wrong.example", "serverAuth"))},
        {"client-only", keep(make("localhost", trusted, -kDay, 30 * kDay, false, local, "clientAuth"))},
        {"self-signed", keep(make("localhost", nullptr, -kDay, 30 * kDay, false, local, "serverAuth"))},
        {"self-signed-2", keep(make("localhost", nullptr, -kDay, 30 * kDay, false, local, "serverAuth"))},
    };
    const Made* privateLeaf = keep(make("localhost", intermediate, -kDay, 30 * kDay, false, local, "serverAuth"));

    ok_ = write(cert("trusted-ca"), {trusted}, nullptr) && write(cert("private-ca"), {privateRoot}, nullptr)
        && write(cert("private-leaf"), {privateLeaf, intermediate}, privateLeaf)
        && write(cert("private-full"), {privateLeaf, intermediate, privateRoot}, privateLeaf);
    for (const Leaf& leaf : leaves)
        ok_ = ok_ && write(cert(leaf.name), {leaf.made}, leaf.made);
    for (Made& m : all) {
        X509_free(m.cert);
        EVP_PKEY_free(m.key);
    }
}

QString TestCertificates::cert(const char* name) const
{
    return dir_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".pem");
}

// write() derives the key's file name on its own, so the "-key.pem" ending has to stay the same in
// both places.
QString TestCertificates::key(const char* name) const
{
    return dir_ + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("-key.pem");
}

}  // namespace testsupport
