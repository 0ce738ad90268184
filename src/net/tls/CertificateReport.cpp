/*
 * Turns OpenSSL certificates and verification error codes into Windows-1251 text.
 * describeCertificate reads one certificate through the helpers of the unnamed namespace, which
 * give an empty value or "?" for a field they cannot read, so one bad field does not lose the
 * others. verifyErrorText maps a code to a sentence, and problemTexts runs it over a whole report
 * and drops repeats. fingerprint and fingerprintForReading work on the colon-separated digest that
 * sha256Text wrote. The functions share no changing state, and the certificates they are given are
 * only read, never freed.
 */
#include "net/tls/CertificateReport.h"

#include "charset/Win1251.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace mail {

namespace {

// The window's texts are Windows-1251; this source file is UTF-8.
std::string text(const std::string& utf8)
{
    return utf8ToWin1251(utf8);
}

// Copies what a memory BIO holds. The pointer it reads through leads into the BIO's own buffer, so
// the copy must be made before the caller frees the BIO. An empty BIO gives an empty string.
std::string bioText(BIO* memory)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(memory, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// Has OpenSSL print the name into a memory BIO, then converts the collected UTF-8 in one go.
// Without memory for the BIO the name comes back empty.
std::string nameText(const X509_NAME* name)
{
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr)
        return {};
    // RFC 2253 order ("CN=localhost,O=..."), non-ASCII characters as UTF-8, not escaped.
    X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    std::string utf8 = bioText(memory);
    BIO_free(memory);
    return utf8ToWin1251(utf8);
}

// Gives "?" for a missing time or one OpenSSL cannot parse.
std::string timeText(const ASN1_TIME* time)
{
    struct tm t {};
    if (time == nullptr || ASN1_TIME_to_tm(time, &t) != 1)
        return "?";
    char buffer[64];
    // struct tm counts years from 1900 and months from 0: December 2026 is held as 126 and 11 and
    // prints as 2026-12. ASN1_TIME_to_tm yields GMT, so the fixed "UTC" holds without any time
    // zone conversion.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d UTC", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

// Collects the DNS names and IP addresses of the subject alternative name extension, in the
// certificate's order. Other kinds of entry, such as e-mail addresses, are skipped, and the
// subject's common name is not consulted. A certificate without the extension gives an empty list.
std::vector<std::string> altNames(const X509* certificate)
{
    std::vector<std::string> names;
    // The decoded list belongs to this function and is freed below; the entries read in the loop
    // point into it, so each text is copied out first.
    auto* general = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    if (general == nullptr)
        return names;
    for (int i = 0; i < sk_GENERAL_NAME_num(general); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(general, i);
        if (name->type == GEN_DNS) {
            const ASN1_IA5STRING* dns = name->d.dNSName;
            // The length is passed explicitly because an ASN.1 string is counted: a zero byte
            // inside the name stays part of it instead of cutting it short.
            names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                               static_cast<std::size_t>(ASN1_STRING_length(dns)));
        } else if (name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING* ip = name->d.iPAddress;
            const unsigned char* b = ASN1_STRING_get0_data(ip);
            char buffer[64];
            // The address is raw bytes in network order, 4 for IPv4 and 16 for IPv6; an entry of
            // another length adds nothing.
            if (ASN1_STRING_length(ip) == 4) {
                std::snprintf(buffer, sizeof buffer, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
                names.emplace_back(buffer);
            } else if (ASN1_STRING_length(ip) == 16) {
                std::string v6;
                for (int k = 0; k < 16; k += 2) {
                    // Two bytes make one group, high byte first: 0x20, 0x01 become "2001". Runs of
                    // zeros are not shortened, so the loopback address reads "0:0:0:0:0:0:0:1".
                    std::snprintf(buffer, sizeof buffer, "%s%x", k == 0 ? "" : ":", (b[k] << 8) | b[k + 1]);
                    v6 += buffer;
                }
                names.push_back(v6);
            }
        }
    }
    GENERAL_NAMES_free(general);
    return names;
}

// Joins the key's type and its size in bits. The key is borrowed from the certificate, hence no
// free here.
std::string keyText(const X509* certificate)
{
    const EVP_PKEY* key = X509_get0_pubkey(certificate);
    if (key == nullptr)
        return "?";
    const int bits = EVP_PKEY_get_bits(key);
    std::string kind;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: kind = "RSA"; break;
    case EVP_PKEY_RSA_PSS: kind = "RSA-PSS"; break;
    case EVP_PKEY_DSA: kind = "DSA"; break;
    case EVP_PKEY_ED25519: kind = "Ed25519"; break;
    case EVP_PKEY_ED448: kind = "Ed448"; break;
    case EVP_PKEY_EC: {
        kind = "EC";
        char group[80] = {};
        std::size_t length = 0;
        // The group comes as a name such as "prime256v1"; its NID leads to the NIST name, giving
        // "EC P-256". A curve without a NIST name, like secp256k1, keeps the group name, and a
        // failed query leaves plain "EC".
        if (EVP_PKEY_get_utf8_string_param(key, "group", group, sizeof group, &length) == 1) {
            const int nid = OBJ_sn2nid(group);
            const char* nist = nid != NID_undef ? EC_curve_nid2nist(nid) : nullptr;
            kind += std::string(" ") + (nist != nullptr ? nist : group);
        }
        break;
    }
    default: {
        const char* name = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
        kind = name != nullptr ? name : "?";
    }
    }
    return kind + text(" (") + std::to_string(bits) + text(" бит)");
}

// Digests the certificate's whole DER encoding. The 32 bytes become 64 hex digits and 31 colons,
// 95 characters; a failed digest gives an empty string.
std::string sha256Text(const X509* certificate)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            out += ':';
        // High half first: byte 0xAB gives 'A' (10), then 'B' (11).
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

CertificateInfo describeCertificate(const x509_st* certificate)
{
    CertificateInfo info;
    // A null certificate gives a description with all fields empty, not "?".
    if (certificate == nullptr)
        return info;
    info.subject = nameText(X509_get_subject_name(certificate));
    info.issuer = nameText(X509_get_issuer_name(certificate));
    info.names = altNames(certificate);
    info.notBefore = timeText(X509_get0_notBefore(certificate));
    info.notAfter = timeText(X509_get0_notAfter(certificate));
    info.key = keyText(certificate);
    const int signature = X509_get_signature_nid(certificate);
    const char* signatureName = OBJ_nid2ln(signature);
    info.signature = signatureName != nullptr ? signatureName : "?";
    info.sha256 = sha256Text(certificate);
    return info;
}

const std::string& CertificateReport::fingerprint() const
{
    // The result is a reference, so an empty chain needs a string that outlives the call.
    // Otherwise the reference points into the report's chain and lasts only as long as that entry.
    static const std::string none;
    return chain.empty() ? none : chain.front().sha256;
}

// Only the two mismatch cases use the host; it is inserted as given, while the words around it are
// converted.
std::string verifyErrorText(int code, const std::string& host)
{
    const char* says = nullptr;
    // Cases with a fixed sentence set it and share the conversion after the switch; a code without
    // a case leaves it null and falls through to the numbered message.
    switch (code) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        says = "Сертификат самоподписанный: сервер заверил его сам, и никакой доверенный центр сертификации за "
               "него не ручается.";
        break;
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        says = "Цепочка сертификатов ведёт к корневому центру сертификации, которому эта система не доверяет "
               "(частный центр сертификации).";
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        says = "Издатель сертификата неизвестен: центра сертификации, который его выдал, нет среди доверенных, "
               "а сервер не прислал его сертификат.";
        break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        says = "Подпись сертификата сервера нечем проверить: он прислан один, без цепочки до доверенного центра.";
        break;
    case X509_V_ERR_CERT_UNTRUSTED:
        says = "Корневой сертификат цепочки не помечен как доверенный для этой цели.";
        break;
    case X509_V_ERR_CERT_REJECTED: says = "Корневой сертификат цепочки помечен как отвергнутый для этой цели."; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: says = "Срок действия сертификата истёк."; break;
    case X509_V_ERR_CERT_NOT_YET_VALID:
        says = "Сертификат ещё не действует: его срок начинается позже (или часы этого компьютера отстают).";
        break;
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD: says = "Срок действия в сертификате записан с ошибкой."; break;
    case X509_V_ERR_CERT_CHAIN_TOO_LONG: says = "Цепочка сертификатов слишком длинная."; break;
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        says = "Цепочка длиннее, чем разрешает один из центров сертификации в ней (pathLen).";
        break;
    case X509_V_ERR_INVALID_CA:
        says = "Один из сертификатов цепочки выдаёт себя за центр сертификации, но им не является.";
        break;
    case X509_V_ERR_INVALID_NON_CA: says = "Сертификат центра сертификации использован как сертификат сервера."; break;
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        says = "Издатель в цепочке не вправе подписывать сертификаты (keyUsage).";
        break;
    case X509_V_ERR_INVALID_PURPOSE:
        says = "Сертификат не предназначен для сервера TLS (его назначение, extendedKeyUsage, другое).";
        break;
    case X509_V_ERR_CERT_REVOKED: says = "Сертификат отозван выдавшим его центром сертификации."; break;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
        says = "Не найден список отозванных сертификатов (CRL), по которому его надо проверить.";
        break;
    case X509_V_ERR_CRL_HAS_EXPIRED: says = "Список отозванных сертификатов (CRL) устарел."; break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        says = "Подпись сертификата неверна: он изменён или подписан не тем, кто назван издателем.";
        break;
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY: says = "Открытый ключ издателя не удалось прочитать."; break;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        says = "В сертификате есть обязательное (critical) расширение, которое здесь не понимают.";
        break;
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_INVALID_POLICY_EXTENSION: says = "Расширение сертификата записано с ошибкой."; break;
    case X509_V_ERR_NO_EXPLICIT_POLICY: says = "Цепочка не удовлетворяет требуемой политике сертификации."; break;
    case X509_V_ERR_PERMITTED_VIOLATION:
    case X509_V_ERR_EXCLUDED_VIOLATION:
        says = "Имя в сертификате нарушает ограничения имён (nameConstraints) издателя.";
        break;
    case X509_V_ERR_EE_KEY_TOO_SMALL: says = "Ключ сертификата сервера слишком короток, чтобы ему доверять."; break;
    case X509_V_ERR_CA_KEY_TOO_SMALL: says = "Ключ центра сертификации слишком короток, чтобы ему доверять."; break;
    case X509_V_ERR_CA_MD_TOO_WEAK:
        says = "Сертификат подписан устаревшим ненадёжным алгоритмом (например, MD5 или SHA-1).";
        break;
    case X509_V_ERR_OUT_OF_MEM: says = "Не хватило памяти для проверки сертификата."; break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return text("Сертификат выдан не для ") + host + text(": среди имён, для которых он действует, этого нет.");
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return text("Сертификат выдан не для адреса ") + host
            + text(": среди адресов, для которых он действует, этого нет.");
    default: break;
    }
    if (says != nullptr)
        return text(says);
    return text("Сертификат не прошёл проверку: ошибка OpenSSL ") + std::to_string(code) + " ("
        + X509_verify_cert_error_string(code) + ").";
}

// Keeps the order in which the problems were noted.
std::vector<std::string> problemTexts(const CertificateReport& report)
{
    std::vector<std::string> texts;
    for (const VerifyProblem& problem : report.problems) {
        std::string said = verifyErrorText(problem.code, report.host);
        // Sentences are compared, not codes or depths: an expired certificate at depth 0 and
        // another at depth 1 give one line, and so do different codes that share a sentence.
        if (std::find(texts.begin(), texts.end(), said) == texts.end())
            texts.push_back(std::move(said));
    }
    return texts;
}

// Drops the colons, then cuts the digits into fours: "AB:01:CD:23" becomes "AB01CD23", then "AB01
// CD23". A full SHA-256 makes 16 groups; an empty fingerprint stays empty.
std::string fingerprintForReading(const std::string& sha256)
{
    std::string digits;
    for (char c : sha256) {
        if (c != ':')
            digits += c;
    }
    std::string out;
    for (std::size_t i = 0; i < digits.size(); i += 4) {
        if (i > 0)
            out += ' ';
        // substr stops at the end of the string, so a last group of fewer than four digits is kept
        // as it is.
        out += digits.substr(i, 4);
    }
    return out;
}

}  // namespace mail
