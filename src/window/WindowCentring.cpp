#include "window/WindowCentring.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

WindowCentring::WindowCentring(QWidget* window, QSize expectedFrame)
    : QObject(window), window_(window), expectedFrame_(expectedFrame)
{
    setObjectName(QStringLiteral("windowCentring"));
}

void WindowCentring::placeBeforeShow()
{
    if (stage_ != Stage::Unplaced)
        return;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        centreOn(screen->geometry(), expectedFrame_);
        stage_ = Stage::Expected;
    }
}

void WindowCentring::placeAfterShow()
{
    // The frame is known now; where the window went by the expected one does not count as
    // a move, since it was only a guess.
    if (stage_ == Stage::Following || stage_ == Stage::Left || !window_->isVisible())
        return;
    QScreen* screen = window_->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    stage_ = Stage::Following;
    watch(screen);
    centreOn(screen->geometry(), frame());
}

void WindowCentring::screenResized(const QRect& geometry)
{
    if (following())
        centreOn(geometry, frame());
}

QSize WindowCentring::frame() const
{
    // A window manager may tell the frame it draws only a while after the window is shown,
    // and a platform without frames has none: until there is one, the expected one counts.
    const QRect frame = window_->frameGeometry();
    return frame.size() != window_->geometry().size() ? frame.size() : expectedFrame_;
}

bool WindowCentring::following()
{
    if (stage_ == Stage::Following && window_->frameGeometry().topLeft() != placed_) {
        // Moved by the person, or by whoever else may: from now on it stays where it is.
        stage_ = Stage::Left;
        disconnect(screenResized_);
    }
    return stage_ == Stage::Following;
}

void WindowCentring::centreOn(const QRect& screen, QSize frame)
{
    placed_ = QPoint(screen.left() + std::max(0, (screen.width() - frame.width()) / 2),
                     screen.top() + std::max(0, (screen.height() - frame.height()) / 2));
    // A top-level widget's position is that of its frame.
    window_->move(placed_);
    // Where the system actually put it (it may keep a window inside the screen's work area):
    // that is what "not moved since" compares with.
    if (window_->isVisible())
        placed_ = window_->frameGeometry().topLeft();
}

void WindowCentring::watch(QScreen* screen)
{
    disconnect(screenResized_);
    if (stage_ != Stage::Following)
        return;
    screenResized_ = connect(screen, &QScreen::geometryChanged, this, &WindowCentring::screenResized);
    // The window may find itself on another screen: the one it was on replaced by a new one
    // (under Wine the stand-in 1024x768 screen gives way to the real one), or it went there.
    if (QWindow* handle = window_->windowHandle())
        connect(handle, &QWindow::screenChanged, this, &WindowCentring::screenReplaced, Qt::UniqueConnection);
}

void WindowCentring::screenReplaced(QScreen* screen)
{
    if (screen == nullptr || !following())
        return;
    watch(screen);
    centreOn(screen->geometry(), frame());
}
