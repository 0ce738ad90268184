/*
 * Locates the fonts from the executable's own directory, not the working directory.
 */
#include "window/desktop/BundledFonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>

void loadBundledFonts()
{
    // The application object must already exist here.
    const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts"));
    for (const QString& name : folder.entryList({QStringLiteral("*.ttf")}, QDir::Files))
        QFontDatabase::addApplicationFont(folder.filePath(name));
}
