#include "CommandLine.h"
#include "window/desktop/ApplicationIdentity.h"
#include "window/desktop/BundledFonts.h"
#include "window/ClientMain.h"
#include "window/desktop/Translation.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    // --help and --version need no display, so they are answered before Qt looks for one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const commandline::Outcome outcome = commandline::interpret(arguments, commandline::languageOfLocale());
    if (!outcome.startWindow) {
        commandline::print(outcome);
        return outcome.exitCode;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationVersion(QStringLiteral(POP3CLIENT_VERSION));
    identity::applyApplicationIdentity();
    loadBundledFonts();
    // Standard menus and box buttons in the window's language, whatever the locale.
    installQtTranslation(application);
    // The classic, unthemed look, unless the user chose a style (-style, QT_STYLE_OVERRIDE).
    const bool styleChosen = outcome.styleGiven || !qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE");
    QStyle* style = styleChosen ? nullptr : QStyleFactory::create(QStringLiteral("Windows"));
    if (style)
        QApplication::setStyle(style);

    TFormMain FormMain;
    FormMain.showCentred();
    return QApplication::exec();
}
