#include "window/access/SecretEvents.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>

namespace secretEvents {

namespace {

QAccessible::UpdateHandler previousHandler = nullptr;

QString bullets(qsizetype count)
{
    return QString(count, QChar(0x25CF));
}

void toPlatform(QAccessibleEvent* event)
{
    if (previousHandler != nullptr) {
        previousHandler(event);
        return;
    }
    // Qt has already applied a table's model change to the table's own interface, and no
    // platform bridge takes anything from it; passing it on would apply it twice.
    if (event->type() == QAccessible::TableModelChanged)
        return;
    // Qt gives an event to the platform bridge only while no handler is installed.
    const QAccessible::UpdateHandler self = QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(self);
}

void guard(QAccessibleEvent* event)
{
    const std::unique_ptr<QAccessibleEvent> masked = maskedCopy(event);
    toPlatform(masked ? masked.get() : event);
}

bool carriesText(QAccessible::Event type)
{
    return type == QAccessible::TextInserted || type == QAccessible::TextRemoved || type == QAccessible::TextUpdated
        || type == QAccessible::ValueChanged;
}

}  // namespace

void install()
{
    const QAccessible::UpdateHandler current = QAccessible::installUpdateHandler(guard);
    if (current != guard)
        previousHandler = current;
}

bool holdsSecret(const QObject* object)
{
    if (object == nullptr)
        return false;
    if (object->property(kSecretProperty).toBool())
        return true;
    if (const auto* edit = qobject_cast<const QLineEdit*>(object))
        return edit->echoMode() != QLineEdit::Normal;
    // An editable list reports its edit's text as its value.
    if (const auto* combo = qobject_cast<const QComboBox*>(object))
        return combo->lineEdit() != nullptr && holdsSecret(combo->lineEdit());
    return false;
}

std::unique_ptr<QAccessibleEvent> maskedCopy(QAccessibleEvent* event)
{
    if (!carriesText(event->type()) || !holdsSecret(event->object()))
        return nullptr;
    QAccessibleInterface* iface = event->accessibleInterface();
    if (iface == nullptr)
        return nullptr;
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        auto copy =
            std::make_unique<QAccessibleTextInsertEvent>(iface, e->changePosition(), bullets(e->textInserted().size()));
        copy->setCursorPosition(e->cursorPosition());
        return copy;
    }
    case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        auto copy =
            std::make_unique<QAccessibleTextRemoveEvent>(iface, e->changePosition(), bullets(e->textRemoved().size()));
        copy->setCursorPosition(e->cursorPosition());
        return copy;
    }
    case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        auto copy = std::make_unique<QAccessibleTextUpdateEvent>(
            iface, e->changePosition(), bullets(e->textRemoved().size()), bullets(e->textInserted().size()));
        copy->setCursorPosition(e->cursorPosition());
        return copy;
    }
    case QAccessible::ValueChanged: return std::make_unique<QAccessibleValueChangeEvent>(iface, QVariant());
    default: return nullptr;
    }
}

}  // namespace secretEvents
