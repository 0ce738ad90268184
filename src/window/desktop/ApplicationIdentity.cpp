#include "window/desktop/ApplicationIdentity.h"

#include <QApplication>
#include <QIcon>

// Outside any namespace: the initialiser that rcc writes lives in the global one.
static void initIconResource()
{
    // The icons sit in a static library; without this reference the linker would drop them.
    Q_INIT_RESOURCE(icons);
}

namespace identity {

QString applicationId()
{
    return QStringLiteral(POP3CLIENT_APP_ID);
}

void applyApplicationIdentity()
{
    initIconResource();
    // Rendered sizes rather than the SVG, so that no SVG icon engine is needed at run time
    // and the small sizes stay crisp.
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/pop3client-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(applicationId());
}

}  // namespace identity
