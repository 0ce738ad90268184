// Says what a line of the reply pane means: a tooltip when the mouse rests on a line,
// Shift+F1 for the caret's line, and the pane's context menu ("Что означает эта строка?",
// with a link into the POP3 reference). The menu also saves a RETR or TOP reply as the
// message it carries ("Сохранить письмо...").
#pragma once

#include "mail/ExchangeRecord.h"
#include "explain/ReplyExplainer.h"
#include "pane/text/ReplyStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QFrame;
class QMenu;
class ReplyPane;

class ReplyExplanations : public QObject {
    Q_OBJECT
public:
    // `openReference` opens the POP3 reference at a section (an anchor of POP3-1.htm).
    ReplyExplanations(ReplyPane* pane, const mail::ExchangeRecord& record,
                      std::function<void(const QString& anchor)> openReference);

    // What line `line` of the pane means; empty for lines of no exchange (typed text, the
    // program's own lines).
    mail::Explanation explain(std::size_t line) const;
    // The same as rich text: the explanation, then the RFC; with a link to the reference
    // when `link` and the explanation names a section.
    QString html(std::size_t line, bool link) const;

    // Shows the explanation of `line` in a small window at `global` (screen coordinates),
    // whose link opens the reference; nothing when there is none.
    void popUp(std::size_t line, QPoint global);
    // Shift+F1: the caret's line, next to the caret.
    void explainCaretLine();
    // The window popUp() shows, while it is up.
    QFrame* popup() const { return popup_; }

    // "Сохранить письмо...": asks for a file and writes the message of `line`'s RETR or
    // TOP reply; a failure is shown in a box.
    void saveMessage(std::size_t line);

    static constexpr const char* kExplainText = "Что означает эта строка?";
    static constexpr const char* kSaveMessageText = "Сохранить письмо...";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void extendMenu(QMenu* menu, TextPos clicked);
    // Whether an empty line of the same message comes before `line` (RETR, TOP).
    bool headerEnded(std::size_t line) const;

    ReplyPane* pane_;
    QObject* viewport_;
    const mail::ExchangeRecord& record_;
    std::function<void(const QString&)> openReference_;
    QPointer<QFrame> popup_;
};
