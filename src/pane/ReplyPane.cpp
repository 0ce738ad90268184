/*
 * Shows server replies from store_ as wrapped text and lets the user select, edit, search, copy
 * and save them. Positions are a store line and a byte column, while Qt's layouts count UTF-16
 * units, so painting, hit testing and caret steps convert through a decoded line or a window
 * around the caret. The scroll bar counts store lines, not pixels or rows. An edit notes the old
 * range for accessibility, changes the store, tells offsets_ the first changed line, then
 * announces the new end. Input handlers run through runGuarded, which finishes with
 * selectionSettled. Appended lines just mark the view as stale, and flushPending catches up on a
 * timer.
 */
#include "pane/ReplyPane.h"

#include "pane/FindBar.h"
#include "pane/PaneColours.h"
#include "pane/ReplyPaneAccessible.h"
#include "pane/TextBoundaries.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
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
// Below this a PRIMARY selection is handed over as text at once; above, as a snapshot of
// the bytes whose characters are made when someone pastes (as Copy does).
constexpr std::uint64_t kPrimaryAsTextBelow = 1 << 20;

}  // namespace

// One line as it is painted: its characters and their places on screen.
struct ShapedLine {
    // Holds the whole line, while the layout may hold just its beginning. Unit indexes agree
    // between the two as far as the layout reaches.
    DecodedLine decoded;
    std::unique_ptr<QTextLayout> layout;

    qreal height() const
    {
        // Rows are stacked from y = 0, so the bottom edge of the last row is the height. This
        // needs at least one row, which shape provides even for an empty line.
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        return last.y() + last.height();
    }
    QTextLine lineOfUnit(std::size_t unit) const
    {
        // A unit past the end of a shortened layout has no row of its own, so the last row laid
        // out stands in for it.
        QTextLine line = layout->lineForTextPosition(static_cast<int>(unit));
        return line.isValid() ? line : layout->lineAt(layout->lineCount() - 1);
    }
};

namespace {

// Longer than any word a person writes, far shorter than the stretch that makes breaking
// at words slow.
constexpr qsizetype kLongestWord = 1024;

// A line taller than the view shows from its top only, so rows below this never reach the
// screen (taller than any screen): a line of many megabytes is laid out only this far, and
// painting it costs what painting a screenful costs.
constexpr qreal kTallestLaidOut = 8192;

// Tells whether the text has more than kLongestWord characters in a row without a space or tab. A
// run of 1024 still wraps at words; one of 1025 does not. Text of 1024 characters or fewer is
// answered without a scan.
bool hasLongUnbrokenRun(const QString& text)
{
    if (text.size() <= kLongestWord)
        return false;
    qsizetype run = 0;
    for (const QChar c : text) {
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t'))
            run = 0;
        else if (++run > kLongestWord)
            return true;
    }
    return false;
}

// Decodes and lays out line i afresh on each call, so callers that need several facts about a line
// keep the result. Row coordinates are relative to the line's own top left corner; callers add the
// margin and the line's y.
ShapedLine shape(const ReplyStore& store, std::size_t i, const QFont& font, qreal width)
{
    ShapedLine shaped{store.decodeLine(i), nullptr};
    QString text = toQString(shaped.decoded.text);
    // Only what fits into the rows that are laid out is handed to the layout, which
    // otherwise analyses the whole line first (seconds for many megabytes). No character
    // is narrower than two pixels.
    const qreal rows = kTallestLaidOut / std::max<qreal>(1, QFontMetricsF(font).lineSpacing()) + 1;
    const qreal perRow = std::max<qreal>(1, width) / 2 + 1;
    // With a line spacing of 16 and a width of 800 this gives 513 rows of 401 characters, so at
    // most 205713 units reach the layout.
    const auto mostChars = static_cast<qsizetype>(rows * perRow);
    if (text.size() > mostChars)
        text.truncate(mostChars);
    // Control bytes are drawn as their control pictures, so NUL and the like stay visible
    // where they are (a tab keeps its tab stop).
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        // One unit is swapped for one unit, which keeps layout indexes equal to those of the
        // decoded text: NUL becomes U+2400, 0x1B becomes U+241B, and 0x7F, outside that run,
        // becomes U+2421.
        if (u < 0x20 && u != u'\t')
            c = QChar(static_cast<char16_t>(0x2400 + u));
        else if (u == 0x7F)
            c = QChar(static_cast<char16_t>(0x2421));
    }
    shaped.layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    // Breaking at word boundaries looks for the next one from every row afresh: over a
    // long stretch without one (a line of base64 or of HTML without blanks) that takes
    // time growing with the square of its length, minutes for a megabyte. Such a line
    // breaks anywhere instead, which takes time in step with its length.
    option.setWrapMode(hasLongUnbrokenRun(text) ? QTextOption::WrapAnywhere
                                                : QTextOption::WrapAtWordBoundaryOrAnywhere);
    shaped.layout->setTextOption(option);
    // Without the cache the layout drops its shaping results at endLayout, and drawing or asking
    // for cursor places would have to work them out again.
    shaped.layout->setCacheEnabled(true);
    shaped.layout->beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = shaped.layout->createLine();
        // The first createLine succeeds even for empty text, so the layout ends up with one row or
        // more.
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        // The row that crosses the limit is kept. With rows of 16 pixels, y reaches 8192 after 512
        // rows and the loop stops there.
        if (y >= kTallestLaidOut)
            break;
    }
    shaped.layout->endLayout();
    return shaped;
}

}  // namespace

ReplyPane::ReplyPane(QWidget* parent) : QAbstractScrollArea(parent), offsets_(std::make_unique<TextOffsets>(store_))
{
    ReplyPaneAccessible::install();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // The bar's value is the index of the top line, so a single step moves by one store line
    // however many rows it wraps to.
    verticalScrollBar()->setSingleStep(1);
    findBar_ = new FindBar(this);
    restartBlink();
}

ReplyPane::~ReplyPane() = default;

// Runs an event handler inside guard_ if one is set, then reports the caret and selection.
// Handlers can therefore set caret_ and anchor_ directly without announcing it themselves. An
// exception that gets out of the handler or the guard skips the report.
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
    // An empty batch leaves caret, selection and scroll position alone; a filled one collapses the
    // selection to the new end of the text.
    if (batch.empty())
        return;
    // Taken before the store grows: the accessibility change has to describe the old text, and the
    // line where the append begins is the first one whose offsets may shift.
    const TextPos oldEnd = store_.end();
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, oldEnd, oldEnd);
    store_.appendLines(batch, kind, tag);
    offsets_->changedFrom(oldEnd.line);
    ReplyPaneAccessible::announceChange(this, change, store_.end());
    caret_ = anchor_ = store_.end();
    desiredX_ = -1;
    // Measuring and scrolling wait for flushPending, so batches arriving within one timer interval
    // share a single pass. Until then the scroll bar's range is out of date, which is what
    // rangeDirty_ records.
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

// Just records the choice shown by the menu's tick. Lines already in the store stay, and
// appendSent adds its line whatever this flag says.
void ReplyPane::setShowSentLines(bool on)
{
    showSentLines_ = on;
}

void ReplyPane::appendSent(std::string_view shown, ReplyTag tag)
{
    // The mark becomes part of the stored line itself; the Sent kind passed along decides the
    // colour in lineColour.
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
    // Covers the whole old text, so it has to come before the store is cleared, while end() still
    // gives the old end.
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, TextPos{}, store_.end());
    store_.clear();
    offsets_->changedFrom(0);
    ReplyPaneAccessible::announceChange(this, change, TextPos{});
    caret_ = anchor_ = TextPos{};
    desiredX_ = -1;
    // A scroll to the end requested by an earlier append no longer applies. If its timer is still
    // running, flushPending finds nothing to scroll.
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
    // The buffer starts uninitialised, so writeText has to fill exactly the number of units that
    // textUnits counted for the same range, line breaks included. A different count would leave
    // garbage or run past the buffer.
    store_.writeText(from, to, u"\n", reinterpret_cast<char16_t*>(text.data()));
    return text;
}

QString ReplyPane::toPlainText() const
{
    return textBetween(TextPos{}, store_.end());
}

QString ReplyPane::selectedText() const
{
    // The ends go in unsorted: after selecting backwards anchor_ lies behind caret_. The store's
    // range calls here, in copy and in removeSelection have to accept both orders.
    return textBetween(anchor_, caret_);
}

// Both ends are clamped, so callers may pass positions beyond the text. It reports the selection
// itself because it can be called outside runGuarded; a second report from there does not offer
// the same selection to PRIMARY again.
void ReplyPane::setSelection(TextPos anchor, TextPos caret)
{
    anchor_ = clamp(anchor);
    caret_ = clamp(caret);
    desiredX_ = -1;
    ensureCaretVisible();
    viewport()->update();
    selectionSettled();
}

void ReplyPane::selectAll()
{
    // The view stays where it is although the caret goes to the end of the text, since
    // ensureCaretVisible is not called.
    anchor_ = TextPos{};
    caret_ = store_.end();
    viewport()->update();
    selectionSettled();
}

namespace {

// A large copy hands the clipboard a snapshot of the bytes; the characters are made when
// someone pastes, not when the user presses Ctrl+C.
class SnapshotMimeData : public QMimeData {
public:
    // Shares ownership of the snapshot, so the copied text outlives later edits and the pane
    // itself.
    explicit SnapshotMimeData(std::shared_ptr<const ReplyStore> text) : text_(std::move(text)) {}
    QStringList formats() const override { return {QStringLiteral("text/plain")}; }
    bool hasFormat(const QString& mimeType) const override { return mimeType == QLatin1String("text/plain"); }

protected:
    QVariant retrieveData(const QString& mimeType, QMetaType) const override
    {
        if (mimeType != QLatin1String("text/plain"))
            return {};
        // Built anew for each request and not kept, so a large copy takes up memory as text just
        // while somebody is pasting it.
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
    if (!hasSelection())
        return;
    // The snapshot is taken first because its size decides the form: 1048575 goes out as ready
    // text, 1048576 as a snapshot.
    const std::shared_ptr<const ReplyStore> snapshot = store_.snapshot(anchor_, caret_);
    if (snapshot->textSize() < kSnapshotFrom)
        QGuiApplication::clipboard()->setText(selectedText());
    else
        QGuiApplication::clipboard()->setMimeData(new SnapshotMimeData(snapshot));
}

// Copying has to come first, while the selection still exists. Without a selection both steps do
// nothing.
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
    // Returns before the selection is touched, so pasting an empty clipboard or committing no
    // characters deletes nothing.
    if (text.isEmpty())
        return;
    QString normal = text;
    // The pair has to be replaced before the lone \r; the other way round "a\r\nb" would turn into
    // two line breaks instead of one.
    normal.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    normal.replace(QChar::LineSeparator, QLatin1Char('\n'));
    // The earlier end, read before remove and insert move the caret. Its line is the first one the
    // edit touches, even if the new text spans several lines.
    const TextPos from = std::min(anchor_, caret_);
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, anchor_, caret_);
    if (hasSelection())
        caret_ = store_.remove(anchor_, caret_);
    // The text is stored as bytes in the store's current encoding, and the caret goes to the
    // position that insert returns, with the selection collapsed there.
    caret_ = anchor_ = store_.insert(caret_, store_.encode(normal.toStdU16String()));
    offsets_->changedFrom(from.line);
    ReplyPaneAccessible::announceChange(this, change, caret_);
    desiredX_ = -1;
    textChanged();
    // Has to follow textChanged: the scroll bar limits a value to its range, so scrolling to a
    // line just added would stop short while the old range is in force.
    ensureCaretVisible();
}

// Does nothing for an empty selection. The deleting keys rely on that: they set anchor_ one step
// away from the caret and call this, and at the edge of the text the step returns the caret
// itself.
void ReplyPane::removeSelection()
{
    if (!hasSelection())
        return;
    const ReplyPaneAccessible::Change change = ReplyPaneAccessible::noteChange(this, anchor_, caret_);
    caret_ = anchor_ = store_.remove(anchor_, caret_);
    offsets_->changedFrom(caret_.line);
    ReplyPaneAccessible::announceChange(this, change, caret_);
    textChanged();
    ensureCaretVisible();
}

// Returns false on failure and puts the reason into error, which may be null if the caller does
// not want it. The path is converted to the platform's file name encoding first.
bool ReplyPane::saveTo(const QString& path, QString* error) const
{
    std::string reason;
    if (store_.saveTo(QFile::encodeName(path).toStdString(), reason))
        return true;
    if (error != nullptr)
        *error = QString::fromLocal8Bit(reason);
    return false;
}

void ReplyPane::save()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить ответы сервера"));
    if (path.isEmpty())
        return;
    QString error;
    // Path and reason go into a single arg call, so a path that itself contains %2 is not filled
    // in a second time.
    if (!saveTo(path, &error))
        QMessageBox::warning(this, QStringLiteral("Сохранение"),
                             QStringLiteral("Не удалось сохранить файл %1:\n%2").arg(path, error));
}

void ReplyPane::setEncoding(ReplyEncoding encoding)
{
    if (encoding == store_.encoding())
        return;
    store_.setEncoding(encoding);
    // Columns count bytes, so a place between two characters in one encoding can fall inside a
    // character in another. A two-byte UTF-8 letter reads as two characters in Windows-1251, and a
    // caret between those bytes has to move to a boundary.
    caret_ = clamp(caret_);
    anchor_ = clamp(anchor_);
    rangeDirty_ = true;
    textChanged();
}

bool ReplyPane::find(const QString& needle, bool backward)
{
    // Starts from the far side of the selection in the search direction, so repeating a search
    // moves on. With a match selected in columns 10 to 14, the next one starts at 14 going forward
    // and at 10 going backward.
    const TextPos from = backward ? std::min(anchor_, caret_) : std::max(anchor_, caret_);
    const std::optional<TextMatch> match = store_.find(needle.toStdU16String(), from, backward);
    if (!match)
        return false;
    setSelection(match->begin, match->end);
    return true;
}

void ReplyPane::showFindBar()
{
    // A selection within one line becomes the search text. One that spans lines is ignored, and
    // the bar keeps the text it had.
    if (hasSelection() && anchor_.line == caret_.line)
        findBar_->edit()->setText(selectedText());
    findBar_->activate();
}

// Ticks and enabled states are worked out while the menu is built, so a fresh menu is needed each
// time it is shown. The pane is its parent; contextMenuEvent also has it deleted on closing.
QMenu* ReplyPane::createContextMenu()
{
    auto* menu = new QMenu(this);
    auto add = [&](const QString& text, const QKeySequence& keys, bool enabled, std::function<void()> action) {
        QAction* a = menu->addAction(text);
        a->setShortcut(keys);
        a->setEnabled(enabled);
        // The action is captured by copy because add's parameters are gone long before the user
        // picks an entry.
        connect(a, &QAction::triggered, this, [this, action] { runGuarded(action); });
        return a;
    };
    // True when the clipboard offers no text; Paste is then disabled.
    const bool readOnlyClipboard = QGuiApplication::clipboard()->text().isEmpty();
    add(QStringLiteral("Вырезать"), QKeySequence::Cut, hasSelection(), [this] { cut(); });
    add(QStringLiteral("Копировать"), QKeySequence::Copy, hasSelection(), [this] { copy(); });
    add(QStringLiteral("Вставить"), QKeySequence::Paste, !readOnlyClipboard, [this] { paste(); });
    add(QStringLiteral("Удалить"), QKeySequence::Delete, hasSelection(), [this] { removeSelection(); });
    menu->addSeparator();
    add(QStringLiteral("Выделить всё"), QKeySequence::SelectAll, !store_.empty(), [this] { selectAll(); });
    menu->addSeparator();
    add(QStringLiteral("Найти..."), QKeySequence::Find, true, [this] { showFindBar(); });
    add(QStringLiteral("Сохранить..."), QKeySequence::Save, true, [this] { save(); });
    menu->addSeparator();
    QMenu* encodings = menu->addMenu(QStringLiteral("Кодировка"));
    // An action group is exclusive by default, so ticking one encoding unticks the previous one.
    auto* group = new QActionGroup(encodings);
    const std::pair<const char*, ReplyEncoding> choices[] = {
        {"Windows-1251", ReplyEncoding::Windows1251}, {"UTF-8", ReplyEncoding::Utf8}, {"KOI8-R", ReplyEncoding::Koi8R}};
    for (const auto& [name, encoding] : choices) {
        QAction* a = encodings->addAction(QString::fromLatin1(name));
        a->setCheckable(true);
        a->setChecked(store_.encoding() == encoding);
        group->addAction(a);
        // Before C++20 a lambda cannot capture a structured binding, so the value is copied into
        // an ordinary variable first.
        const ReplyEncoding chosen = encoding;
        connect(a, &QAction::triggered, this, [this, chosen] { runGuarded([this, chosen] { setEncoding(chosen); }); });
    }
    menu->addSeparator();
    QAction* sent = menu->addAction(QStringLiteral("Показывать отправленные команды"));
    sent->setObjectName(QStringLiteral("actShowSent"));
    sent->setCheckable(true);
    sent->setChecked(showSentLines_);
    // Connected after setChecked, so giving the tick its initial state does not count as a toggle
    // by the user.
    connect(sent, &QAction::toggled, this, [this](bool on) {
        runGuarded([this, on] {
            setShowSentLines(on);
            emit showSentLinesToggled(on);
        });
    });
    return menu;
}

// Layout and scrolling -----------------------------------------------------------------

qreal ReplyPane::textWidth() const
{
    // Never below 1, so a view narrower than its margins still gives the layout a usable width. A
    // viewport of 600 leaves 592.
    return std::max(1, viewport()->width() - 2 * kMarginX);
}

// Lays out the whole line to measure it. Loops that add up heights stop once the view is full,
// which keeps their cost to about a screenful.
qreal ReplyPane::lineHeight(std::size_t line) const
{
    return shape(store_, line, font(), textWidth()).height();
}

std::size_t ReplyPane::topForBottom(std::size_t line) const
{
    const qreal room = viewport()->height() - kMarginY;
    std::size_t top = line;
    qreal used = lineHeight(line);
    while (top > 0) {
        const qreal h = lineHeight(top - 1);
        if (used + h > room)
            break;
        used += h;
        --top;
    }
    return top;
}

void ReplyPane::updateScrollRange()
{
    rangeDirty_ = false;
    // Relies on the store having at least one line even when it holds no text; with a count of 0
    // the subtraction would wrap round to a huge index.
    const std::size_t last = store_.lineCount() - 1;
    // The last line sits at the bottom when the bar is at its maximum, so the view does not scroll
    // on into empty space. The bar works in int, hence the cap.
    const auto maximum = static_cast<int>(std::min<std::size_t>(topForBottom(last), INT_MAX));
    const int lineSpacing = std::max(1, fontMetrics().lineSpacing());
    // Counted in rows of text, not store lines, because the page keys take this many visual steps.
    // A viewport of 402 with a spacing of 16 gives 25.
    verticalScrollBar()->setPageStep(std::max(1, (viewport()->height() - kMarginY) / lineSpacing));
    verticalScrollBar()->setRange(0, maximum);
}

std::size_t ReplyPane::topLine() const
{
    // The bar's range can lag behind the text until updateScrollRange has run, so its value is
    // limited to lines that exist.
    return std::min<std::size_t>(static_cast<std::size_t>(std::max(0, verticalScrollBar()->value())),
                                 store_.lineCount() - 1);
}

// True when the line is in view down to its last row; a line cut off at the bottom counts as not
// visible.
bool ReplyPane::isLineVisible(std::size_t line) const
{
    const std::size_t top = topLine();
    if (line < top || line >= store_.lineCount())
        return false;
    qreal used = 0;
    for (std::size_t i = top; i <= line; ++i) {
        used += lineHeight(i);
        if (used > viewport()->height() - kMarginY)
            return i == top && i == line;  // a line taller than the view is in view from its top
    }
    return true;
}

// Counts the rows that shape laid out, so for a line taller than kTallestLaidOut the number is
// smaller than its full wrapping would give.
int ReplyPane::rowsOf(std::size_t line) const
{
    return shape(store_, line, font(), textWidth()).layout->lineCount();
}

void ReplyPane::ensureCaretVisible()
{
    // A stale range would cut short the setValue calls below.
    if (rangeDirty_)
        updateScrollRange();
    const std::size_t top = topLine();
    if (caret_.line < top) {
        verticalScrollBar()->setValue(static_cast<int>(caret_.line));
        return;
    }
    const std::size_t lowest = topForBottom(caret_.line);
    if (top < lowest)
        verticalScrollBar()->setValue(static_cast<int>(lowest));
}

void ReplyPane::scheduleUpdate()
{
    // A running timer is left alone. Restarting it with each batch would push the repaint back for
    // as long as lines keep pouring in.
    if (!updateTimer_.isActive())
        updateTimer_.start(kRepaintMs, this);
}

void ReplyPane::flushPending()
{
    // The timer repeats until stopped, so stopping it here makes each scheduled update happen
    // once.
    updateTimer_.stop();
    if (rangeDirty_)
        updateScrollRange();
    if (scrollToEndPending_) {
        scrollToEndPending_ = false;
        // Uses the maximum just computed; before updateScrollRange it would still point at the old
        // end of the text.
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    viewport()->update();
    selectionSettled();
}

// For changes that must show at once, such as typing: unlike appendLines it measures immediately.
// Callers that scroll to the caret afterwards depend on the fresh range.
void ReplyPane::textChanged()
{
    rangeDirty_ = true;
    updateScrollRange();
    restartBlink();
    viewport()->update();
}

// Line heights differ, so a change in the bar's value says nothing about a distance in pixels, and
// the whole viewport is repainted. The input method is told because the caret's place on screen
// has moved with the text.
void ReplyPane::scrollContentsBy(int, int)
{
    viewport()->update();
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle | Qt::ImAnchorRectangle);
}

void ReplyPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new width wraps lines differently and a new height changes how many fit. The measuring
    // goes through the timer, so a stream of resize events is handled together.
    rangeDirty_ = true;
    scheduleUpdate();
    if (findBar_->isVisible())
        findBar_->place();
}

void ReplyPane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        rangeDirty_ = true;
        scheduleUpdate();
    }
}

void ReplyPane::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == updateTimer_.timerId()) {
        runGuarded([this] { flushPending(); });
    } else if (event->timerId() == blinkTimer_.timerId()) {
        // Blinking moves neither caret nor selection, so it bypasses runGuarded and nothing is
        // announced.
        caretShown_ = !caretShown_;
        viewport()->update();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// Shows the caret straight away, so it stays visible while it is being moved. The flash time
// covers one full cycle, so 1000 ms switches it every 500. With a time of 0 or less the caret
// stays on without blinking.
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

void ReplyPane::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.brush(QPalette::Base));

    const TextPos selBegin = std::min(anchor_, caret_);
    const TextPos selEnd = std::max(anchor_, caret_);
    QTextCharFormat selected;
    const QColor selectionBackground = panecolours::selectionBackground(pal);
    selected.setBackground(selectionBackground);
    selected.setForeground(panecolours::selectionText(pal));
    const qreal spaceWidth = fontMetrics().horizontalAdvance(QLatin1Char(' '));

    qreal y = kMarginY;
    const qreal width = textWidth();
    for (std::size_t i = topLine(); i < store_.lineCount() && y < viewport()->height(); ++i) {
        const ShapedLine shaped = shape(store_, i, font(), width);
        QList<QTextLayout::FormatRange> ranges;
        const bool inSelection = selBegin != selEnd && selBegin.line <= i && i <= selEnd.line;
        if (inSelection) {
            const std::size_t from = i == selBegin.line ? shaped.decoded.unitOfColumn(selBegin.column) : 0;
            const std::size_t to =
                i == selEnd.line ? shaped.decoded.unitOfColumn(selEnd.column) : shaped.decoded.text.size();
            // An empty range is left out, but the block for the selected break is still painted
            // below, so an empty line inside a selection remains recognisable.
            if (to > from)
                ranges.append({static_cast<int>(from), static_cast<int>(to - from), selected});
        }
        const QPointF origin(kMarginX, y);
        painter.setPen(lineColour(i));
        shaped.layout->draw(&painter, origin, ranges);
        if (inSelection && i < selEnd.line) {
            // The selected line break, as a space's width after the line.
            const QTextLine last = shaped.layout->lineAt(shaped.layout->lineCount() - 1);
            painter.fillRect(QRectF(origin.x() + last.naturalTextWidth(), y + last.y(), spaceWidth, last.height()),
                             selectionBackground);
        }
        // While text is being composed, paintPreedit draws the caret inside that text instead.
        if (i == caret_.line && hasFocus() && caretShown_ && preedit_.isEmpty())
            shaped.layout->drawCursor(&painter, origin, static_cast<int>(shaped.decoded.unitOfColumn(caret_.column)),
                                      1);
        y += shaped.height();
    }
    // Comes last because it paints over the text that follows the caret.
    paintPreedit(painter);
}

// Caret movement -----------------------------------------------------------------------

TextPos ReplyPane::clamp(TextPos at) const
{
    at.line = std::min(at.line, store_.lineCount() - 1);
    const DecodedLine decoded = store_.decodeLine(at.line);
    // Going from column to unit and back puts the column on a character boundary within the line.
    // This decodes the whole line, which is why the character and word steps use a window instead.
    at.column = decoded.columnOfUnit(decoded.unitOfColumn(at.column));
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
        // Reaching the end of the window is not enough, since a long line goes on beyond it; the
        // window's last column must be the line's end too. The break then counts as one step, and
        // at the end of the text the position comes back unchanged.
        if (unit >= text.size() && w.endColumn() >= store_.lineBytes(at.line).size())
            return at.line + 1 < store_.lineCount() ? TextPos{at.line + 1, 0} : at;
        // The next stop may lie at text.size(), so columns needs one entry more than the text has
        // units.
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
        // At the end of a line just the break is crossed, so deleting a word there joins two lines
        // without taking the next word along. The start of a line works the same way backwards.
        if (unit >= text.size() && w.endColumn() >= store_.lineBytes(at.line).size())
            return charStep(at, true);
        return {at.line, w.columns[static_cast<std::size_t>(textstops::nextWordStop(text, unit))]};
    }
    if (unit == 0 && w.startsLine())
        return charStep(at, false);
    return {at.line, w.columns[static_cast<std::size_t>(textstops::previousWordStop(text, unit))]};
}

// Moves by one row on screen, staying in the same store line while it has further rows. Below the
// last row it goes to the end of the text, above the first to its beginning.
TextPos ReplyPane::visualLineStep(TextPos at, bool down)
{
    const qreal width = textWidth();
    const ShapedLine here = shape(store_, at.line, font(), width);
    const std::size_t unit = here.decoded.unitOfColumn(at.column);
    const QTextLine line = here.lineOfUnit(unit);
    // A negative desiredX_ means that no column is remembered. The first vertical step stores the
    // caret's x and later ones aim for it: from x = 300 through a row 50 wide, the caret returns
    // to about 300 in the next long row.
    if (desiredX_ < 0)
        desiredX_ = line.cursorToX(static_cast<int>(unit));
    auto land = [&](const ShapedLine& shaped, std::size_t logical, int visual) {
        const int target = shaped.layout->lineAt(visual).xToCursor(desiredX_);
        return TextPos{logical, shaped.decoded.columnOfUnit(static_cast<std::size_t>(target))};
    };
    if (down) {
        if (line.lineNumber() + 1 < here.layout->lineCount())
            return land(here, at.line, line.lineNumber() + 1);
        if (at.line + 1 >= store_.lineCount())
            return {at.line, store_.lineBytes(at.line).size()};
        // Going down enters the next line at its first row; going up enters the previous line at
        // its last one.
        return land(shape(store_, at.line + 1, font(), width), at.line + 1, 0);
    }
    if (line.lineNumber() > 0)
        return land(here, at.line, line.lineNumber() - 1);
    if (at.line == 0)
        return {0, 0};
    const ShapedLine above = shape(store_, at.line - 1, font(), width);
    return land(above, at.line - 1, above.layout->lineCount() - 1);
}

// Without select the anchor follows and the selection collapses. It neither resets desiredX_ nor
// announces the move: callers decide about the former, and runGuarded does the latter.
void ReplyPane::moveCaret(TextPos to, bool select)
{
    caret_ = to;
    if (!select)
        anchor_ = to;
    restartBlink();
    ensureCaretVisible();
    viewport()->update();
}

// Input --------------------------------------------------------------------------------

void ReplyPane::keyPressEvent(QKeyEvent* event)
{
    runGuarded([this, event] { handleKey(event); });
}

void ReplyPane::handleKey(QKeyEvent* event)
{
    // Accepted up front; the last branch takes this back for keys that nothing here handles.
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
        // Tested before plain Backspace, which looks at the key without its modifiers and would
        // treat Ctrl+Backspace as deleting one character.
        if (!hasSelection())
            anchor_ = wordStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::DeleteEndOfWord) {
        if (!hasSelection())
            anchor_ = wordStep(caret_, true);
        removeSelection();
    } else if (event->key() == Qt::Key_Backspace) {
        // Without a selection the character before the caret is selected and then removed. At the
        // start of a line that is the line break, so the two lines join.
        if (!hasSelection())
            anchor_ = charStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::Delete) {
        if (!hasSelection())
            anchor_ = charStep(caret_, true);
        removeSelection();
    } else {
        // One movement with its plain and its selecting shortcut. The target is a function, so
        // just the matching entry lays out lines; vertical entries keep the remembered x.
        struct Move {
            QKeySequence::StandardKey move;
            QKeySequence::StandardKey select;
            std::function<TextPos()> target;
            bool vertical;
        };
        const int pageLines = std::max(1, verticalScrollBar()->pageStep());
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
                 // The position is carried from row to row while caret_ stays put until the target
                 // is known. Once the end of the text is reached, further steps stay there.
                 for (int k = 0; k < pageLines; ++k)
                     at = visualLineStep(at, true);
                 return at;
             },
             true},
            {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
             [&] {
                 TextPos at = caret_;
                 for (int k = 0; k < pageLines; ++k)
                     at = visualLineStep(at, false);
                 return at;
             },
             true},
            // Home and End keep to the row, as in any text box that wraps.
            {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, [&] { return rowStart(caret_); }, false},
            {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
             [&] {
                 // Before the blank that ends a wrapped row, so the caret stays on it.
                 const TextPos end = rowEnd(caret_);
                 // At the end of the store line there is no wrapped row to stay on, so the
                 // position is used as it is.
                 if (end.column >= store_.lineBytes(end.line).size() || end.column == 0)
                     return end;
                 const TextPos before = charStep(end, false);
                 const LineWindow w = offsets_->window(end.line, before.column, 4);
                 const std::size_t unit = w.unitOfColumn(before.column);
                 const bool blank = unit < w.text.size() && QChar::isSpace(w.text[unit]);
                 // For a wrapped row "hello " starting at column 0, rowEnd gives 6, which already
                 // belongs to the next row; the blank at 5 is where the caret goes. The comparison
                 // with rowStart keeps it from slipping into the row above.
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
                // Moving sideways forgets the remembered x, so the next vertical move starts from
                // the new place.
                if (!m.vertical)
                    desiredX_ = -1;
                const qreal keepX = desiredX_;
                const TextPos to = m.target();
                moveCaret(to, !plain);
                // On the first vertical move keepX is negative and the x stored by visualLineStep
                // remains; later moves put the earlier value back.
                if (m.vertical)
                    desiredX_ = keepX < 0 ? desiredX_ : keepX;
                return;
            }
        }
        const QString text = event->text();
        // Text from Ctrl combinations and unprintable characters, such as Escape's, is not typed
        // but passed on below.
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
        // An event that changes no text, for example one that just moves the cursor within the
        // composed text, leaves the selection alone.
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
            // With the caret at unit 10, a start of -3 and a length of 3 select units 7 to 10, and
            // insertTyped then replaces them with the committed text.
            const qsizetype from = caretUnit + event->replacementStart();
            anchor_ = {caret_.line, clampUnit(from)};
            caret_ = {caret_.line, clampUnit(from + event->replacementLength())};
            // insertTyped ignores empty text, so a replacement by nothing has to be carried out
            // here.
            if (event->commitString().isEmpty())
                removeSelection();
        }
        insertTyped(event->commitString());
        preedit_ = event->preeditString();
        // The cursor stands at the end of the composed text unless an attribute below places it
        // elsewhere or hides it with a length of 0.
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

// Turns a viewport point into the nearest text position. Points above the text count as its first
// visible row, and points below it as the last line in view.
TextPos ReplyPane::hitTest(QPoint point) const
{
    qreal y = kMarginY;
    const qreal width = textWidth();
    const std::size_t count = store_.lineCount();
    for (std::size_t i = topLine(); i < count; ++i) {
        const ShapedLine shaped = shape(store_, i, font(), width);
        const qreal h = shaped.height();
        // Stops at the line under the point, at the last line of the text, or at the line that
        // runs past the bottom edge, so lines out of view are not laid out.
        if (point.y() < y + h || i + 1 == count || y + h > viewport()->height()) {
            QTextLine line = shaped.layout->lineAt(0);
            // Picks the last row that starts at or above the point. With rows at 0, 16 and 32, a
            // point 20 pixels into the line belongs to the second row.
            for (int k = 0; k < shaped.layout->lineCount(); ++k)
                if (point.y() >= y + shaped.layout->lineAt(k).y())
                    line = shaped.layout->lineAt(k);
            const int unit = line.xToCursor(point.x() - kMarginX);
            return {i, shaped.decoded.columnOfUnit(static_cast<std::size_t>(std::max(0, unit)))};
        }
        y += h;
    }
    return store_.end();
}

void ReplyPane::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        runGuarded([this, point] { pastePrimary(point); });
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Qt has no event for a triple click, so a press soon after a double click and close to it
    // counts as one. Invalidating the timer makes the press after that an ordinary click again.
    if (doubleClickAt_.isValid() && doubleClickAt_.elapsed() < QApplication::doubleClickInterval()
        && (point - doubleClickPoint_).manhattanLength() < QApplication::startDragDistance()) {
        doubleClickAt_.invalidate();
        runGuarded([this, point] { selectLineAt(point); });
        return;
    }
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    runGuarded([this, point, shift] {
        // Set inside the handler so that the report after it already sees a drag and holds back
        // the PRIMARY offer until the button is released.
        dragging_ = true;
        desiredX_ = -1;
        moveCaret(hitTest(point), shift);
    });
}

void ReplyPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    QPoint point = event->position().toPoint();
    runGuarded([this, &point] {
        // Dragging past an edge scrolls a line at a time.
        QScrollBar* bar = verticalScrollBar();
        if (point.y() < 0) {
            bar->setValue(bar->value() - 1);
            // Pulled back to the edge, so hitTest lands on the line that the scrolling has just
            // brought into view.
            point.setY(0);
        } else if (point.y() > viewport()->height()) {
            bar->setValue(bar->value() + 1);
            point.setY(viewport()->height() - 1);
        }
        caret_ = hitTest(point);
        viewport()->update();
    });
}

void ReplyPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        // Has to be cleared before the empty handler runs, since selectionSettled offers nothing
        // while a drag is on.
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
    // Starts the time span in which mousePressEvent takes one more click as a triple click.
    doubleClickAt_.start();
    doubleClickPoint_ = point;
    runGuarded([this, point] {
        const TextPos at = hitTest(point);
        const LineWindow w = offsets_->window(at.line, at.column, kWordRadius);
        const auto [begin, end] =
            textstops::wordAt(QStringView(w.text), static_cast<qsizetype>(w.unitOfColumn(at.column)));
        anchor_ = {at.line, w.columns[static_cast<std::size_t>(begin)]};
        caret_ = {at.line, w.columns[static_cast<std::size_t>(end)]};
        // Moving the mouse with the button still down would otherwise drag the caret away from the
        // end of the word.
        dragging_ = false;
        viewport()->update();
    });
}

void ReplyPane::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint where = event->globalPos();
    runGuarded([this, where] {
        QMenu* menu = createContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // popup returns at once, unlike exec, so the guarded handler ends while the menu is still
        // open and the actions run later under their own guard.
        menu->popup(where);
    });
}

void ReplyPane::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartBlink();
    update();
    viewport()->update();
}

void ReplyPane::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blinkTimer_.stop();
    update();
    viewport()->update();
}

// Desktop habits ------------------------------------------------------------------------

TextPos ReplyPane::positionAt(QPoint viewportPoint) const
{
    return hitTest(viewportPoint);
}

// Gives the caret's place in viewport coordinates, one pixel wide. A position above the top line
// or below the view gives a null rectangle, which paintPreedit checks for.
QRectF ReplyPane::cursorRect(TextPos at) const
{
    at = clamp(at);
    qreal y = kMarginY;
    const qreal width = textWidth();
    for (std::size_t i = topLine(); i < store_.lineCount() && y < viewport()->height(); ++i) {
        const ShapedLine shaped = shape(store_, i, font(), width);
        if (i == at.line) {
            const std::size_t unit = shaped.decoded.unitOfColumn(at.column);
            const QTextLine row = shaped.lineOfUnit(unit);
            const qreal x = row.cursorToX(static_cast<int>(unit));
            return {kMarginX + x, y + row.y(), 1, row.height()};
        }
        y += shaped.height();
    }
    return {};
}

TextPos ReplyPane::rowStart(TextPos at)
{
    const ShapedLine shaped = shape(store_, at.line, font(), textWidth());
    const QTextLine row = shaped.lineOfUnit(shaped.decoded.unitOfColumn(at.column));
    return {at.line, shaped.decoded.columnOfUnit(static_cast<std::size_t>(row.textStart()))};
}

TextPos ReplyPane::rowEnd(TextPos at)
{
    const ShapedLine shaped = shape(store_, at.line, font(), textWidth());
    const QTextLine row = shaped.lineOfUnit(shaped.decoded.unitOfColumn(at.column));
    // The last row ends at the line's byte length instead of the layout's end, because a very long
    // line is laid out just in part. In other rows the end is also where the next row starts.
    if (row.lineNumber() + 1 >= shaped.layout->lineCount())
        return {at.line, store_.lineBytes(at.line).size()};
    return {at.line, shaped.decoded.columnOfUnit(static_cast<std::size_t>(row.textStart() + row.textLength()))};
}

void ReplyPane::selectionSettled()
{
    ReplyPaneAccessible::announceCaret(this);
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    // During a drag the selection changes with each mouse move, and offering it each time would
    // copy or snapshot it again and again.
    if (!dragging_)
        offerPrimary();
}

void ReplyPane::offerPrimary()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!hasSelection() || !clipboard->supportsSelection())
        return;
    // This runs after every guarded handler. Offering an unchanged selection again would take
    // PRIMARY back from another program that has claimed it since.
    if (offeredAnchor_ == anchor_ && offeredCaret_ == caret_)
        return;
    offeredAnchor_ = anchor_;
    offeredCaret_ = caret_;
    const std::shared_ptr<const ReplyStore> snapshot = store_.snapshot(anchor_, caret_);
    if (snapshot->textSize() < kPrimaryAsTextBelow)
        clipboard->setText(selectedText(), QClipboard::Selection);
    else
        clipboard->setMimeData(new SnapshotMimeData(snapshot), QClipboard::Selection);
}

void ReplyPane::pastePrimary(QPoint viewportPoint)
{
    // As X11 programs do: the text goes in where the middle button was pressed, whatever
    // was selected stays as it was in the text.
    const QString text = QGuiApplication::clipboard()->text(QClipboard::Selection);
    const TextPos at = hitTest(viewportPoint);
    // Collapsing the selection first matters: insertTyped would otherwise replace the text that
    // was selected.
    anchor_ = caret_ = at;
    offeredAnchor_ = offeredCaret_ = at;
    insertTyped(text);
    // insertTyped returns early for empty text, but the caret has moved all the same and has to be
    // shown.
    restartBlink();
    viewport()->update();
}

void ReplyPane::selectLineAt(QPoint viewportPoint)
{
    // The whole line with its break, as the standard box selects a paragraph.
    const TextPos at = hitTest(viewportPoint);
    anchor_ = {at.line, 0};
    // The caret goes to the start of the next line so that the break is included. The last line
    // has none, so there the selection stops at its end.
    caret_ =
        at.line + 1 < store_.lineCount() ? TextPos{at.line + 1, 0} : TextPos{at.line, store_.lineBytes(at.line).size()};
    dragging_ = false;
    desiredX_ = -1;
    viewport()->update();
}

// Serves both inputMethodQuery and inputMethodEvent, so offsets that an input method sends back
// are counted in the same kind of window it was shown.
LineWindow ReplyPane::surrounding() const
{
    return offsets_->window(caret_.line, caret_.column, kSurroundingRadius);
}

QVariant ReplyPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // cursorRect counts from the viewport's corner, while input methods expect coordinates of the
    // widget around it.
    auto toWidget = [this](QRectF r) { return r.translated(viewport()->geometry().topLeft()); };
    switch (query) {
    case Qt::ImEnabled: return true;
    case Qt::ImReadOnly: return false;
    case Qt::ImHints: return static_cast<int>(inputMethodHints() | Qt::ImhMultiLine);
    case Qt::ImFont: return font();
    case Qt::ImMaximumTextLength: return QVariant();
    case Qt::ImCursorRectangle: {
        QRectF rect = cursorRect(caret_);
        // The caret on screen stands inside the composed text, which is not in the store, so its
        // width up to the cursor is added.
        if (!preedit_.isEmpty())
            rect.translate(fontMetrics().horizontalAdvance(preedit_.left(preeditCursor_)), 0);
        return toWidget(rect);
    }
    case Qt::ImAnchorRectangle: return toWidget(cursorRect(anchor_));
    case Qt::ImAbsolutePosition: return static_cast<qlonglong>(offsets_->offsetOf(caret_));
    default: break;
    }
    // Decoding the window is left until here, so queries for the rectangle, font or hints do
    // without it.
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
    // The anchor may lie on either side of the caret. A selection that reaches beyond the window
    // is reported just as far as the window goes.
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
    // The caret's line is scrolled out of view, so there is no place to draw at.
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
    // Lies 1.5 pixels above the bottom of the caret's row, so it stays inside the area just
    // filled: with a bottom of 40 it is drawn at 38.5.
    const qreal underline = caret.bottom() - 1.5;
    painter.drawLine(QPointF(area.left(), underline), QPointF(area.right(), underline));
    if (preeditCursorShown_ && hasFocus())
        layout.drawCursor(&painter, origin, preeditCursor_, 1);
}
