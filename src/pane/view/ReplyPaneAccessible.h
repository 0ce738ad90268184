// What assistive technology (a screen reader, a magnifier, an accessibility inspector)
// gets from the reply pane: an editable text with its characters, words, rows and lines,
// the caret and the selection, served piece by piece as asked, and told when the caret,
// the selection or the text change. The pane may hold a gigabyte, so nothing here builds
// the whole text: offsets are counted by TextOffsets, and a request for more than
// kServedUnits characters at once gets the first kServedUnits of them.
#pragma once

#include "pane/text/ReplyStore.h"

#include <QAccessibleWidget>

#include <cstdint>
#include <functional>

class ReplyPane;

class ReplyPaneAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleValueInterface {
public:
    // More than a screen reader reads out at once, little enough to hand over in one go.
    static constexpr int kServedUnits = 1 << 20;

    explicit ReplyPaneAccessible(ReplyPane* pane);

    // Makes Qt ask us for every ReplyPane; idempotent.
    static void install();

    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    // Text.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // Editable text.
    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

    // Value: the text itself, as platforms without a text interface read an edit box.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    // Announcements, made by the pane. A text change is noted before it happens (the
    // offsets of what goes) and announced after; the caret and the selection are compared
    // with what was announced last. All cost nothing while no assistive technology listens.
    struct Change {
        bool listening = false;
        std::uint64_t offset = 0;
        std::uint64_t removed = 0;
    };
    static Change noteChange(ReplyPane* pane, TextPos from, TextPos to);
    static void announceChange(ReplyPane* pane, const Change& change, TextPos insertedEnd);
    static void announceCaret(ReplyPane* pane);
    // Where announcements go: to Qt's accessibility, which passes them on only while
    // assistive technology listens; or, when set, to this (a test's recorder).
    using Listener = std::function<void(QAccessibleEvent*)>;
    static void setListener(Listener listener);

private:
    ReplyPane* pane() const;
    // [start, end) of the character, word, sentence, row or line (as `boundary` says) that holds `offset`.
    std::pair<std::uint64_t, std::uint64_t> boundaryRange(std::uint64_t offset,
                                                          QAccessible::TextBoundaryType boundary) const;
    QString textOf(std::uint64_t start, std::uint64_t end) const;

    TextPos announcedCaret_;
    TextPos announcedAnchor_;
};
