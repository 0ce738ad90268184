/*
 * Looks for an active modal message box on a 20 ms timer, records it, then closes it by click or
 * key. The timer also fires inside the nested event loop of a box's exec(), so a test blocked
 * there gets going again.
 */
#include "support/ModalCloser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

namespace testsupport {

ModalCloser::ModalCloser(How how) : how_(how)
{
    timer_.setInterval(20);
    connect(&timer_, &QTimer::timeout, this, &ModalCloser::poll);
    timer_.start();
}

QStringList ModalCloser::texts() const
{
    QStringList list;
    for (const SeenBox& box : boxes_)
        list << box.text;
    return list;
}

void ModalCloser::poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The property marks a box as handled, so a later tick that still finds it open does not
    // record it twice.
    if (box == nullptr || !box->isVisible() || box->property("seenByCloser").toBool())
        return;
    box->setProperty("seenByCloser", true);
    boxes_.append({box->windowTitle(), box->text(), box->icon()});
    switch (how_) {
    case How::ClickOk:
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();
        else
            box->reject();
        break;
    case How::PressEscape: QTest::keyClick(box, Qt::Key_Escape); break;
    case How::PressEnter: QTest::keyClick(box, Qt::Key_Return); break;
    }
}

bool ModalCloser::waitForBoxes(int count, int timeoutMs)
{
    // The count runs from construction, not from this call.
    return QTest::qWaitFor([&] { return boxes_.size() >= count; }, timeoutMs);
}

}  // namespace testsupport
