// The find bar over a text view: a box for the text and buttons for the next and previous
// match. Enter and F3 find the next one, Shift+Enter and Shift+F3 the previous, Esc closes.
// It knows nothing of the view but the area it sits on and how to find.
#pragma once

#include <QFrame>

#include <functional>

class QAbstractScrollArea;
class QLabel;
class QLineEdit;

class FindBar : public QFrame {
    Q_OBJECT
public:
    // Selects the next (backward: previous) match of the text; false when there is none.
    using Find = std::function<bool(const QString& needle, bool backward)>;
    // Runs a handler of the bar the way the view runs its own.
    using Guard = std::function<void(const std::function<void()>&)>;

    FindBar(QAbstractScrollArea* view, Find find, Guard guard);

    QLineEdit* edit() const { return edit_; }
    // Shows the bar with the focus in its box, the old text selected.
    void activate();
    // Finds with the bar's text; shows "not found" in the bar when nothing matches.
    bool findNext(bool backward);
    // Sits at the top right of the view's viewport.
    void place();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void dismiss();

    QAbstractScrollArea* view_;
    Find find_;
    Guard guard_;
    QLineEdit* edit_;
    QLabel* notFound_;
};
