// The status line's tooltip: whether the connection is protected and where it goes, or
// why the last connect (or STLS) failed.
#pragma once

#include <QString>

namespace mail {
class TIdTCPClient;
}

QString connectionTip(const mail::TIdTCPClient& client);
