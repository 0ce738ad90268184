/*
 * Builds the window's fixed-pixel look and stretches it as the window grows. Controls are
 * registered once through place, which remembers their design rectangles; each resize event then
 * goes through layOut, which derives every geometry from those rectangles.
 */
#include "window/DesignLayout.h"

#include <QLabel>

#include <algorithm>

namespace design {

QFont windowFont()
{
    // Debian ships no "MS Sans Serif"; Liberation Sans is the nearest sans serif there and
    // has Cyrillic.
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Pixels, not points: the design's places are in pixels, so the text must not grow with the
    // screen's DPI.
    font.setPixelSize(13);
    return font;
}

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int left, int top, bool navyBold,
                  int pixelSize)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font = windowFont();
    font.setPixelSize(pixelSize);
    font.setBold(navyBold);
    label->setFont(font);
    if (navyBold) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, QColor(0, 0, 128));
        label->setPalette(palette);
    }
    // Must follow setFont, since the size is measured from the font in force.
    label->adjustSize();
    label->move(left, top);
    return label;
}

void ClientArea::place(QWidget* widget, const char* name, QRect place, bool right, bool bottom)
{
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(place);
    anchored_.push_back({widget, place, right, bottom});
}

void ClientArea::layOut(int width, int height)
{
    // At a width of 700, dw is 79 and a right-held control designed 200 wide becomes 279. Starting
    // from the design rectangle each time keeps resizes from adding up.
    const int dw = width - kClientWidth;
    const int dh = height - kClientHeight;
    for (const Anchored& a : anchored_) {
        QRect r = a.design;
        if (a.right)
            r.setWidth(std::max(0, r.width() + dw));
        if (a.bottom)
            r.setHeight(std::max(0, r.height() + dh));
        a.widget->setGeometry(r);
    }
    if (statusLine_ != nullptr)
        statusLine_->setGeometry(0, height - kStatusBarHeight, width, kStatusBarHeight);
}

void ClientArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layOut(width(), height());
}

}  // namespace design
