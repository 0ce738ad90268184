// The find bar over the reply pane: a box for the text and buttons for the next and previous
// match. Enter and F3 find the next one, Shift+Enter and Shift+F3 the previous, Esc closes.
#pragma once

#include <QFrame>

class QLabel;
class QLineEdit;
class ReplyPane;

class FindBar : public QFrame {
    Q_OBJECT
public:
    explicit FindBar(ReplyPane* pane);

    QLineEdit* edit() const { return edit_; }
    // Shows the bar with the focus in its box, the old text selected.
    void activate();
    // Finds with the bar's text; shows "not found" in the bar when nothing matches.
    bool findNext(bool backward);
    // Sits at the top right of the pane's view.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ReplyPane* pane_;
    QLineEdit* edit_;
    QLabel* notFound_;
};
