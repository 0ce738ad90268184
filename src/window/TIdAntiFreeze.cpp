#include "window/TIdAntiFreeze.h"

#include <QCoreApplication>

void TIdAntiFreeze::process()
{
    if (!Active)
        return;
    if (beforeProcess)
        beforeProcess();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
