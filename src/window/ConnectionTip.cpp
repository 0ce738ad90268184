#include "window/ConnectionTip.h"

#include "net/TIdTCPClient.h"
#include "window/certificates/CertificateTrust.h"
#include "window/ScreenText.h"

#include <optional>

using screentext::fromBytes;

QString connectionTip(const mail::TIdTCPClient& client)
{
    if (client.connected()) {
        QString tip;
        const std::optional<mail::TlsSession> tls = client.tlsSession();
        // The order matters: protocol may be read only once a session exists, and sessionTip only
        // gets one with its protocol filled in.
        if (!tls)
            tip = QStringLiteral("Без шифрования (TLS не используется)");
        else if (tls->protocol.empty())
            tip = QStringLiteral("Устанавливается TLS...");
        else
            tip = certificateTrust::sessionTip(*tls);
        if (!client.peerAddress().empty())
            tip += QStringLiteral("\nсервер: ") + QString::fromStdString(client.peerAddress());
        return tip;
    }
    QString reason = fromBytes(client.failureReason());
    reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return reason;
}
