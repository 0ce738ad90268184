/*
 * Builds the whole menu from a snapshot of the pane's state and wires each entry to its handler
 * through the guard. The handlers are copied into the connections, so the state and the actions
 * need not outlive the call. The menu is the context of those connections, which end when it is
 * deleted.
 */
#include "pane/view/desktop/PaneContextMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QKeySequence>
#include <QMenu>

#include <utility>

QMenu* buildContextMenu(QWidget* parent, const ContextMenuState& state, const ContextMenuActions& actions)
{
    auto* menu = new QMenu(parent);
    const auto guard = actions.guard;
    auto add = [&](const QString& text, const QKeySequence& keys, bool enabled, std::function<void()> action) {
        QAction* a = menu->addAction(text);
        a->setShortcut(keys);
        a->setEnabled(enabled);
        QObject::connect(a, &QAction::triggered, menu, [guard, action] { guard(action); });
        return a;
    };
    add(QStringLiteral("Вырезать"), QKeySequence::Cut, state.hasSelection, actions.cut);
    add(QStringLiteral("Копировать"), QKeySequence::Copy, state.hasSelection, actions.copy);
    add(QStringLiteral("Вставить"), QKeySequence::Paste, state.canPaste, actions.paste);
    add(QStringLiteral("Удалить"), QKeySequence::Delete, state.hasSelection, actions.remove);
    menu->addSeparator();
    add(QStringLiteral("Выделить всё"), QKeySequence::SelectAll, !state.empty, actions.selectAll);
    menu->addSeparator();
    add(QStringLiteral("Найти..."), QKeySequence::Find, true, actions.find);
    add(QStringLiteral("Сохранить..."), QKeySequence::Save, true, actions.save);
    menu->addSeparator();
    QMenu* encodings = menu->addMenu(QStringLiteral("Кодировка"));
    // An action group is exclusive by default: checking one encoding unchecks the others.
    auto* group = new QActionGroup(encodings);
    const std::pair<const char*, ReplyEncoding> choices[] = {
        {"Windows-1251", ReplyEncoding::Windows1251}, {"UTF-8", ReplyEncoding::Utf8}, {"KOI8-R", ReplyEncoding::Koi8R}};
    for (const auto& [name, encoding] : choices) {
        QAction* a = encodings->addAction(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(state.encoding == encoding);
        group->addAction(a);
        // A plain copy, since a lambda cannot capture a structured binding before C++20.
        const ReplyEncoding chosen = encoding;
        const auto setEncoding = actions.setEncoding;
        // Connected to triggered, which setChecked does not emit, so marking the current encoding
        // above sets nothing.
        QObject::connect(a, &QAction::triggered, menu,
                         [guard, setEncoding, chosen] { guard([&] { setEncoding(chosen); }); });
    }
    menu->addSeparator();
    QAction* sent = menu->addAction(QStringLiteral("Показывать отправленные команды"));
    sent->setObjectName(QStringLiteral("actShowSent"));
    sent->setCheckable(true);
    sent->setChecked(state.showsSentLines);
    const auto showSentLines = actions.showSentLines;
    // toggled is also emitted by setChecked, so the connection has to come after the initial state
    // is set, or building the menu would call the handler. The inner lambda holds `on` by
    // reference, so the guard must run it before returning.
    QObject::connect(sent, &QAction::toggled, menu,
                     [guard, showSentLines](bool on) { guard([&] { showSentLines(on); }); });
    return menu;
}
