#include "window/help/ReplyExplanations.h"

#include "pane/view/ReplyPane.h"
#include "pane/view/SaveDialog.h"
#include "window/MessageSave.h"

#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QShortcut>
#include <QStyleOption>
#include <QStylePainter>
#include <QToolTip>
#include <QVBoxLayout>

namespace {

// How far back a line of a message is looked at for the end of the header: further back
// than any header goes, and short enough for a tooltip on a line of a huge message.
constexpr std::size_t kHeaderLookBack = 100000;

// The width of an explanation's text, in pixels.
constexpr int kPopupTextWidth = 380;

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The explanation that stays (Shift+F1, the context menu) in the look of the one that
// comes on hover: the tooltip's panel, font, colours and margins.
class TipPopup : public QFrame {
public:
    explicit TipPopup(QWidget* parent) : QFrame(parent, Qt::Popup)
    {
        setPalette(QToolTip::palette());
        setFont(QToolTip::font());
        setFrameStyle(QFrame::NoFrame);
        setWindowOpacity(style()->styleHint(QStyle::SH_ToolTipLabel_Opacity, nullptr, this) / 255.0);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionFrame option;
        option.initFrom(this);
        painter.drawPrimitive(QStyle::PE_PanelTipLabel, option);
    }
};

}  // namespace

ReplyExplanations::ReplyExplanations(ReplyPane* pane, const mail::ExchangeRecord& record,
                                     std::function<void(const QString&)> openReference)
    : QObject(pane), pane_(pane), viewport_(pane->viewport()), record_(record), openReference_(std::move(openReference))
{
    setObjectName(QStringLiteral("replyExplanations"));
    viewport_->installEventFilter(this);
    pane_->setContextMenuExtender([this](QMenu* menu, TextPos clicked) { extendMenu(menu, clicked); });
    auto* caretLine = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F1), pane_);
    caretLine->setObjectName(QStringLiteral("shortcutExplainLine"));
    caretLine->setContext(Qt::WidgetWithChildrenShortcut);
    connect(caretLine, &QShortcut::activated, this, [this] { pane_->runGuarded([this] { explainCaretLine(); }); });
}

bool ReplyExplanations::headerEnded(std::size_t line) const
{
    const ReplyStore& store = pane_->store();
    const ReplyTag tag = store.lineTag(line);
    const std::vector<messagesave::Span> spans = messagesave::spansOf(store, tag, line);
    std::size_t looked = 0;
    for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
        if (span->first > line)
            continue;
        for (std::size_t i = std::min(span->end, line); i > span->first; --i) {
            if (store.lineBytes(i - 1).empty())
                return true;
            if (++looked > kHeaderLookBack)
                return true;
        }
    }
    return false;
}

mail::Explanation ReplyExplanations::explain(std::size_t line) const
{
    const ReplyStore& store = pane_->store();
    if (line >= store.lineCount())
        return {};
    const ReplyTag tag = store.lineTag(line);
    if (tag == 0 || store.lineKind(line) == LineKind::Typed || store.lineKind(line) == LineKind::Program)
        return {};
    const bool isBody = record_.role(tag) == mail::LineRole::Body;
    // The bytes as received, whatever the filter shows; only as many as the explainer reads.
    std::string buffer;
    const std::string_view bytes = messagesave::receivedLine(store, record_, line, buffer, mail::kLookedAt);
    mail::TextEncoding encoding = mail::TextEncoding::Windows1251;
    if (store.encoding() == ReplyEncoding::Utf8)
        encoding = mail::TextEncoding::Utf8;
    else if (store.encoding() == ReplyEncoding::Koi8R)
        encoding = mail::TextEncoding::Koi8R;
    return mail::explainLine(record_, tag, bytes, isBody && headerEnded(line), encoding, store.lineBytes(line).size());
}

QString ReplyExplanations::html(std::size_t line, bool link) const
{
    const mail::Explanation explanation = explain(line);
    if (explanation.empty())
        return {};
    QString out = QStringLiteral("<table width=\"%1\"><tr><td><p>").arg(kPopupTextWidth)
        + fromUtf8(explanation.text).toHtmlEscaped() + QStringLiteral("</p><p><i>")
        + fromUtf8(explanation.source).toHtmlEscaped() + QStringLiteral("</i>");
    if (link && !explanation.anchor.empty())
        out += QStringLiteral(" — <a href=\"#%1\">справка по командам POP3 (F1)</a>")
                   .arg(fromUtf8(explanation.anchor).toHtmlEscaped());
    return out + QStringLiteral("</p></td></tr></table>");
}

void ReplyExplanations::popUp(std::size_t line, QPoint global)
{
    const QString text = html(line, true);
    if (text.isEmpty())
        return;
    if (popup_)
        popup_->close();
    // A popup, not a tooltip: it stays until a click elsewhere, so its link can be clicked.
    auto* frame = new TipPopup(pane_);
    frame->setObjectName(QStringLiteral("explanationPopup"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto* label = new QLabel(text, frame);
    label->setObjectName(QStringLiteral("explanationText"));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // As Qt's tooltip label sets itself up.
    label->setForegroundRole(QPalette::ToolTipText);
    label->setMargin(1 + frame->style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, frame));
    label->setIndent(1);
    label->setAlignment(Qt::AlignLeft);
    // The text's own width (the table's): the label lays it out once, instead of trying
    // widths for a word-wrapped text of its own choosing.
    label->setFixedWidth(kPopupTextWidth);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(label, &QLabel::linkActivated, this, [this, frame](const QString& href) {
        pane_->runGuarded([this, frame, href] {
            frame->close();
            openReference_(href.mid(1));
        });
    });
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    frame->adjustSize();
    frame->move(global);
    frame->show();
    popup_ = frame;
    // A popup takes the keyboard as it shows: the focus goes with it, so that a screen
    // reader reads the explanation the moment it appears (and Tab reaches its link).
    // Escape closes it, and the focus goes back to the pane. (While it holds the focus the
    // window reads as inactive to assistive technology: WindowAccessibility.)
    if (popup_)
        label->setFocus(Qt::PopupFocusReason);
}

void ReplyExplanations::explainCaretLine()
{
    // Below the caret when it is in view, else at the top of the pane; from the caret's own
    // rectangle, never from the rows of the whole line (a long line's layout is costly).
    const QRectF caret = pane_->cursorRect(pane_->caret());
    int y = 2;
    if (caret.bottom() >= 0 && caret.top() < pane_->viewport()->height())
        y = static_cast<int>(caret.bottom()) + 2;
    popUp(pane_->caret().line, pane_->viewport()->mapToGlobal(QPoint(16, y)));
}

void ReplyExplanations::saveMessage(std::size_t line)
{
    const std::optional<messagesave::Message> message = messagesave::messageAt(pane_->store(), record_, line);
    if (!message)
        return;
    const QString path = savedialog::askSavePath(pane_, savedialog::Kind::Message, messagesave::proposedName(*message));
    if (path.isEmpty())
        return;
    std::string error;
    if (!messagesave::writeMessage(pane_->store(), record_, *message, QFile::encodeName(path).toStdString(), error))
        QMessageBox::warning(
            pane_, QStringLiteral("Сохранение"),
            QStringLiteral("Не удалось сохранить файл %1:\n%2").arg(path, QString::fromLocal8Bit(error)));
}

void ReplyExplanations::extendMenu(QMenu* menu, TextPos clicked)
{
    const std::size_t line = clicked.line;
    menu->addSeparator();
    QAction* explainAction = menu->addAction(QString::fromUtf8(kExplainText));
    explainAction->setObjectName(QStringLiteral("actExplainLine"));
    explainAction->setEnabled(!explain(line).empty());
    connect(explainAction, &QAction::triggered, this, [this, menu, line] {
        const QPoint at = menu->pos();
        pane_->runGuarded([this, line, at] { popUp(line, at); });
    });
    QAction* saveAction = menu->addAction(QString::fromUtf8(kSaveMessageText));
    saveAction->setObjectName(QStringLiteral("actSaveMessage"));
    saveAction->setEnabled(messagesave::messageAt(pane_->store(), record_, line).has_value());
    connect(saveAction, &QAction::triggered, this,
            [this, line] { pane_->runGuarded([this, line] { saveMessage(line); }); });
}

bool ReplyExplanations::eventFilter(QObject* watched, QEvent* event)
{
    // Only the type is looked at first: the viewport has events while the pane goes away.
    if (event->type() != QEvent::ToolTip || watched != viewport_)
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    QString text;
    pane_->runGuarded([&] {
        const TextPos at = pane_->positionAt(help->pos());
        // Below the last line the position is the end of the text: no line is under the mouse.
        if (at.line + 1 < pane_->lineCount() || !pane_->lineBytes(at.line).empty())
            text = html(at.line, false);
    });
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, pane_->viewport());
    return true;
}
