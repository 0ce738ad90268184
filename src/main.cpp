#include "window/ApplicationIdentity.h"
#include "window/BundledFonts.h"
#include "window/ClientMain.h"
#include "window/Translation.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    identity::applyApplicationIdentity();
    loadBundledFonts();
    // Standard menus and box buttons in the window's language, whatever the locale.
    installQtTranslation(application);
    // The classic, unthemed look.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);

    TFormMain FormMain;
    FormMain.showCentred();
    return QApplication::exec();
}
