// Keeps typed secrets off the accessibility bus. Qt's line edit reports every insertion and
// removal with the characters themselves, also in password mode, and the desktop's bridge
// passes them on to every listener (a screen reader speaks them). This guard sits where Qt
// hands its accessibility events to the platform and, for a box that holds a secret, puts
// as many bullets in place of the characters: a listener learns that something was typed or
// removed, and how much, as from a desktop password field, and nothing else.
#pragma once

#include <memory>

class QAccessibleEvent;
class QObject;

namespace secretEvents {

// Puts the guard in front of whatever handles Qt's accessibility events now (the platform
// bridge, or a handler installed earlier). Installing it again while it is in front does
// nothing.
void install();

// A box whose text is a secret: a line edit that does not show its text (password or no
// echo), or a widget that says so with the property kSecretProperty.
bool holdsSecret(const QObject* object);
inline constexpr const char* kSecretProperty = "pop3client_secret";

// The event as it may leave the program: null when it may leave as it is, otherwise a
// masked copy of it.
std::unique_ptr<QAccessibleEvent> maskedCopy(QAccessibleEvent* event);

}  // namespace secretEvents
