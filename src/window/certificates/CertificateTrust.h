// The person's say over server certificates that do not verify: remembered exceptions
// are used without asking, anything else is shown in the certificate dialog; the status
// line's menu shows the certificate of the connection and lists the exceptions.
#pragma once

#include "net/tls/CertificateReport.h"
#include "net/tls/TlsTransport.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QStatusBar;
class QWidget;

namespace certificateTrust {

// Whether to go on with a certificate that did not verify: an exception made for exactly
// this certificate on this server says yes at once; else the dialog asks (with a warning
// when the exception names another certificate).
mail::CertificateDecision confirm(QWidget* parent, const mail::CertificateReport& report);

// The private CA file for the next connection, as the mail side opens files.
std::string privateCaFile();

// The status tooltip's lines about a TLS session that stands.
QString sessionTip(const mail::TlsSession& session);

// The certificate of the connection (verified or not), read-only.
void showCertificate(QWidget* parent, const mail::CertificateReport& report, const mail::TlsSession& session);
// The exceptions and the private CA file, each to be removed.
void showExceptions(QWidget* parent);

// "Сертификат сервера..." and "Исключения сертификатов..." in the status line's context
// menu; `report` and `session` tell about the connection when the menu opens.
void installStatusMenu(QStatusBar* statusBar, std::function<std::optional<mail::CertificateReport>()> report,
                       std::function<std::optional<mail::TlsSession>()> session);

}  // namespace certificateTrust
