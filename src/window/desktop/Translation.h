// Qt's own texts (standard context menus, box buttons, the file dialog) in the window's
// language, and its sizes and dates in the window's locale.
#pragma once

class QCoreApplication;

// Makes Russian the default locale and installs Qt's Russian translation, whatever the
// system's locale; false when Debian's qt6-translations-l10n is missing, and Qt's texts
// then stay English (sizes and dates are Russian all the same).
bool installQtTranslation(QCoreApplication& application);
