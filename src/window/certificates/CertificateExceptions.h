// The certificates the person chose to trust although they did not verify: for each
// server (host and port) the SHA-256 fingerprint of that one certificate and since when.
// Also the private CA file the person chose. Nothing secret: fingerprints and names only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

struct CertificateException {
    QString host;  // as typed, in lower case
    int port = 0;
    QString sha256;   // "AB:01:...", as mail::CertificateInfo has it
    QDateTime since;  // UTC
};

namespace certificateExceptions {

// The exception for this server, if there is one (whatever its fingerprint).
std::optional<CertificateException> find(const QString& host, int port);
// Trusts the certificate with `sha256` for this server from now on, in place of any other.
CertificateException remember(const QString& host, int port, const QString& sha256);
void remove(const QString& host, int port);
QList<CertificateException> all();

// The PEM file of CA certificates trusted besides the system's; empty: none.
QString privateCaFile();
void setPrivateCaFile(const QString& file);

// When an exception was made, as the window says it: "16.12.2026 01:05" (local time).
QString sinceText(const QDateTime& since);

}  // namespace certificateExceptions
