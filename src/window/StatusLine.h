// The status line: one text that every new status replaces. Where the text is wider than
// the line, it ends in "…"; the whole text stays what currentMessage() gives (and what
// assistive technology reads), and the tooltip shows it above the connection's details.
#pragma once

#include <QStatusBar>

class StatusLine : public QStatusBar {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // The text as painted: the whole text, or its start and "…".
    QString shownText() const;
    bool isElided() const { return shownText() != currentMessage(); }
    // What the tooltip shows: the whole text when it is cut, then the connection's
    // details (toolTip()).
    QString tipText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Where the text goes: the line less its margins and the size grip.
    QRect textRect() const;
};
