// The reply pane: a text box made for replies of any size. The text lives in a PaneDocument
// as received bytes; the box lays out and paints only the rows in view, wrapping them at its
// right edge, and scrolls by row, so every row of a line of any length can be reached. It
// takes typing, selection, copy, save and find like a plain text box, but received lines can
// never be undone. On request it also shows the lines we send, marked and coloured so that
// none passes for a line of the server.
//
// The widget is a shell: it holds the caret and the selection and hands each event to the
// unit that knows it (PaneScroller, paintRows, CaretMoves, PaneClipboard, PaneInputMethod,
// buildContextMenu, FindBar); every change of the text goes through the document.
#pragma once

#include "pane/layout/PaneDocument.h"
#include "pane/view/access/AccessibleAnnouncer.h"
#include "pane/view/CaretMoves.h"
#include "pane/view/desktop/PaneClipboard.h"
#include "pane/view/desktop/PaneInputMethod.h"
#include "pane/view/PaneScroller.h"
#include "pane/view/access/PaneTextAccess.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QColor>
#include <QElapsedTimer>
#include <QPoint>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class FindBar;
class QMenu;

class ReplyPane : public QAbstractScrollArea, public PaneTextAccess {
    Q_OBJECT
public:
    explicit ReplyPane(QWidget* parent = nullptr);
    ~ReplyPane() override;

    // Every handler of the box runs through this (the window's guard), so no failure leaves
    // it into the event loop.
    void setGuard(std::function<void(const std::function<void()>&)> guard) { guard_ = std::move(guard); }
    void runGuarded(const std::function<void()>& handler) override;

    const ReplyStore& store() const override { return document_.store(); }

    // Received lines: each becomes a line of its own at the end; the caret goes to the end,
    // dropping any selection, and the box scrolls to the new line at its next repaint.
    void appendLines(const LineBatch& batch, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    void appendLine(std::string_view line, LineKind kind = LineKind::Received, ReplyTag tag = 0);
    // Leaves no text, with the caret at the start.
    void clear();

    // Whether lines we send are shown; off unless asked for. The switch holds for lines
    // sent from then on: what is shown already stays.
    bool showsSentLines() const { return showSentLines_; }
    void setShowSentLines(bool on);
    // A line we sent, as the mail side gives it (secrets masked): a line of its own after
    // kSentMark, of the kind Sent. Appended whether or not the switch is on.
    void appendSent(std::string_view shown, ReplyTag tag = 0);
    static constexpr std::string_view kSentMark = "> ";
    // The colour a line's text is painted in.
    QColor lineColour(std::size_t i) const override;
    // Sent lines on the light default palette; other palettes get the same hue made
    // readable on their base (see PaneColours).
    static QColor sentColour() { return {0, 96, 160}; }

    // Lines as in the store: the last one is empty when the text ends in a break.
    std::size_t lineCount() const { return store().lineCount(); }
    std::string_view lineBytes(std::size_t i) const { return store().lineBytes(i); }
    QString shownLine(std::size_t i) const;
    QString toPlainText() const;
    QString selectedText() const;
    std::uint64_t byteSize() const { return store().textSize(); }

    TextPos caret() const override { return caret_; }
    TextPos anchor() const override { return anchor_; }
    bool hasSelection() const { return caret_ != anchor_; }
    void setSelection(TextPos anchor, TextPos caret) override;
    void selectAll() override;
    void copy();
    void cut();
    void paste();
    // Types text at the caret as the keyboard does ('\n' breaks the line).
    void insertTyped(const QString& text) override;
    // Removes the selected text, as Delete does.
    void deleteSelection() override { removeSelection(); }

    // Character offsets of the whole text, as assistive technology and input methods count.
    TextOffsets& textOffsets() const override { return document_.offsets(); }
    // The text an input method is composing, drawn at the caret until it is committed.
    QString preeditText() const { return input_.preedit(); }
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    // Writes the text's bytes (CR LF breaks) to a file; on failure `error` says why.
    bool saveTo(const QString& path, QString* error) const;
    // Asks for a file and saves there; a failure is shown in a box.
    void save();

    ReplyEncoding encoding() const { return store().encoding(); }
    void setEncoding(ReplyEncoding encoding);

    // Selects the next (or previous) match, going round the end; false when there is none.
    // It goes on from the last match (or from where the user last put the caret), not from
    // where arriving lines have moved the caret.
    bool find(const QString& needle, bool backward = false);
    void showFindBar();
    FindBar* findBar() const { return findBar_; }

    // The line whose row is at the top of the view, and where that row begins.
    std::size_t topLine() const { return scroller_.top().line; }
    TextPos topRow() const { return scroller_.top(); }
    // Whether a line is wholly in view, or fills the whole view.
    bool isLineVisible(std::size_t line) const;
    // How many rows a line takes when wrapped at the current width (lays out all of it).
    int rowsOf(std::size_t line) const;
    // Puts the row holding `at` at the top, as far as the end of the text allows.
    void scrollToRow(TextPos at);
    // Applies what is pending now instead of at the next repaint tick.
    void flushPending();

    // The text position under a point of the viewport (the nearest one in view).
    TextPos positionAt(QPoint viewportPoint) const override;
    // The caret's rectangle at a position, in viewport coordinates; above or below the
    // viewport when the position is out of view.
    QRectF cursorRect(TextPos at) const override;
    // The ends of the wrapped row that holds a position.
    TextPos rowStart(TextPos at) const override;
    TextPos rowEnd(TextPos at) const override;
    // The rows as laid out at the current width (lays out more as asked).
    RowLayout& rows() const
    {
        scroller_.syncRows();
        return document_.rows();
    }

    AccessibleAnnouncer& announcer() override { return announcer_; }

    // The context menu as it would pop up (the caller owns it); `clicked` is where the user
    // clicked (the caret when opened from the keyboard).
    QMenu* createContextMenu(std::optional<TextPos> clicked = std::nullopt);
    // Called by createContextMenu after the standard entries, to add more.
    void setContextMenuExtender(std::function<void(QMenu*, TextPos clicked)> extender)
    {
        menuExtender_ = std::move(extender);
    }

signals:
    // The user switched sent lines on or off in the context menu.
    void showSentLinesToggled(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void handleKey(QKeyEvent* event);
    void moveByKey(const CaretMoves::KeyMove& key);
    // After the text changed: the range, the caret's blink, a repaint.
    void textChanged();
    // The text between the anchor and the caret becomes `bytes`; the caret ends after them.
    void replaceSelection(std::string_view bytes);
    void moveCaret(TextPos to, bool select, bool atRowEnd = false);
    // Whether End left the caret at the end of a row cut inside a word (CaretMoves::Caret);
    // any other placing of the caret ends it.
    bool caretAtRowEnd() const { return rowEndCaret_ == caret_; }
    QRectF caretRect() const;
    void userPlacedCaret();
    void ensureCaretVisible() { scroller_.ensureVisible(caret_, caretAtRowEnd()); }
    void scheduleUpdate();
    void removeSelection();
    void restartBlink();
    // After anything that may have moved the caret or the selection: tells assistive
    // technology and input methods, and offers a new selection as PRIMARY (X11).
    void selectionSettled();
    void pastePrimary(QPoint viewportPoint);
    void selectLineAt(QPoint viewportPoint);
    void selectWordAt(QPoint viewportPoint);
    void dragTo(QPoint viewportPoint);
    void updateCaretArea();

    PaneDocument document_;
    // Declared after the document, which they read.
    mutable PaneScroller scroller_{*this, document_};
    CaretMoves moves_{document_};
    PaneInputMethod input_{document_};
    AccessibleAnnouncer announcer_{this, document_};
    TextPos caret_;
    TextPos anchor_;
    std::optional<TextPos> rowEndCaret_;
    // Where find goes on from: the last match, or the selection the user made.
    TextPos findFrom_;
    TextPos findTo_;
    qreal desiredX_ = -1;  // where Up/Down aim, kept across short lines
    bool caretShown_ = true;
    bool dragging_ = false;
    bool showSentLines_ = false;
    QBasicTimer updateTimer_;
    QBasicTimer blinkTimer_;
    FindBar* findBar_ = nullptr;
    std::function<void(const std::function<void()>&)> guard_;
    // A press this soon after a double click, near it, is a triple click.
    QElapsedTimer doubleClickAt_;
    QPoint doubleClickPoint_;
    PrimaryOffer primary_;
    std::function<void(QMenu*, TextPos)> menuExtender_;
};
