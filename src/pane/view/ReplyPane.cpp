#include "pane/view/ReplyPane.h"

#include "pane/view/FindBar.h"
#include "pane/view/PaneColours.h"
#include "pane/view/ReplyPaneAccessible.h"
#include "pane/layout/TextStops.h"
#include "pane/view/SaveDialog.h"
#include "pane/text/TextFind.h"
#include "pane/text/TextSave.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QFontMetricsF>
#include <QInputMethod>
#include <QTextLayout>

#include <climits>

namespace {

// As the plain text box has them: a little room left and right of the text, less on top.
constexpr int kMarginX = 4;
constexpr int kMarginY = 2;
// Lines pour in much faster than a person can read: paint at most this often meanwhile.
constexpr int kRepaintMs = 30;

QString toQString(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// How far either side of the caret whole characters and words are looked for: longer
// than any character or word a person writes, short enough that a step in a line of
// many megabytes decodes a few kilobytes.
constexpr std::size_t kClusterRadius = 256;
constexpr std::size_t kWordRadius = 1024;
// What an input method sees of the caret's line at most, either side of the caret.
constexpr std::size_t kSurroundingRadius = 512;

}  // namespace

ReplyPane::ReplyPane(QWidget* parent) : QAbstractScrollArea(parent), offsets_(std::make_unique<TextOffsets>(store_))
{
    ReplyPaneAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    verticalScrollBar()->installEventFilter(this);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { runGuarded([this, action] { scrollBarAction(action); }); });
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { runGuarded([this] { syncScrollBar(); }); });
    rows_.setFont(font());
    findBar_ = new FindBar(this);
    restartBlink();
}

ReplyPane::~ReplyPane() = default;

void ReplyPane::runGuarded(const std::function<void()>& handler)
{
    if (guard_)
        guard_(handler);
    else
        handler();
    selectionSettled();
}

// Text -------------------------------------------------------------------------------

void ReplyPane::appendLines(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    const TextPos oldEnd = store_.end();
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, oldEnd, oldEnd);
    // The empty place after the final break becomes the first new line.
    const std::size_t changed = store_.lineCount() - 1;
    store_.appendLines(batch, kind, tag);
    rows_.invalidateFrom(changed);
    units_.linesChangedFrom(changed);
    offsets_->changedFrom(changed);
    ReplyPaneAccessible::announceChange(this, change, store_.end());
    caret_ = anchor_ = store_.end();
    desiredX_ = -1;
    scrollToEndPending_ = true;
    rangeDirty_ = true;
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
    return store_.lineKind(i) == LineKind::Sent ? panecolours::sentText(palette()) : palette().color(QPalette::Text);
}

void ReplyPane::clear()
{
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, TextPos{}, store_.end());
    store_.clear();
    rows_.invalidate();
    units_.clear();
    offsets_->changedFrom(0);
    ReplyPaneAccessible::announceChange(this, change, TextPos{});
    caret_ = anchor_ = findFrom_ = findTo_ = top_ = lowestTop_ = TextPos{};
    desiredX_ = -1;
    scrollToEndPending_ = false;
    textChanged();
}

QString ReplyPane::shownLine(std::size_t i) const
{
    return toQString(store_.shownLine(i));
}

QString ReplyPane::textBetween(TextPos from, TextPos to) const
{
    // Straight into the string's own buffer: a copy of a 200 MB reply makes one copy of it.
    QString text(static_cast<qsizetype>(store_.textUnits(from, to)), Qt::Uninitialized);
    store_.writeText(from, to, u"\n", reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QString ReplyPane::toPlainText() const
{
    return textBetween(TextPos{}, store_.end());
}

QString ReplyPane::selectedText() const
{
    return textBetween(anchor_, caret_);
}

void ReplyPane::setSelection(TextPos anchor, TextPos caret)
{
    anchor_ = clamp(anchor);
    caret_ = clamp(caret);
    desiredX_ = -1;
    userPlacedCaret();
    ensureCaretVisible();
    viewport()->update();
    selectionSettled();
}

void ReplyPane::selectAll()
{
    anchor_ = TextPos{};
    caret_ = store_.end();
    userPlacedCaret();
    viewport()->update();
    selectionSettled();
}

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
        QString text(static_cast<qsizetype>(text_->textUnits(TextPos{}, text_->end())), Qt::Uninitialized);
        text_->writeText(TextPos{}, text_->end(), u"\n", reinterpret_cast<char16_t*>(text.data()));
        return text;
    }

private:
    std::shared_ptr<const ReplyStore> text_;
};

// Below this a copy is made at once, as any text box does.
constexpr std::uint64_t kSnapshotFrom = 1 << 20;

}  // namespace

void ReplyPane::copy()
{
    copyTo(false);
}

void ReplyPane::copyTo(bool selectionClipboard)
{
    if (!hasSelection())
        return;
    const QClipboard::Mode mode = selectionClipboard ? QClipboard::Selection : QClipboard::Clipboard;
    const std::shared_ptr<const ReplyStore> snapshot = store_.snapshot(anchor_, caret_);
    if (snapshot->textSize() < kSnapshotFrom)
        QGuiApplication::clipboard()->setText(selectedText(), mode);
    else
        QGuiApplication::clipboard()->setMimeData(new SnapshotMimeData(snapshot), mode);
}

void ReplyPane::cut()
{
    copy();
    removeSelection();
}

void ReplyPane::paste()
{
    insertTyped(QGuiApplication::clipboard()->text());
}

void ReplyPane::insertTyped(const QString& text)
{
    if (text.isEmpty())
        return;
    QString normal = text;
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    normal.replace(QChar::LineSeparator, QLatin1Char('\n'));
    const TextPos first = std::min(anchor_, caret_);
    const std::size_t last = std::max(anchor_, caret_).line;
    const std::size_t before = store_.lineCount();
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, anchor_, caret_);
    if (hasSelection())
        caret_ = store_.remove(anchor_, caret_);
    caret_ = anchor_ = store_.insert(caret_, store_.encode(normal.toStdU16String()));
    linesReplaced(first, last + 1, last + 1 + store_.lineCount() - before);
    offsets_->changedFrom(first.line);
    ReplyPaneAccessible::announceChange(this, change, caret_);
    desiredX_ = -1;
    userPlacedCaret();
    textChanged();
    ensureCaretVisible();
}

void ReplyPane::linesReplaced(TextPos changedFrom, std::size_t oldEnd, std::size_t newEnd)
{
    rows_.invalidateFrom(changedFrom.line);
    units_.linesReplaced(changedFrom.line, oldEnd, newEnd);
    // What lies before the change keeps its place; a top after it follows its line or, in
    // the changed lines, stops where the change begins.
    if (top_.line >= oldEnd)
        top_.line = top_.line - oldEnd + newEnd;
    else if (changedFrom < top_)
        top_ = changedFrom;
    top_ = clamp(top_);
    rangeDirty_ = true;
}

void ReplyPane::removeSelection()
{
    if (!hasSelection())
        return;
    const TextPos first = std::min(anchor_, caret_);
    const std::size_t last = std::max(anchor_, caret_).line;
    const std::size_t before = store_.lineCount();
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, anchor_, caret_);
    caret_ = anchor_ = store_.remove(anchor_, caret_);
    linesReplaced(first, last + 1, last + 1 + store_.lineCount() - before);
    offsets_->changedFrom(first.line);
    ReplyPaneAccessible::announceChange(this, change, caret_);
    userPlacedCaret();
    textChanged();
    ensureCaretVisible();
}

bool ReplyPane::saveTo(const QString& path, QString* error) const
{
    std::string reason;
    if (saveText(store_, QFile::encodeName(path).toStdString(), reason))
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
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Сохранение"),
                             QStringLiteral("Не удалось сохранить файл %1:\n%2").arg(path, error));
}

void ReplyPane::setEncoding(ReplyEncoding encoding)
{
    if (encoding == store_.encoding())
        return;
    // To a screen reader the whole text is replaced by the same text read anew.
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, TextPos{}, store_.end());
    store_.setEncoding(encoding);
    ReplyPaneAccessible::announceChange(this, change, store_.end());
    // Only the rows in view are laid out again, when next painted.
    rows_.invalidate();
    caret_ = clamp(caret_);
    anchor_ = clamp(anchor_);
    findFrom_ = clamp(findFrom_);
    findTo_ = clamp(findTo_);
    top_ = clamp(top_);
    rangeDirty_ = true;
    textChanged();
}

bool ReplyPane::find(const QString& needle, bool backward)
{
    const TextPos from = clamp(backward ? findFrom_ : findTo_);
    const std::optional<TextMatch> match = findText(store_, needle.toStdU16String(), from, backward);
    if (!match)
        return false;
    setSelection(match->begin, match->end);
    return true;
}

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
    auto* menu = new QMenu(this);
    auto add = [&](const QString& text, const QKeySequence& keys, bool enabled, std::function<void()> action) {
        QAction* a = menu->addAction(text);
        a->setShortcut(keys);
        a->setEnabled(enabled);
        connect(a, &QAction::triggered, this, [this, action] { runGuarded(action); });
        return a;
    };
    // From the formats on offer: asking for the text would make a large copy build all of it.
    const QMimeData* offered = QGuiApplication::clipboard()->mimeData();
    const bool canPaste = offered != nullptr && offered->hasText();
    add(QStringLiteral("Вырезать"), QKeySequence::Cut, hasSelection(), [this] { cut(); });
    add(QStringLiteral("Копировать"), QKeySequence::Copy, hasSelection(), [this] { copy(); });
    add(QStringLiteral("Вставить"), QKeySequence::Paste, canPaste, [this] { paste(); });
    add(QStringLiteral("Удалить"), QKeySequence::Delete, hasSelection(), [this] { removeSelection(); });
    menu->addSeparator();
    add(QStringLiteral("Выделить всё"), QKeySequence::SelectAll, !store_.empty(), [this] { selectAll(); });
    menu->addSeparator();
    add(QStringLiteral("Найти..."), QKeySequence::Find, true, [this] { showFindBar(); });
    add(QStringLiteral("Сохранить..."), QKeySequence::Save, true, [this] { save(); });
    menu->addSeparator();
    QMenu* encodings = menu->addMenu(QStringLiteral("Кодировка"));
    auto* group = new QActionGroup(encodings);
    const std::pair<const char*, ReplyEncoding> choices[] = {
        {"Windows-1251", ReplyEncoding::Windows1251}, {"UTF-8", ReplyEncoding::Utf8}, {"KOI8-R", ReplyEncoding::Koi8R}};
    for (const auto& [name, encoding] : choices) {
        QAction* a = encodings->addAction(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(store_.encoding() == encoding);
        group->addAction(a);
        const ReplyEncoding chosen = encoding;
        connect(a, &QAction::triggered, this, [this, chosen] { runGuarded([this, chosen] { setEncoding(chosen); }); });
    }
    menu->addSeparator();
    QAction* sent = menu->addAction(QStringLiteral("Показывать отправленные команды"));
    sent->setObjectName(QStringLiteral("actShowSent"));
    sent->setCheckable(true);
    sent->setChecked(showSentLines_);
    connect(sent, &QAction::toggled, this, [this](bool on) {
        runGuarded([this, on] {
            setShowSentLines(on);
            emit showSentLinesToggled(on);
        });
    });
    if (menuExtender_)
        menuExtender_(menu, clamp(clicked.value_or(caret_)));
    return menu;
}

// Rows and scrolling ---------------------------------------------------------------------
//
// The top of the view is the start of a row (top_), which may lie anywhere inside a line.
// Every step walks rows from a known one, so it costs the rows it passes, never a line's
// length. The scroll bar only mirrors top_ on the scale of ScrollUnits.

qreal ReplyPane::textWidth() const
{
    return std::max(1, viewport()->width() - 2 * kMarginX);
}

qreal ReplyPane::viewRoom() const
{
    return viewport()->height() - kMarginY;
}

void ReplyPane::syncRows() const
{
    rows_.setFont(font());
    rows_.setWidth(textWidth());
}

TextPos ReplyPane::topForBottom(TextPos at)
{
    return rows_.topForBottom(at, viewRoom());
}

void ReplyPane::updateScrollRange()
{
    rangeDirty_ = false;
    syncRows();
    lowestTop_ = topForBottom(store_.end());
    top_ = std::min(rows_.rowStart(rows_.rowOf(clamp(top_))), lowestTop_);
    // A text taller than the view gets a range even when all of it is within a unit.
    const std::uint64_t lowest = std::max<std::uint64_t>(units_.unitsOf(lowestTop_), TextPos{} < lowestTop_ ? 1 : 0);
    const std::uint64_t page = std::max<std::uint64_t>(units_.total(), lowest + 1) - lowest;
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(static_cast<int>(std::clamp<std::uint64_t>(page, 1, INT_MAX)));
    // A value the new range cuts off is no move of the user's.
    adjustingRange_ = true;
    bar->setRange(0, static_cast<int>(std::min<std::uint64_t>(lowest, INT_MAX)));
    adjustingRange_ = false;
    syncScrollBar();
}

namespace {

int barValueFor(const QScrollBar* bar, std::uint64_t units, bool lowest)
{
    if (lowest)
        return bar->maximum();
    // Only the lowest top stands at the maximum, so that dragging there shows the end.
    return static_cast<int>(std::min<std::uint64_t>(units, std::max(0, bar->maximum() - 1)));
}

}  // namespace

void ReplyPane::syncScrollBar()
{
    QScrollBar* bar = verticalScrollBar();
    if (bar->isSliderDown())
        return;  // the thumb stays under the pointer while dragged
    bar->setValue(barValueFor(bar, units_.unitsOf(top_), !(top_ < lowestTop_)));
}

void ReplyPane::setTop(TextPos top)
{
    if (rangeDirty_)
        updateScrollRange();
    top = std::min(rows_.rowStart(rows_.rowOf(clamp(top))), lowestTop_);
    if (top != top_) {
        top_ = top;
        viewport()->update();
        if (hasFocus())
            QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
    }
    syncScrollBar();
}

void ReplyPane::scrollToRow(TextPos at)
{
    runGuarded([this, at] { setTop(at); });
}

void ReplyPane::scrollRows(long long count)
{
    if (rangeDirty_)
        updateScrollRange();
    setTop(rows_.stepRows(top_, count, lowestTop_));
}

void ReplyPane::scrollBarAction(int action)
{
    QScrollBar* bar = verticalScrollBar();
    long long rows = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: rows = 1; break;
    case QAbstractSlider::SliderSingleStepSub: rows = -1; break;
    case QAbstractSlider::SliderPageStepAdd: rows = pageRows(); break;
    case QAbstractSlider::SliderPageStepSub: rows = -pageRows(); break;
    default: return;  // the slider's own place: scrollContentsBy maps it
    }
    scrollRows(rows);
    // Where the slider lands once the action is done.
    bar->setSliderPosition(barValueFor(bar, units_.unitsOf(top_), !(top_ < lowestTop_)));
}

void ReplyPane::scrollContentsBy(int, int)
{
    runGuarded([this] {
        QScrollBar* bar = verticalScrollBar();
        const int value = bar->value();
        if (adjustingRange_ || value == barValueFor(bar, units_.unitsOf(top_), !(top_ < lowestTop_)))
            return;  // the bar follows the top, not the other way round
        const TextPos at =
            value >= bar->maximum() ? lowestTop_ : units_.positionOf(static_cast<std::uint64_t>(std::max(0, value)));
        top_ = std::min(rows_.rowStart(rows_.rowOf(clamp(at))), lowestTop_);
        viewport()->update();
    });
}

int ReplyPane::pageRows() const
{
    const int lineSpacing = std::max(1, fontMetrics().lineSpacing());
    return std::max(1, static_cast<int>(viewRoom()) / lineSpacing);
}

void ReplyPane::wheelEvent(QWheelEvent* event)
{
    wheelDelta_ += event->angleDelta().y();
    const int notches = wheelDelta_ / QWheelEvent::DefaultDeltasPerStep;
    wheelDelta_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    const long long rows = -static_cast<long long>(notches) * QApplication::wheelScrollLines();
    if (rows != 0)
        runGuarded([this, rows] { scrollRows(rows); });
    event->accept();
}

bool ReplyPane::eventFilter(QObject* watched, QEvent* event)
{
    // The wheel over the scroll bar scrolls rows too, not the bar's units.
    if (watched == verticalScrollBar() && event->type() == QEvent::Wheel) {
        wheelEvent(static_cast<QWheelEvent*>(event));
        return true;
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool ReplyPane::isLineVisible(std::size_t line) const
{
    syncRows();
    if (line >= store_.lineCount() || line < top_.line)
        return false;
    const bool fromItsStart = top_.line < line || top_.column == 0;
    RowRef row = rows_.rowOf(top_);
    qreal y = kMarginY;
    for (;;) {
        const qreal h = rows_.height(row);
        if (y + h > viewport()->height())
            return top_.line == line && row.line == line;  // the line fills the view
        if (row.line == line && row == rows_.lastRow(line))
            return fromItsStart;
        const std::optional<RowRef> below = rows_.next(row);
        if (!below)
            return false;
        y += h;
        row = *below;
    }
}

int ReplyPane::rowsOf(std::size_t line) const
{
    syncRows();
    return rows_.rowCount(line);
}

TextPos ReplyPane::rowStart(TextPos at) const
{
    syncRows();
    return rows_.rowStart(rows_.rowOf(clamp(at)));
}

TextPos ReplyPane::rowEnd(TextPos at) const
{
    syncRows();
    return rows_.rowEnd(rows_.rowOf(clamp(at)));
}

TextPos ReplyPane::positionAt(QPoint point) const
{
    syncRows();
    const RowRef row = rows_.rowAt(top_, point.y() - kMarginY, viewport()->height() - kMarginY).first;
    const std::shared_ptr<const LaidPiece> laid = rows_.piece(row.line, row.piece);
    const int unit = laid->layout.lineAt(row.row).xToCursor(point.x() - kMarginX);
    return {row.line, laid->decoded.columnOfUnit(static_cast<std::size_t>(std::max(0, unit)))};
}

QRectF ReplyPane::cursorRect(TextPos at) const
{
    syncRows();
    at = clamp(at);
    const qreal lineSpacing = fontMetrics().lineSpacing();
    if (at < top_)
        return {kMarginX, -lineSpacing - 1, 1, lineSpacing};
    const RowRef row = rows_.rowOf(at);
    if (const std::optional<qreal> y = rows_.rowY(top_, row, viewport()->height() - kMarginY)) {
        const std::shared_ptr<const LaidPiece> laid = rows_.piece(row.line, row.piece);
        const QTextLine line = laid->layout.lineAt(row.row);
        const qreal x = line.cursorToX(static_cast<int>(laid->decoded.unitOfColumn(at.column)));
        return {kMarginX + x, kMarginY + *y, 1, line.height()};
    }
    return {kMarginX, static_cast<qreal>(viewport()->height()) + 1, 1, lineSpacing};
}

void ReplyPane::ensureCaretVisible()
{
    if (rangeDirty_)
        updateScrollRange();
    const RowRef caretRow = rows_.rowOf(caret_);
    const TextPos caretRowStart = rows_.rowStart(caretRow);
    if (caretRowStart < top_) {
        setTop(caretRowStart);
        return;
    }
    const std::optional<qreal> y = rows_.rowY(top_, caretRow, viewRoom());
    if (y && *y + rows_.height(caretRow) <= viewRoom())
        return;
    setTop(topForBottom(caret_));
}

void ReplyPane::scheduleUpdate()
{
    if (!updateTimer_.isActive())
        updateTimer_.start(kRepaintMs, this);
}

void ReplyPane::flushPending()
{
    updateTimer_.stop();
    if (rangeDirty_)
        updateScrollRange();
    if (scrollToEndPending_) {
        scrollToEndPending_ = false;
        setTop(lowestTop_);
    }
    viewport()->update();
    selectionSettled();
}

void ReplyPane::textChanged()
{
    rangeDirty_ = true;
    updateScrollRange();
    restartBlink();
    viewport()->update();
}

void ReplyPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The rows laid out at the old width go; only those shown are laid out again.
    rows_.setWidth(textWidth());
    rangeDirty_ = true;
    scheduleUpdate();
    if (findBar_->isVisible())
        findBar_->place();
}

void ReplyPane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        rows_.setFont(font());
        rangeDirty_ = true;
        scheduleUpdate();
    }
}

void ReplyPane::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == updateTimer_.timerId()) {
        runGuarded([this] { flushPending(); });
    } else if (event->timerId() == blinkTimer_.timerId()) {
        caretShown_ = !caretShown_;
        runGuarded([this] { updateCaretArea(); });
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void ReplyPane::updateCaretArea()
{
    viewport()->update(cursorRect(caret_).adjusted(-2, -1, 2, 1).toAlignedRect());
}

void ReplyPane::restartBlink()
{
    caretShown_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0 && hasFocus())
        blinkTimer_.start(flash / 2, this);
    else
        blinkTimer_.stop();
}

// Painting -----------------------------------------------------------------------------

void ReplyPane::paintEvent(QPaintEvent* event)
{
    syncRows();
    QPainter painter(viewport());
    const QPalette& pal = palette();
    const QRect dirty = event->rect();
    painter.fillRect(dirty, pal.brush(QPalette::Base));

    const TextPos selBegin = std::min(anchor_, caret_);
    const TextPos selEnd = std::max(anchor_, caret_);
    QTextCharFormat selected;
    const QColor selectionBackground = panecolours::selectionBackground(pal);
    selected.setBackground(selectionBackground);
    selected.setForeground(panecolours::selectionText(pal));
    const qreal spaceWidth = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    const bool drawCaret = hasFocus() && caretShown_ && preedit_.isEmpty();
    const RowRef caretRow = rows_.rowOf(caret_);
    const qreal bottom = viewport()->height();

    qreal y = kMarginY;
    std::optional<RowRef> row = rows_.rowOf(top_);
    while (row && y < bottom) {
        // The rows of one piece in view, drawn at once.
        const std::shared_ptr<const LaidPiece> laid = rows_.piece(row->line, row->piece);
        const QTextLayout& layout = laid->layout;
        const int first = row->row;
        int last = first;
        qreal end = y + layout.lineAt(first).height();
        while (last + 1 < laid->rows() && end < bottom)
            end += layout.lineAt(++last).height();
        const QRectF band(0, y, viewport()->width(), end - y);
        if (band.intersects(dirty)) {
            const std::size_t i = laid->line;
            const DecodedRange& decoded = laid->decoded;
            const QPointF origin(kMarginX, y - layout.lineAt(first).y());
            QList<QTextLayout::FormatRange> ranges;
            const bool inSelection = selBegin != selEnd && selBegin.line <= i && i <= selEnd.line;
            if (inSelection) {
                const std::size_t from =
                    decoded.unitOfColumn(i == selBegin.line ? std::max(selBegin.column, decoded.begin) : decoded.begin);
                const std::size_t to =
                    decoded.unitOfColumn(i == selEnd.line ? std::min(selEnd.column, decoded.end) : decoded.end);
                if (to > from)
                    ranges.append({static_cast<int>(from), static_cast<int>(to - from), selected});
            }
            painter.save();
            painter.setClipRect(band);
            painter.setPen(lineColour(i));
            layout.draw(&painter, origin, ranges, band);
            if (inSelection && i < selEnd.line && laid->lastOfLine && last + 1 == laid->rows()) {
                // The selected line break, as a space's width after the line.
                const QTextLine tail = layout.lineAt(last);
                painter.fillRect(
                    QRectF(origin.x() + tail.naturalTextWidth(), origin.y() + tail.y(), spaceWidth, tail.height()),
                    selectionBackground);
            }
            if (drawCaret && caretRow.line == i && caretRow.piece == laid->index && first <= caretRow.row
                && caretRow.row <= last)
                layout.drawCursor(&painter, origin, static_cast<int>(decoded.unitOfColumn(caret_.column)), 1);
            painter.restore();
        }
        y = end;
        row = last + 1 < laid->rows() ? std::optional<RowRef>(RowRef{row->line, row->piece, last + 1})
                                      : rows_.next(RowRef{row->line, row->piece, last});
    }
    paintPreedit(painter);
}

// Caret movement -----------------------------------------------------------------------

TextPos ReplyPane::clamp(TextPos at) const
{
    at.line = std::min(at.line, store_.lineCount() - 1);
    at.column = LineDecoder(store_.encoding()).boundaryAtOrBefore(store_.lineBytes(at.line), at.column);
    return at;
}

TextPos ReplyPane::charStep(TextPos at, bool forward) const
{
    // Whole characters as a reader sees them: an accent stays with its letter, a flag and a
    // family emoji are one step, in every encoding.
    const LineWindow w = offsets_->window(at.line, at.column, kClusterRadius);
    const auto unit = static_cast<qsizetype>(w.unitOfColumn(at.column));
    const QStringView text(w.text);
    if (forward) {
        if (unit >= text.size() && w.endColumn() >= store_.lineBytes(at.line).size())
            return at.line + 1 < store_.lineCount() ? TextPos{at.line + 1, 0} : at;
        return {at.line, w.columns[static_cast<std::size_t>(textstops::nextCluster(text, unit))]};
    }
    if (unit == 0 && w.startsLine())
        return at.line > 0 ? TextPos{at.line - 1, store_.lineBytes(at.line - 1).size()} : at;
    return {at.line, w.columns[static_cast<std::size_t>(textstops::previousCluster(text, unit))]};
}

TextPos ReplyPane::wordStep(TextPos at, bool forward) const
{
    const LineWindow w = offsets_->window(at.line, at.column, kWordRadius);
    const auto unit = static_cast<qsizetype>(w.unitOfColumn(at.column));
    const QStringView text(w.text);
    if (forward) {
        if (unit >= text.size() && w.endColumn() >= store_.lineBytes(at.line).size())
            return charStep(at, true);
        return {at.line, w.columns[static_cast<std::size_t>(textstops::nextWordStop(text, unit))]};
    }
    if (unit == 0 && w.startsLine())
        return charStep(at, false);
    return {at.line, w.columns[static_cast<std::size_t>(textstops::previousWordStop(text, unit))]};
}

TextPos ReplyPane::visualLineStep(TextPos at, bool down)
{
    const RowRef here = rows_.rowOf(at);
    {
        const std::shared_ptr<const LaidPiece> laid = rows_.piece(here.line, here.piece);
        if (desiredX_ < 0)
            desiredX_ =
                laid->layout.lineAt(here.row).cursorToX(static_cast<int>(laid->decoded.unitOfColumn(at.column)));
    }
    const std::optional<RowRef> target = down ? rows_.next(here) : rows_.previous(here);
    if (!target)
        return down ? TextPos{at.line, store_.lineBytes(at.line).size()} : TextPos{0, 0};
    const std::shared_ptr<const LaidPiece> laid = rows_.piece(target->line, target->piece);
    const int unit = laid->layout.lineAt(target->row).xToCursor(desiredX_);
    return {target->line, laid->decoded.columnOfUnit(static_cast<std::size_t>(std::max(0, unit)))};
}

void ReplyPane::moveCaret(TextPos to, bool select)
{
    caret_ = to;
    if (!select)
        anchor_ = to;
    userPlacedCaret();
    restartBlink();
    ensureCaretVisible();
    viewport()->update();
}

void ReplyPane::userPlacedCaret()
{
    findFrom_ = std::min(anchor_, caret_);
    findTo_ = std::max(anchor_, caret_);
}

// Input --------------------------------------------------------------------------------

void ReplyPane::keyPressEvent(QKeyEvent* event)
{
    runGuarded([this, event] { handleKey(event); });
}

void ReplyPane::handleKey(QKeyEvent* event)
{
    event->accept();
    if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        cut();
    } else if (event == QKeySequence::Paste) {
        paste();
    } else if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        // Received lines are never taken back, and typing here has nothing worth undoing
        // on its own: the keys do nothing rather than something surprising.
    } else if (event == QKeySequence::Save) {
        save();
    } else if (event == QKeySequence::Find) {
        showFindBar();
    } else if (event->key() == Qt::Key_F3) {
        if (findBar_->edit()->text().isEmpty())
            showFindBar();
        else
            findBar_->findNext(event->modifiers() & Qt::ShiftModifier);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        insertTyped(QStringLiteral("\n"));
    } else if (event == QKeySequence::DeleteStartOfWord) {
        if (!hasSelection())
            anchor_ = wordStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::DeleteEndOfWord) {
        if (!hasSelection())
            anchor_ = wordStep(caret_, true);
        removeSelection();
    } else if (event->key() == Qt::Key_Backspace) {
        if (!hasSelection())
            anchor_ = charStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::Delete) {
        if (!hasSelection())
            anchor_ = charStep(caret_, true);
        removeSelection();
    } else {
        struct Move {
            QKeySequence::StandardKey move;
            QKeySequence::StandardKey select;
            std::function<TextPos()> target;
            bool vertical;
            int scroll = 0;  // rows the view moves along with the caret
        };
        const int pageLines = pageRows();
        const Move moves[] = {
            {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, [&] { return charStep(caret_, true); }, false},
            {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
             [&] { return charStep(caret_, false); }, false},
            {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, [&] { return wordStep(caret_, true); }, false},
            {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
             [&] { return wordStep(caret_, false); }, false},
            {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, [&] { return visualLineStep(caret_, true); },
             true},
            {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
             [&] { return visualLineStep(caret_, false); }, true},
            {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
             [&] {
                 TextPos at = caret_;
                 for (int k = 0; k < pageLines; ++k)
                     at = visualLineStep(at, true);
                 return at;
             },
             true, pageLines},
            {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
             [&] {
                 TextPos at = caret_;
                 for (int k = 0; k < pageLines; ++k)
                     at = visualLineStep(at, false);
                 return at;
             },
             true, -pageLines},
            // Home and End keep to the row, as in any text box that wraps.
            {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return rowStart(caret_); }, false},
            {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
             [&] {
                 // Before the blank that ends a wrapped row, so the caret stays on it.
                 const TextPos end = rowEnd(caret_);
                 if (end.column >= store_.lineBytes(end.line).size() || end.column == 0)
                     return end;
                 const TextPos before = charStep(end, false);
                 const LineWindow w = offsets_->window(end.line, before.column, 4);
                 const std::size_t unit = w.unitOfColumn(before.column);
                 const bool blank = unit < w.text.size() && QChar::isSpace(w.text[unit]);
                 return blank && before >= rowStart(caret_) ? before : end;
             },
             false},
            {QKeySequence::MoveToStartOfBlock, QKeySequence::SelectStartOfBlock,
             [&] {
                 return TextPos{caret_.line, 0};
             },
             false},
            {QKeySequence::MoveToEndOfBlock, QKeySequence::SelectEndOfBlock,
             [&] {
                 return TextPos{caret_.line, store_.lineBytes(caret_.line).size()};
             },
             false},
            {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, [&] { return TextPos{}; },
             false},
            {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, [&] { return store_.end(); }, false},
        };
        for (const Move& m : moves) {
            const bool plain = event == m.move;
            if (plain || event == m.select) {
                if (!m.vertical)
                    desiredX_ = -1;
                const qreal keepX = desiredX_;
                const TextPos to = m.target();
                if (m.scroll != 0)
                    scrollRows(m.scroll);
                moveCaret(to, !plain);
                if (m.vertical)
                    desiredX_ = keepX < 0 ? desiredX_ : keepX;
                return;
            }
        }
        const QString text = event->text();
        if (!text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & Qt::ControlModifier)) {
            insertTyped(text);
            return;
        }
        event->ignore();
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ReplyPane::inputMethodEvent(QInputMethodEvent* event)
{
    runGuarded([this, event] {
        const bool input =
            !event->commitString().isEmpty() || event->replacementLength() > 0 || event->preeditString() != preedit_;
        // Typing over a selection replaces it, composing included.
        if (input && hasSelection())
            removeSelection();
        if (event->replacementLength() > 0 || event->replacementStart() != 0) {
            // Relative to the caret, in the units of the surrounding text the method saw.
            const LineWindow w = surrounding();
            const auto caretUnit = static_cast<qsizetype>(w.unitOfColumn(caret_.column));
            const auto clampUnit = [&](qsizetype u) {
                return w.columns[static_cast<std::size_t>(std::clamp<qsizetype>(u, 0, w.text.size()))];
            };
            const qsizetype from = caretUnit + event->replacementStart();
            anchor_ = {caret_.line, clampUnit(from)};
            caret_ = {caret_.line, clampUnit(from + event->replacementLength())};
            if (event->commitString().isEmpty())
                removeSelection();
        }
        insertTyped(event->commitString());
        preedit_ = event->preeditString();
        preeditCursor_ = static_cast<int>(preedit_.size());
        preeditCursorShown_ = true;
        for (const QInputMethodEvent::Attribute& a : event->attributes()) {
            if (a.type == QInputMethodEvent::Cursor) {
                preeditCursor_ = std::clamp(a.start, 0, static_cast<int>(preedit_.size()));
                preeditCursorShown_ = a.length != 0;
            } else if (a.type == QInputMethodEvent::Selection && preedit_.isEmpty()) {
                // The method selects in the surrounding text (reconversion).
                const LineWindow w = surrounding();
                const auto at = [&](qsizetype u) {
                    return TextPos{caret_.line,
                                   w.columns[static_cast<std::size_t>(std::clamp<qsizetype>(u, 0, w.text.size()))]};
                };
                anchor_ = at(a.start);
                caret_ = at(a.start + a.length);
            }
        }
        viewport()->update();
    });
    event->accept();
}

void ReplyPane::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // A click ends composing: what was composed goes in where it was being composed.
    if (!preedit_.isEmpty())
        QGuiApplication::inputMethod()->commit();
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        runGuarded([this, point] { pastePrimary(point); });
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    if (doubleClickAt_.isValid() && doubleClickAt_.elapsed() < QApplication::doubleClickInterval()
        && (point - doubleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        doubleClickAt_.invalidate();
        runGuarded([this, point] { selectLineAt(point); });
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    runGuarded([this, point, shift] {
        dragging_ = true;
        desiredX_ = -1;
        moveCaret(positionAt(point), shift);
    });
}

void ReplyPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    runGuarded([this, &point] {
        // Dragging past an edge scrolls a line at a time.
        if (point.y() < 0) {
            scrollRows(-1);
            point.setY(0);
        } else if (point.y() > viewport()->height()) {
            scrollRows(1);
            point.setY(viewport()->height() - 1);
        }
        caret_ = positionAt(point);
        userPlacedCaret();
        viewport()->update();
    });
}

void ReplyPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        // The selection made by the drag is offered as PRIMARY when the handler settles.
        runGuarded([] {});
    }
}

void ReplyPane::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint point = event->position().toPoint();
    doubleClickAt_.start();
    doubleClickPoint_ = point;
    runGuarded([this, point] {
        const TextPos at = positionAt(point);
        const LineWindow w = offsets_->window(at.line, at.column, kWordRadius);
        const auto [begin, end] =
            textstops::wordAt(QStringView(w.text), static_cast<qsizetype>(w.unitOfColumn(at.column)));
        anchor_ = {at.line, w.columns[static_cast<std::size_t>(begin)]};
        caret_ = {at.line, w.columns[static_cast<std::size_t>(end)]};
        dragging_ = false;
        userPlacedCaret();
        viewport()->update();
    });
}

void ReplyPane::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint where = event->globalPos();
    const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
    runGuarded([this, where, byMouse] {
        const TextPos clicked = byMouse ? positionAt(viewport()->mapFromGlobal(where)) : caret_;
        QMenu* menu = createContextMenu(clicked);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(where);
    });
}

void ReplyPane::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    viewport()->update();
}

void ReplyPane::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blinkTimer_.stop();
    viewport()->update();
}

// Desktop habits ------------------------------------------------------------------------

void ReplyPane::selectionSettled()
{
    ReplyPaneAccessible::announceCaret(this);
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    if (!dragging_)
        offerPrimary();
}

void ReplyPane::offerPrimary()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    if (offeredAnchor_ == anchor_ && offeredCaret_ == caret_)
        return;
    offeredAnchor_ = anchor_;
    offeredCaret_ = caret_;
    copyTo(true);
}

void ReplyPane::pastePrimary(QPoint viewportPoint)
{
    // As X11 programs do: the text goes in where the middle button was pressed, whatever
    // was selected stays as it was in the text.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    const TextPos at = positionAt(viewportPoint);
    anchor_ = caret_ = at;
    offeredAnchor_ = offeredCaret_ = at;
    insertTyped(text);
    restartBlink();
    viewport()->update();
}

void ReplyPane::selectLineAt(QPoint viewportPoint)
{
    // The whole line with its break, as the standard box selects a paragraph.
    const TextPos at = positionAt(viewportPoint);
    anchor_ = {at.line, 0};
    caret_ =
        at.line + 1 < store_.lineCount() ? TextPos{at.line + 1, 0} : TextPos{at.line, store_.lineBytes(at.line).size()};
    dragging_ = false;
    desiredX_ = -1;
    viewport()->update();
}

LineWindow ReplyPane::surrounding() const
{
    return offsets_->window(caret_.line, caret_.column, kSurroundingRadius);
}

QVariant ReplyPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    auto toWidget = [this](QRectF r) { return r.translated(viewport()->geometry().topLeft()); };
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImReadOnly: return false;
    case Qt::ImHints: return static_cast<int>(inputMethodHints() | Qt::ImhMultiLine);
    case Qt::ImFont: return font();
    case Qt::ImMaximumTextLength: return QVariant();
    case Qt::ImCursorRectangle: {
        QRectF rect = cursorRect(caret_);
        if (!preedit_.isEmpty())
            rect.translate(fontMetrics().horizontalAdvance(preedit_.left(preeditCursor_)), 0);
        return toWidget(rect);
    }
    case Qt::ImAnchorRectangle: return toWidget(cursorRect(anchor_));
    case Qt::ImAbsolutePosition: return static_cast<qlonglong>(offsets_->offsetOf(caret_));
    default: break;
    }
    const LineWindow w = surrounding();
    const auto caretUnit = static_cast<qsizetype>(w.unitOfColumn(caret_.column));
    // The anchor on another line (or outside the window) is at the window's edge.
    qsizetype anchorUnit = caretUnit;
    if (anchor_.line < caret_.line || (anchor_.line == caret_.line && anchor_.column < w.firstColumn()))
        anchorUnit = 0;
    else if (anchor_.line > caret_.line || anchor_.column > w.endColumn())
        anchorUnit = static_cast<qsizetype>(w.text.size());
    else
        anchorUnit = static_cast<qsizetype>(w.unitOfColumn(anchor_.column));
    const QString text = QString::fromStdU16String(w.text);
    switch (query) {
    case Qt::ImSurroundingText: return text;
    case Qt::ImCursorPosition: return caretUnit;
    case Qt::ImAnchorPosition: return anchorUnit;
    case Qt::ImCurrentSelection: return text.mid(std::min(caretUnit, anchorUnit), std::abs(caretUnit - anchorUnit));
    case Qt::ImTextBeforeCursor: return text.left(caretUnit);
    case Qt::ImTextAfterCursor: return text.mid(caretUnit);
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void ReplyPane::paintPreedit(QPainter& painter)
{
    if (preedit_.isEmpty())
        return;
    const QRectF caret = cursorRect(caret_);
    if (caret.isNull())
        return;
    // Drawn over the text after the caret, on the base colour, underlined as every
    // platform shows text still being composed.
    QTextLayout layout(preedit_, font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(std::max<qreal>(1, viewport()->width()));
    layout.endLayout();
    const QPointF origin(caret.left(), caret.top());
    const QRectF area(origin, QSizeF(line.naturalTextWidth(), caret.height()));
    painter.fillRect(area, palette().brush(QPalette::Base));
    painter.setPen(palette().color(QPalette::Text));
    layout.draw(&painter, origin);
    const qreal underline = caret.bottom() - 1.5;
    painter.drawLine(QPointF(area.left(), underline), QPointF(area.right(), underline));
    if (preeditCursorShown_ && hasFocus())
        layout.drawCursor(&painter, origin, preeditCursor_, 1);
}
