// The window's design: the client area at its design size, the controls at their design
// places, some held to the right or bottom edge as the window grows, the design's font.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;

namespace design {

// The design's client size; the frame adds to it.
inline constexpr int kClientWidth = 621;
inline constexpr int kClientHeight = 432;
inline constexpr int kFrameWidth = 629;
inline constexpr int kFrameHeight = 462;
inline constexpr int kStatusBarHeight = 19;

QFont windowFont();

// A caption in the design's font at its design place; navy and bold, or plain.
QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, bool navyBold,
                  int pixelSize);

// The client area inside the window's scroll area; lays its controls out whenever it
// changes size.
class ClientArea : public QWidget {
public:
    using QWidget::QWidget;

    // Names `widget`, puts it at `place` and keeps it there, its right edge following the
    // area's when `right`, its bottom edge when `bottom`.
    void place(QWidget* widget, const char* name, QRect place, bool right, bool bottom);
    // The status line spans the bottom edge.
    void setStatusLine(QWidget* statusLine) { statusLine_ = statusLine; }
    void layOut(int width, int height);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Anchored {
        QWidget* widget;
        QRect design;
        bool right;
        bool bottom;
    };
    std::vector<Anchored> anchored_;
    QWidget* statusLine_ = nullptr;
};

}  // namespace design
