// The reply pane's text as its users change it: lines appended, typed, pasted and removed,
// the selection and the clipboard, find, save, the encoding, and the context menu that
// offers them. Every change of the text goes through the document.
#include "pane/view/ReplyPane.h"

#include "pane/text/TextFind.h"
#include "pane/text/TextSave.h"
#include "pane/view/PaneColours.h"
#include "pane/view/SaveDialog.h"
#include "pane/view/desktop/FindBar.h"
#include "pane/view/desktop/PaneContextMenu.h"

#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>

// Puts the caret and the anchor at the new end, so an earlier selection is dropped. An empty batch
// returns before that and leaves the selection alone.
void ReplyPane::appendLines(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    document_.append(batch, kind, tag);
    caret_ = anchor_ = store().end();
    desiredX_ = -1;
    scroller_.scrollToEndLater();
    scroller_.rangeChanged();
    scheduleUpdate();
}

void ReplyPane::appendLine(std::string_view line, LineKind kind, ReplyTag tag)
{
    LineBatch batch;
    batch.add(line);
    appendLines(batch, kind, tag);
}

void ReplyPane::setShowSentLines(bool on)
{
    showSentLines_ = on;
}

void ReplyPane::appendSent(std::string_view shown, ReplyTag tag)
{
    std::string line(kSentMark);
    line += shown;
    appendLine(line, LineKind::Sent, tag);
}

QColor ReplyPane::lineColour(std::size_t i) const
{
    return panecolours::lineText(palette(), store().lineKind(i));
}

// All four places point into the text that goes, so they return to the start, with the scroller,
// before textChanged runs.
void ReplyPane::clear()
{
    document_.clear();
    caret_ = anchor_ = findFrom_ = findTo_ = TextPos{};
    scroller_.reset();
    desiredX_ = -1;
    textChanged();
}

QString ReplyPane::shownLine(std::size_t i) const
{
    return QString::fromStdU16String(store().shownLine(i));
}

QString ReplyPane::toPlainText() const
{
    return paneclipboard::textBetween(store(), TextPos{}, store().end());
}

QString ReplyPane::selectedText() const
{
    return paneclipboard::textBetween(store(), anchor_, caret_);
}

// Both places are clamped first, so a caller may pass ones that the text no longer has.
void ReplyPane::setSelection(TextPos anchor, TextPos caret)
{
    anchor_ = document_.clamp(anchor);
    caret_ = document_.clamp(caret);
    desiredX_ = -1;
    userPlacedCaret();
    ensureCaretVisible();
    viewport()->update();
    selectionSettled();
}

// The caret goes to the end but nothing here scrolls to it, unlike in setSelection.
void ReplyPane::selectAll()
{
    anchor_ = TextPos{};
    caret_ = store().end();
    userPlacedCaret();
    viewport()->update();
    selectionSettled();
}

void ReplyPane::copy()
{
    paneclipboard::copy(store(), anchor_, caret_, false);
}

// Copying comes first, because removeSelection leaves nothing selected to copy.
void ReplyPane::cut()
{
    copy();
    removeSelection();
}

void ReplyPane::paste()
{
    insertTyped(paneclipboard::text(false));
}

// Pasted text comes here too and takes the place of the selection. Empty text returns early, so
// pasting nothing does not delete what is selected.
void ReplyPane::insertTyped(const QString& text)
{
    if (text.isEmpty())
        return;
    QString normal = text;
    // The pair goes first: if the lone carriage return were replaced before it, one CR LF would
    // become two line breaks.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    normal.replace(QChar::LineSeparator, QLatin1Char('\n'));
    replaceSelection(store().encode(normal.toStdU16String()));
    desiredX_ = -1;
    userPlacedCaret();
    textChanged();
    ensureCaretVisible();
}

void ReplyPane::removeSelection()
{
    if (!hasSelection())
        return;
    replaceSelection({});
    userPlacedCaret();
    textChanged();
    ensureCaretVisible();
}

// Takes bytes already in the store's encoding: empty ones delete, and without a selection the
// bytes are inserted at the caret. The selection collapses to the end of the edit. The callers
// follow with userPlacedCaret, textChanged and ensureCaretVisible, which are not called here.
void ReplyPane::replaceSelection(std::string_view bytes)
{
    const PaneDocument::Edit edit = document_.replace(anchor_, caret_, bytes);
    caret_ = anchor_ = edit.end;
    scroller_.linesReplaced(edit);
}

bool ReplyPane::saveTo(const QString& path, QString* error) const
{
    std::string reason;
    if (saveText(store(), QFile::encodeName(path).toStdString(), reason))
        return true;
    if (error != nullptr)
        *error = QString::fromLocal8Bit(reason);
    return false;
}

void ReplyPane::save()
{
    const QString path = savedialog::askSavePath(this, savedialog::Kind::Replies, QStringLiteral("pop3-replies.txt"));
    if (path.isEmpty())
        return;
    QString error;
    // One arg call fills both places at once, so a %2 inside the path is not taken for the place
    // of the reason.
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Сохранение"),
                             QStringLiteral("Не удалось сохранить файл %1:\n%2").arg(path, error));
}

// Places found under the old encoding may not fit the text as it is now read, so the caret, the
// anchor, the find range and the top of the view are clamped before textChanged runs.
void ReplyPane::setEncoding(ReplyEncoding encoding)
{
    if (!document_.setEncoding(encoding))
        return;
    caret_ = document_.clamp(caret_);
    anchor_ = document_.clamp(anchor_);
    findFrom_ = document_.clamp(findFrom_);
    findTo_ = document_.clamp(findTo_);
    scroller_.clampTop();
    textChanged();
}

// A forward search starts at findTo_, a backward one at findFrom_. A match becomes the selection
// with the caret at its end; without a match the selection stays.
bool ReplyPane::find(const QString& needle, bool backward)
{
    const TextPos from = document_.clamp(backward ? findFrom_ : findTo_);
    const std::optional<TextMatch> match = findText(store(), needle.toStdU16String(), from, backward);
    if (!match)
        return false;
    setSelection(match->begin, match->end);
    return true;
}

// The limit is in columns: a selection from column 10 to 266 spans 256 and is taken, one to 267 is
// not, and the field then keeps its former text.
void ReplyPane::showFindBar()
{
    // A short selection within a line is what the user wants to find.
    if (hasSelection() && anchor_.line == caret_.line
        && std::max(anchor_, caret_).column - std::min(anchor_, caret_).column <= 256)
        findBar_->edit()->setText(selectedText());
    findBar_->activate();
}

QMenu* ReplyPane::createContextMenu(std::optional<TextPos> clicked)
{
    ContextMenuState state;
    state.hasSelection = hasSelection();
    state.canPaste = paneclipboard::canPaste();
    state.empty = store().empty();
    state.encoding = store().encoding();
    state.showsSentLines = showSentLines_;
    ContextMenuActions actions;
    actions.guard = [this](const std::function<void()>& handler) { runGuarded(handler); };
    actions.cut = [this] { cut(); };
    actions.copy = [this] { copy(); };
    actions.paste = [this] { paste(); };
    actions.remove = [this] { removeSelection(); };
    actions.selectAll = [this] { selectAll(); };
    actions.find = [this] { showFindBar(); };
    actions.save = [this] { save(); };
    actions.setEncoding = [this](ReplyEncoding encoding) { setEncoding(encoding); };
    // The flag is set before the signal, so a receiver that asks the pane finds the new value.
    actions.showSentLines = [this](bool on) {
        setShowSentLines(on);
        emit showSentLinesToggled(on);
    };
    QMenu* menu = buildContextMenu(this, state, actions);
    if (menuExtender_)
        menuExtender_(menu, document_.clamp(clicked.value_or(caret_)));
    return menu;
}
