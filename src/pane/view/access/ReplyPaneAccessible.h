// What assistive technology (a screen reader, a magnifier, an accessibility inspector)
// gets from the reply pane: an editable text with its characters, words, rows and lines,
// the caret and the selection, served a stretch at a time as asked; what it is told when
// the caret, the selection or the text change comes from AccessibleAnnouncer. The pane may
// hold a gigabyte, so nothing here builds the whole text: offsets are counted by
// AccessibleOffsets (the pane's own, with the window's blank lines read as empty), and a
// request for more than kServedUnits characters at once gets the first kServedUnits of
// them. It reads the pane through PaneTextAccess alone.
#pragma once

#include "pane/view/access/AccessibleAnnouncer.h"
#include "pane/view/access/PaneTextAccess.h"

#include <QAccessibleWidget>

#include <cstdint>

class QAbstractScrollArea;

class ReplyPaneAccessible : public QAccessibleWidget,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleValueInterface {
public:
    // More than a screen reader reads out at once, little enough to hand over in one go.
    static constexpr int kServedUnits = AccessibleAnnouncer::kServedUnits;

    ReplyPaneAccessible(QAbstractScrollArea* widget, PaneTextAccess* pane);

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

    // Where announcements go (see AccessibleAnnouncer): a test's recorder, when set.
    using Listener = AccessibleAnnouncer::Listener;
    static void setListener(Listener listener) { AccessibleAnnouncer::setListener(std::move(listener)); }

private:
    PaneTextAccess* pane() const { return pane_; }
    AccessibleOffsets& offsets() const { return pane_->announcer().offsets(); }
    QWidget* viewport() const;
    // [start, end) of the character, word, sentence, row or line (as `boundary` says) that holds `offset`.
    std::pair<std::uint64_t, std::uint64_t> boundaryRange(std::uint64_t offset,
                                                          QAccessible::TextBoundaryType boundary) const;
    QString textOf(std::uint64_t start, std::uint64_t end) const;

    PaneTextAccess* pane_;
};
