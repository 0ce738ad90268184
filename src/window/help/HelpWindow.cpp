#include "window/help/HelpWindow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QKeyEvent>
#include <QTextBrowser>
#include <QVBoxLayout>

// Qt's resource registration lives at global scope; the resources sit in a static
// library, where nothing else would pull them into the program.
static void initHelpResources()
{
    Q_INIT_RESOURCE(pop3help);
}

HelpWindow::HelpWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    initHelpResources();
    setObjectName(QStringLiteral("HelpWindow"));
    setWindowTitle(QStringLiteral("Справка по командам POP3"));
    resize(560, 480);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    // Only the reference's own anchors: nothing leaves the program.
    browser_->setOpenExternalLinks(false);
    browser_->setOpenLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(browser_);
    browser_->setSource(referenceUrl());
}

void HelpWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape closes it, as it does a dialog; the reference text passes the key on.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void HelpWindow::showEvent(QShowEvent* event)
{
    if (!placed_ && parentWidget() != nullptr) {
        placed_ = true;
        const QRect over = parentWidget()->window()->frameGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(over.center());
        // Wholly on the screen the window stands on, where it fits there.
        if (const QScreen* screen = parentWidget()->window()->screen()) {
            const QRect room = screen->availableGeometry();
            frame.moveLeft(std::max(room.left(), std::min(frame.left(), room.right() - frame.width() + 1)));
            frame.moveTop(std::max(room.top(), std::min(frame.top(), room.bottom() - frame.height() + 1)));
        }
        move(frame.topLeft());
    }
    QWidget::showEvent(event);
}

QUrl HelpWindow::referenceUrl()
{
    return QUrl(QStringLiteral("qrc:/help/POP3-1.htm"));
}
