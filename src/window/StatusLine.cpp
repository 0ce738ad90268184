/*
 * Paints the status message itself, cut with an ellipsis to the width textRect() leaves free, and
 * offers the full message as a tooltip when it is cut. Rectangle, shown text and tip are worked
 * out afresh on each call, so a resize or a new message needs no cache update.
 */
#include "window/StatusLine.h"

#include <QHelpEvent>
#include <QPainter>
#include <QSizeGrip>
#include <QStyleOption>
#include <QToolTip>

StatusLine::StatusLine(QWidget* parent) : QStatusBar(parent)
{
    // Assistive technology reads the whole text, never the cut one painted.
    connect(this, &QStatusBar::messageChanged, this, [this](const QString& text) { setAccessibleDescription(text); });
}

QRect StatusLine::textRect() const
{
    // The margins QStatusBar leaves around its message.
    int left = 6;
    int right = width() - 12;
    // At width 400 without a visible grip the text runs from 6 to 388; a grip at x 380 ends it
    // there.
    if (const QSizeGrip* grip = findChild<QSizeGrip*>(); grip != nullptr && grip->isVisible()) {
        if (layoutDirection() == Qt::RightToLeft)
            left = grip->x() + grip->width();
        else
            right = grip->x();
    }
    // A 10 pixel wide bar gives right = -2, so the width is held at 0.
    return QRect(left, 0, std::max(0, right - left), height());
}

QString StatusLine::shownText() const
{
    return fontMetrics().elidedText(currentMessage(), Qt::ElideRight, textRect().width());
}

QString StatusLine::tipText() const
{
    QString tip;
    if (isElided())
        tip = currentMessage();
    if (!toolTip().isEmpty())
        tip += (tip.isEmpty() ? QString() : QStringLiteral("\n\n")) + toolTip();
    return tip;
}

void StatusLine::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // The base paintEvent() is not called, as it would draw the uncut message too, so the panel is
    // drawn here.
    style()->drawPrimitive(QStyle::PE_PanelStatusBar, &option, &painter, this);
    if (currentMessage().isEmpty())
        return;
    painter.setPen(palette().windowText().color());
    painter.drawText(textRect(), Qt::AlignLeading | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

bool StatusLine::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QString tip = tipText();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), tip, this);
        // Handled here, so QWidget does not show the plain toolTip() over this one.
        return true;
    }
    return QStatusBar::event(event);
}
