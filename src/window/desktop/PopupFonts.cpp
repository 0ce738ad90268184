/*
 * Sets application fonts by class name, so subclasses match too.
 */
#include "window/desktop/PopupFonts.h"

#include <QApplication>

void usePopupFont(const QFont& font)
{
    QApplication::setFont(font, "QMessageBox");
    QApplication::setFont(font, "QTipLabel");
}
