// Qt's own texts (standard context menus, box buttons) in the window's language.
#pragma once

class QCoreApplication;

// Installs Qt's Russian translation, whatever the system's locale; false when Debian's
// qt6-translations-l10n is missing, and the texts then stay English.
bool installQtTranslation(QCoreApplication& application);
