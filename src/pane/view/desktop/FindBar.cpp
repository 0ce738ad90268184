/*
 * Builds the bar as a hidden child of the view and turns its keys and clicks into calls of the
 * find function it was given. The buttons and the Enter and F3 keys go through the guard, while
 * Esc in the box dismisses directly. A search updates the "not found" label and then places the
 * bar again. Closing only hides the bar and returns the focus to the view, so the text is still
 * there at the next activation.
 */
#include "pane/view/desktop/FindBar.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include <functional>

FindBar::FindBar(QAbstractScrollArea* view, Find find, Guard guard)
    : QFrame(view), view_(view), find_(std::move(find)), guard_(std::move(guard))
{
    setObjectName(QStringLiteral("FindBar"));
    setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(3, 2, 3, 2);
    layout->setSpacing(2);

    edit_ = new QLineEdit(this);
    edit_->setObjectName(QStringLiteral("FindBarEdit"));
    edit_->setPlaceholderText(QStringLiteral("Найти"));
    // The bar sees the box's keys before the box does, which is how Enter, F3 and Esc get here.
    edit_->installEventFilter(this);
    layout->addWidget(edit_);

    notFound_ = new QLabel(QStringLiteral("Не найдено"), this);
    notFound_->setObjectName(QStringLiteral("FindBarNotFound"));
    notFound_->hide();
    layout->addWidget(notFound_);

    auto addButton = [&](const QString& text, const QString& tip, const std::function<void()>& action) {
        auto* button = new QToolButton(this);
        button->setText(text);
        button->setToolTip(tip);
        // A click leaves the focus in the box, so typing can go on between searches.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, [this, action] { guard_(action); });
        layout->addWidget(button);
    };
    addButton(QStringLiteral("▲"), QStringLiteral("Найти предыдущее (Shift+F3)"), [this] { findNext(true); });
    addButton(QStringLiteral("▼"), QStringLiteral("Найти далее (F3)"), [this] { findNext(false); });
    addButton(QStringLiteral("✕"), QStringLiteral("Закрыть (Esc)"), [this] { dismiss(); });

    // textEdited comes from the user's edits only; setText leaves the label as it was.
    connect(edit_, &QLineEdit::textEdited, this, [this] { notFound_->hide(); });
    hide();
}

void FindBar::place()
{
    const QRect view = view_->viewport()->geometry();
    resize(std::min(view.width(), std::max(sizeHint().width(), 220)), sizeHint().height());
    // QRect::right() is the last column inside, hence the + 1: with a viewport at 0 of width 800
    // and a bar 220 wide, 799 - 220 + 1 puts it at 580, flush with the edge.
    move(view.right() - width() + 1, view.top());
}

void FindBar::activate()
{
    place();
    show();
    raise();
    edit_->setFocus();
    edit_->selectAll();
}

bool FindBar::findNext(bool backward)
{
    if (edit_->text().isEmpty())
        return false;
    const bool found = find_(edit_->text(), backward);
    notFound_->setVisible(!found);
    // Showing or hiding the label changes the size hint, so the bar is sized and aligned anew.
    place();
    return found;
}

void FindBar::dismiss()
{
    hide();
    view_->setFocus();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == edit_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool shift = key->modifiers() & Qt::ShiftModifier;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_F3) {
            guard_([this, shift] { findNext(shift); });
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}
