// Puts a top-level window in the middle of its screen when it is first shown, and keeps it
// there while nobody has moved it and the screen's size is still settling.
//
// A window placed before it is shown can only go by the frame it is expected to have, and
// by the screen size the system reports at that moment. Both can be off: the system draws
// a frame of its own width, and a screen can change size after the program started (a
// monitor attached or set to another resolution; under Wine the screen reads 1024x768 while
// its X11 driver has not yet reported the real one). So the window is centred again once it
// is shown and its frame is known, and again whenever its screen changes size, until it has
// been moved.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

class WindowCentring : public QObject {
    Q_OBJECT
public:
    // `expectedFrame`: the window's size with its frame, as far as it is known before the
    // system has drawn one.
    WindowCentring(QWidget* window, QSize expectedFrame);

    // Before the first show: centred by the expected frame on the primary screen.
    void placeBeforeShow();
    // Once shown: centred by the frame the window got, on the screen it is on.
    void placeAfterShow();
    // The screen the window stands on now measures `geometry`.
    void screenResized(const QRect& geometry);

    // Where the window was put last (its frame's top-left corner).
    QPoint placed() const { return placed_; }
    // True from the first showing until someone else moves the window: it stays where it
    // was put then.
    bool following();

private:
    enum class Stage { Unplaced, Expected, Following, Left };

    QSize frame() const;
    void centreOn(const QRect& screen, QSize frame);
    void watch(QScreen* screen);
    void screenReplaced(QScreen* screen);

    QWidget* window_;
    QSize expectedFrame_;
    QPoint placed_;
    Stage stage_ = Stage::Unplaced;
    QMetaObject::Connection screenResized_;
};
