#include "window/ConnectionTip.h"

#include "mail/TIdTCPClient.h"
#include "window/ScreenText.h"

#include <optional>

using screentext::fromBytes;

QString connectionTip(const mail::TIdTCPClient& client)
{
    if (client.connected()) {
        QString tip;
        const std::optional<mail::TlsSession> tls = client.tlsSession();
        if (!tls)
            tip = QStringLiteral("Без шифрования (TLS не используется)");
        else if (tls->protocol.empty())
            tip = QStringLiteral("Устанавливается TLS...");
        else
            tip = QStringLiteral("%1, сертификат проверен: %2\nвыдан: %3\nшифр: %4")
                      .arg(fromBytes(tls->protocol), fromBytes(tls->subject), fromBytes(tls->issuer),
                           fromBytes(tls->cipher));
        if (!client.peerAddress().empty())
            tip += QStringLiteral("\nсервер: ") + QString::fromStdString(client.peerAddress());
        return tip;
    }
    QString reason = fromBytes(client.failureReason());
    reason.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return reason;
}
