/*
 * Calls the hook first, so its changes can show in this pass.
 */
#include "window/TIdAntiFreeze.h"

#include <QCoreApplication>

void TIdAntiFreeze::process()
{
    if (beforeProcess)
        beforeProcess();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
