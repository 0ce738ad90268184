// The server's certificate shown to the person: why it did not verify, its fields and
// fingerprint, the chain the server sent, and, when asked, the choices of going on.
#pragma once

#include "net/tls/CertificateReport.h"

#include <QDateTime>
#include <QDialog>
#include <QString>

#include <optional>

class CertificateDialog : public QDialog {
    Q_OBJECT
public:
    // What the person chose; Cancel is also Esc and closing the dialog.
    enum Choice { Cancel = QDialog::Rejected, ConnectOnce = 10, TrustCertificate = 11, TrustCaFile = 12 };
    // Ask: the connection waits for a choice. View: the certificate of a connection that
    // stands, with its one Close button.
    enum class Mode { Ask, View };

    // A remembered exception for this server names another certificate.
    struct Changed {
        QString previousSha256;
        QDateTime since;
    };

    CertificateDialog(const mail::CertificateReport& report, Mode mode, const std::optional<Changed>& changed = {},
                      const QString& acceptedAs = {}, QWidget* parent = nullptr);

    // The texts as shown.
    static QString titleText(const mail::CertificateReport& report, Mode mode);
    static QString reasonsText(const mail::CertificateReport& report);
    static QString detailsText(const mail::CertificateReport& report);
    static QString changedText(const mail::CertificateReport& report, const Changed& changed);
    // The fingerprint as a screen reader should spell it: each digit on its own, the
    // groups apart ("A B 0 1, C D 2 3, ...").
    static QString spokenFingerprint(const QString& grouped);
};
