// What the window remembers between runs: the user's settings of this program, whatever
// the executable is called. The only place that opens them.
#pragma once

#include <QSettings>

#include <cstdint>

namespace windowsettings {

inline constexpr const char* kOrganisation = "pop3client";
inline constexpr const char* kApplication = "pop3client";
// The sent-lines switch of the reply pane.
inline constexpr const char* kShowSentKey = "replyPane/showSentCommands";
// The most the reply pane holds, in bytes; absent, zero or not a number: the default.
inline constexpr const char* kPaneLimitKey = "pane/limitBytes";

// The settings themselves, for a unit that keeps its own part of them (the certificate
// exceptions).
QSettings open();

std::uint64_t paneLimit();
bool showSentLines();
void setShowSentLines(bool on);

}  // namespace windowsettings
