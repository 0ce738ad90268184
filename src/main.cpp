#include "window/ApplicationIdentity.h"
#include "window/ClientMain.h"

#include <QApplication>
#include <QStyleFactory>

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    identity::applyApplicationIdentity();
    // The classic, unthemed look.
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows")))
        QApplication::setStyle(style);

    TFormMain FormMain;
    FormMain.showCentred();
    return QApplication::exec();
}
