// Watches for modal boxes and closes them the way a user would, recording what they said.
// Tests never wait for a box to close by itself.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace testsupport {

struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
};

class ModalCloser : public QObject {
    Q_OBJECT
public:
    enum class How { ClickOk, PressEscape, PressEnter };

    explicit ModalCloser(How how = How::ClickOk);

    const QList<SeenBox>& boxes() const { return boxes_; }
    QStringList texts() const;
    // Waits (processing events) until `count` boxes have been seen and closed.
    bool waitForBoxes(int count, int timeoutMs = 10000);

private:
    void poll();

    How how_;
    QTimer timer_;
    QList<SeenBox> boxes_;
};

}  // namespace testsupport
