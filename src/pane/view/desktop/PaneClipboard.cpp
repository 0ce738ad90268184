#include "pane/view/desktop/PaneClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace {

// A large copy hands the clipboard a snapshot of the bytes; the characters are made when
// someone pastes, not when the user presses Ctrl+C.
class SnapshotMimeData : public QMimeData {
public:
    explicit SnapshotMimeData(std::shared_ptr<const ReplyStore> text) : text_(std::move(text)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        return paneclipboard::textBetween(*text_, TextPos{}, text_->end());
    }

private:
    std::shared_ptr<const ReplyStore> text_;
};

// Below this a copy is made at once, as any text box does.
constexpr std::uint64_t kSnapshotFrom = 1 << 20;

}  // namespace

namespace paneclipboard {

QString textBetween(const ReplyStore& store, TextPos from, TextPos to)
{
    // Straight into the string's own buffer: a copy of a 200 MB reply makes one copy of it.
    QString text(static_cast<qsizetype>(store.textUnits(from, to)), Qt::Uninitialized);
    store.writeText(from, to, u"\n", reinterpret_cast<char16_t*>(text.data()));
    return text;
}

void copy(const ReplyStore& store, TextPos anchor, TextPos caret, bool selectionClipboard)
{
    if (anchor == caret)
        return;
    const QClipboard::Mode mode = selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard;
    const std::shared_ptr<const ReplyStore> snapshot = store.snapshot(anchor, caret);
    if (snapshot->textSize() < kSnapshotFrom)
        QGuiApplication::clipboard()->setText(textBetween(store, anchor, caret), mode);
    else
        QGuiApplication::clipboard()->setMimeData(new SnapshotMimeData(snapshot), mode);
}

bool canPaste()
{
    // From the formats on offer: asking for the text would make a large copy build all of it.
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    return offered != nullptr && offered->hasText();
}

QString text(bool selectionClipboard)
{
    return QGuiApplication::clipboard()->text(selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
}

bool hasPrimary()
{
    return QGuiApplication::clipboard()->supportsSelection();
}

}  // namespace paneclipboard

void PrimaryOffer::offer(const ReplyStore& store, TextPos anchor, TextPos caret)
{
    if (anchor == caret || !paneclipboard::hasPrimary())
        return;
    if (anchor_ == anchor && caret_ == caret)
        return;
    anchor_ = anchor;
    caret_ = caret;
    paneclipboard::copy(store, anchor, caret, true);
}
