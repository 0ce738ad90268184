/*
 * The widget that turns Qt's events into calls on its parts: the document holds the text and rows,
 * the scroller the top of the view, CaretMoves works out where the caret goes, and paintRows
 * draws. The selection lies between `anchor_` and `caret_`, which are the same when nothing is
 * selected. Handlers that change state go through runGuarded, which ends by reporting the caret
 * and offering the selection. Resizes, font changes and repaints under load are gathered by a
 * timer and applied in flushPending, and the rows must be synced to the view before positions and
 * rectangles are asked for.
 */
#include "pane/view/ReplyPane.h"

#include "pane/view/PanePainter.h"
#include "pane/view/access/ReplyPaneAccessible.h"
#include "pane/view/desktop/FindBar.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>

#include <tuple>

namespace {

// Lines pour in much faster than a person can read: paint at most this often meanwhile.
constexpr int kRepaintMs = 30;

}  // namespace

ReplyPane::ReplyPane(QWidget* parent) : QAbstractScrollArea(parent)
{
    ReplyPaneAccessible::install();
    document_.setChangeListener(&announcer_);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(1);
    // Wheel events over the bar go to the bar itself, so they have to be caught in eventFilter.
    verticalScrollBar()->installEventFilter(this);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { runGuarded([this, action] { scroller_.scrollBarAction(action); }); });
    // While the thumb is held down syncScrollBar leaves it alone, so it is put on the top's value
    // once released.
    connect(verticalScrollBar(), &QAbstractSlider::sliderReleased, this,
            [this] { runGuarded([this] { scroller_.syncScrollBar(); }); });
    document_.rows().setFont(font());
    // The bar is handed the search and the guard as functions, so its own handlers can run guarded
    // and settle the selection as the pane's do.
    findBar_ = new FindBar(
        this, [this](const QString& needle, bool backward) { return find(needle, backward); },
        [this](const std::function<void()>& handler) { runGuarded(handler); });
    restartBlink();
}

ReplyPane::~ReplyPane()
{
    // The listener is a member too: the document must not hold a pointer to it while the members
    // are destroyed.
    document_.setChangeListener(nullptr);
}

// Calls can nest: scrolling inside a handler changes the bar's value, which leads to
// scrollContentsBy and back here. A guard must therefore bear being entered again, and must run
// the handler before it returns, since handlers may hold pointers to events that live no longer
// than the call.
void ReplyPane::runGuarded(const std::function<void()>& handler)
{
    if (guard_)
        guard_(handler);
    else
        handler();
    selectionSettled();
}

// Rows and scrolling -------------------------------------------------------------------

bool ReplyPane::isLineVisible(std::size_t line) const
{
    return scroller_.isLineVisible(line);
}

int ReplyPane::rowsOf(std::size_t line) const
{
    return rows().rowCount(line);
}

void ReplyPane::scrollToRow(TextPos at)
{
    runGuarded([this, at] { scroller_.setTop(at); });
}

// The rows are synced first, so the answer fits the present font and width even when asked before
// the next paint.
TextPos ReplyPane::rowStart(TextPos at) const
{
    scroller_.syncRows();
    return moves_.rowStart(at);
}

TextPos ReplyPane::rowEnd(TextPos at) const
{
    scroller_.syncRows();
    return moves_.rowEnd(at);
}

TextPos ReplyPane::positionAt(QPoint point) const
{
    scroller_.syncRows();
    return scroller_.positionAt(point);
}

QRectF ReplyPane::cursorRect(TextPos at) const
{
    scroller_.syncRows();
    return scroller_.cursorRect(at);
}

// Unlike cursorRect for a bare position, this knows whether the caret stays at the end of a row
// cut inside a word.
QRectF ReplyPane::caretRect() const
{
    scroller_.syncRows();
    return scroller_.cursorRect(caret_, caretAtRowEnd());
}

// A running timer is not restarted, or a steady stream of lines would put the repaint off for
// ever. Calls at 0, 10 and 20 ms lead to one repaint at about 30.
void ReplyPane::scheduleUpdate()
{
    if (!updateTimer_.isActive())
        updateTimer_.start(kRepaintMs, this);
}

void ReplyPane::flushPending()
{
    // The timer repeats until stopped; the next scheduleUpdate starts it again.
    updateTimer_.stop();
    scroller_.flush();
    viewport()->update();
    selectionSettled();
}

void ReplyPane::textChanged()
{
    // The rows may break elsewhere now, so a caret held at a row's end loses that hold.
    rowEndCaret_.reset();
    scroller_.updateScrollRange();
    restartBlink();
    viewport()->update();
}

void ReplyPane::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // The rows laid out at the old width go; only those shown are laid out again.
    document_.rows().setWidth(scroller_.textWidth());
    // Only marked here: dragging the window's edge sends many resizes, and the range is worked out
    // once when the timer fires.
    scroller_.rangeChanged();
    scheduleUpdate();
    if (findBar_->isVisible())
        findBar_->place();
}

void ReplyPane::changeEvent(QEvent* event)
{
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        document_.rows().setFont(font());
        scroller_.rangeChanged();
        scheduleUpdate();
    }
}

void ReplyPane::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == updateTimer_.timerId()) {
        runGuarded([this] { flushPending(); });
    } else if (event->timerId() == blinkTimer_.timerId()) {
        // Each tick flips the caret and repaints just the small area around it.
        caretShown_ = !caretShown_;
        runGuarded([this] { updateCaretArea(); });
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void ReplyPane::scrollContentsBy(int, int)
{
    // The distances Qt passes are in the bar's units, not pixels, so they are ignored and the top
    // is worked out from the bar's value.
    runGuarded([this] { scroller_.scrollBarMoved(); });
}

void ReplyPane::wheelEvent(QWheelEvent* event)
{
    const long long rows = scroller_.wheelRows(event->angleDelta().y());
    // A turn of less than a notch gives 0 rows and is kept by the scroller. The event is accepted
    // all the same, so it does not go on to scroll a parent.
    if (rows != 0)
        runGuarded([this, rows] { scroller_.scrollRows(rows); });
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

void ReplyPane::updateCaretArea()
{
    viewport()->update(caretRect().adjusted(-2, -1, 2, 1).toAlignedRect());
}

void ReplyPane::restartBlink()
{
    // The caret shows at once after each move instead of staying in a dark phase. The flash time
    // covers a whole cycle, so 1000 ms means a flip every 500; at zero or less the caret stays lit
    // without blinking.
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
    scroller_.syncRows();
    QPainter painter(viewport());
    PaintState state;
    state.top = scroller_.top();
    state.anchor = anchor_;
    state.caret = caret_;
    state.caretAtRowEnd = caretAtRowEnd();
    // While text is being composed, the input method's part paints at the caret's place instead,
    // after the rows.
    state.drawCaret = hasFocus() && caretShown_ && input_.preedit().isEmpty();
    state.dirty = event->rect();
    state.width = viewport()->width();
    state.height = viewport()->height();
    state.marginX = PaneScroller::kMarginX;
    state.marginY = PaneScroller::kMarginY;
    state.spaceWidth = fontMetrics().horizontalAdvance(QLatin1Char(' '));
    state.palette = palette();
    paintRows(painter, store(), document_.rows(), state);
    if (!input_.preedit().isEmpty())
        input_.paint(painter, caretRect(), font(), palette(), viewport()->width(), hasFocus());
}

// Caret movement -----------------------------------------------------------------------

void ReplyPane::moveCaret(TextPos to, bool select, bool atRowEnd)
{
    caret_ = to;
    // Set or cleared on every move, so a hold at a row's end does not outlast the move that made
    // it.
    rowEndCaret_ = atRowEnd ? std::optional<TextPos>(to) : std::nullopt;
    if (!select)
        anchor_ = to;
    userPlacedCaret();
    restartBlink();
    ensureCaretVisible();
    viewport()->update();
}

void ReplyPane::userPlacedCaret()
{
    // Both ends in text order, whichever way the selection was made; without one, both are the
    // caret.
    findFrom_ = std::min(anchor_, caret_);
    findTo_ = std::max(anchor_, caret_);
}

void ReplyPane::moveByKey(const CaretMoves::KeyMove& key)
{
    // Any other move forgets the x that Up and Down aim at, so the next vertical one takes it from
    // where the caret then is.
    if (!key.vertical)
        desiredX_ = -1;
    // The first Down from x 120 finds -1 here and leaves 120 in `desiredX_`. The next finds 120
    // and keeps it, even if the row it reaches is only 40 wide, so a longer row after that gets
    // the caret back at 120.
    const qreal keepX = desiredX_;
    const int pageRows = scroller_.pageRows();
    const CaretMoves::Caret to = moves_.target(key.move, {caret_, caretAtRowEnd()}, pageRows, desiredX_);
    // A page moves the view along with the caret.
    if (key.move == CaretMoves::Move::NextPage)
        scroller_.scrollRows(pageRows);
    else if (key.move == CaretMoves::Move::PreviousPage)
        scroller_.scrollRows(-pageRows);
    // Comes after the page scroll, so that the check for a visible caret judges the new view and
    // scrolls only if it has to.
    moveCaret(to.at, key.select, to.atRowEnd);
    if (key.vertical)
        desiredX_ = keepX < 0 ? desiredX_ : keepX;
}

// Input --------------------------------------------------------------------------------

void ReplyPane::keyPressEvent(QKeyEvent* event)
{
    // The event is captured by pointer and its accepted state is read by Qt after this returns, so
    // the handler cannot be put off until later.
    runGuarded([this, event] { handleKey(event); });
}

void ReplyPane::handleKey(QKeyEvent* event)
{
    // Accepted up front, so every branch counts as handled except the last, which takes it back
    // and passes the key to the base class.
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
        // Handled by key, since Enter's own text is a carriage return, which the test for
        // printable text below would turn away.
        insertTyped(QStringLiteral("\n"));
    } else if (event == QKeySequence::DeleteStartOfWord) {
        // Without a selection the anchor steps over a word, which makes that word the selection;
        // then one removal serves both cases. The other deletions work the same way.
        if (!hasSelection())
            anchor_ = moves_.wordStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::DeleteEndOfWord) {
        if (!hasSelection())
            anchor_ = moves_.wordStep(caret_, true);
        removeSelection();
    } else if (event->key() == Qt::Key_Backspace) {
        // The test looks at the key alone and not its modifiers, so the word deletions have to be
        // tried first, or Ctrl+Backspace would take only one character.
        if (!hasSelection())
            anchor_ = moves_.charStep(caret_, false);
        removeSelection();
    } else if (event == QKeySequence::Delete) {
        if (!hasSelection())
            anchor_ = moves_.charStep(caret_, true);
        removeSelection();
    } else if (const std::optional<CaretMoves::KeyMove> move = CaretMoves::forKey(event)) {
        moveByKey(*move);
    } else if (const QString text = event->text();
               // The first character whole: an emoji comes as a surrogate pair, whose
               // first unit alone is no printable character.
               !text.isEmpty() && QChar::isPrint(text.toUcs4().value(0))
               && !(event->modifiers() & Qt::ControlModifier)) {
        insertTyped(text);
    } else {
        event->ignore();
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void ReplyPane::inputMethodEvent(QInputMethodEvent* event)
{
    runGuarded([this, event] {
        // Text from an input method is inserted and replaces a selection through the same
        // functions as typed text.
        input_.handle(event,
                      PaneInputMethod::Editor{caret_, anchor_, [this] { removeSelection(); },
                                              [this](const QString& text) { insertTyped(text); }});
        viewport()->update();
    });
    event->accept();
}

QVariant ReplyPane::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImHints)
        return static_cast<int>(inputMethodHints() | Qt::ImhMultiLine);
    // Rectangles are worked out in viewport coordinates, but the input method expects the
    // widget's, which differ by the viewport's offset inside the frame.
    const QPoint viewportAt = viewport()->geometry().topLeft();
    if (query == Qt::ImCursorRectangle)
        return input_.caretInPreedit(caretRect(), fontMetrics()).translated(viewportAt);
    if (query == Qt::ImAnchorRectangle)
        return cursorRect(anchor_).translated(viewportAt);
    if (query == Qt::ImFont)
        return font();
    if (const std::optional<QVariant> answer = input_.query(query, caret_, anchor_))
        return *answer;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void ReplyPane::mousePressEvent(QMouseEvent* event)
{
    const QPoint point = event->position().toPoint();
    // A click ends composing: what was composed goes in where it was being composed.
    if (!input_.preedit().isEmpty())
        QGuiApplication::inputMethod()->commit();
    if (event->button() == Qt::MiddleButton && paneclipboard::hasPrimary()) {
        runGuarded([this, point] { pastePrimary(point); });
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Qt has no event for a third click: it comes as a plain press. It counts as one when it
    // follows the double click within the system's interval and close to the same point. Clearing
    // the clock makes a fourth press an ordinary click.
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
        // With Shift the anchor stays, so the click extends the selection; without it both ends go
        // to the point.
        moveCaret(positionAt(point), shift);
    });
}

void ReplyPane::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    runGuarded([this, point] { dragTo(point); });
}

void ReplyPane::dragTo(QPoint point)
{
    // Dragging past an edge scrolls a line at a time.
    if (point.y() < 0) {
        scroller_.scrollRows(-1);
        // The point is brought back inside the viewport, so the caret lands on the row at that
        // edge, as it stands after the scroll.
        point.setY(0);
    } else if (point.y() > viewport()->height()) {
        scroller_.scrollRows(1);
        point.setY(viewport()->height() - 1);
    }
    // Only the caret moves; the anchor stays where the press put it. moveCaret is not used, as it
    // would also scroll to make the caret's row wholly visible.
    caret_ = positionAt(point);
    rowEndCaret_.reset();
    userPlacedCaret();
    viewport()->update();
}

void ReplyPane::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && dragging_) {
        // Has to be cleared before the empty handler runs, because selectionSettled offers nothing
        // during a drag.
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
    // Starts the clock by which mousePressEvent recognises a third click.
    doubleClickAt_.start();
    doubleClickPoint_ = point;
    runGuarded([this, point] { selectWordAt(point); });
}

void ReplyPane::selectWordAt(QPoint point)
{
    std::tie(anchor_, caret_) = moves_.wordAround(positionAt(point));
    // The button is still down after a double click; without this a small movement would replace
    // the word with a drag selection.
    dragging_ = false;
    userPlacedCaret();
    viewport()->update();
}

void ReplyPane::contextMenuEvent(QContextMenuEvent* event)
{
    const QPoint where = event->globalPos();
    const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
    runGuarded([this, where, byMouse] {
        // Opened from the keyboard the menu has no clicked place, so it applies to the caret.
        const TextPos clicked = byMouse ? positionAt(viewport()->mapFromGlobal(where)) : caret_;
        QMenu* menu = createContextMenu(clicked);
        // popup returns at once and the guarded handler ends while the menu is still open, so the
        // menu has to delete itself when closed.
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
    // Without focus paintEvent leaves the caret out, so there is nothing to blink until
    // focusInEvent restarts the timer.
    blinkTimer_.stop();
    viewport()->update();
}

// Desktop habits ------------------------------------------------------------------------

void ReplyPane::selectionSettled()
{
    announcer_.caretMoved(caret_, anchor_);
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    // During a drag each mouse movement comes through here; the selection is offered once, after
    // the button is released.
    if (!dragging_)
        primary_.offer(store(), anchor_, caret_);
}

void ReplyPane::pastePrimary(QPoint viewportPoint)
{
    // As X11 programs do: the text goes in where the middle button was pressed, whatever
    // was selected stays as it was in the text.
    const QString text = paneclipboard::text(true);
    const TextPos at = positionAt(viewportPoint);
    // Both ends go to the clicked place, so nothing is selected when insertTyped runs and no text
    // is replaced.
    anchor_ = caret_ = at;
    primary_.offered(at, at);
    insertTyped(text);
    restartBlink();
    viewport()->update();
}

void ReplyPane::selectLineAt(QPoint viewportPoint)
{
    std::tie(anchor_, caret_) = moves_.lineAround(positionAt(viewportPoint));
    // Moving the mouse with the button still down must not cut the line's selection short.
    dragging_ = false;
    desiredX_ = -1;
    viewport()->update();
}
