#include "window/TPasswordBox.h"

#include "window/access/SecretEvents.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QStringListModel>
#include <QStyledItemDelegate>

namespace {

QString bullets(const QString& text)
{
    return QString(text.size(), QChar(0x25CF));
}

// The list holds the passwords for the edit text (the edit role, which an editable combo
// box takes its text from) and shows each as bullets: on screen, and to accessibility,
// which reads list items by their display or accessible text.
class MaskedListModel : public QStringListModel {
public:
    using QStringListModel::QStringListModel;
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return bullets(QStringListModel::data(index, Qt::EditRole).toString());
        if (role == Qt::AccessibleDescriptionRole || role == Qt::ToolTipRole || role == Qt::StatusTipRole
            || role == Qt::WhatsThisRole)
            return {};
        return QStringListModel::data(index, role);
    }
};

// Draws whatever the list is given as bullets, should a text ever reach it unmasked.
class MaskedItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale&) const override { return bullets(value.toString()); }
};

// The standard combo box reports its edit text as its name and value. This one reports
// what a password line edit does: an editable text that is a password, with the name
// given to it and no value.
class AccessiblePasswordBox : public QAccessibleWidget {
public:
    explicit AccessiblePasswordBox(QWidget* widget) : QAccessibleWidget(widget, QAccessible::EditableText) {}

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.passwordEdit = true;
        state.editable = true;
        return state;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return {};
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* passwordBoxAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String("TPasswordBox") && object != nullptr && object->isWidgetType())
        return new AccessiblePasswordBox(static_cast<QWidget*>(object));
    return nullptr;
}

}  // namespace

TPasswordBox::TPasswordBox(QWidget* parent) : QComboBox(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(passwordBoxAccessible);
        return true;
    }();
    (void)factoryInstalled;
    // What is typed here leaves the program only as bullets (see SecretEvents).
    secretEvents::install();

    setModel(new MaskedListModel(this));
    setEditable(true);
    lineEdit()->setEchoMode(QLineEdit::Password);
    setItemDelegate(new MaskedItemDelegate(this));
    view()->setItemDelegate(itemDelegate());
}
