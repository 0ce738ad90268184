// What assistive technology is told of a text pane: its text changes (noted before they
// happen, with the offsets of what goes, and announced after) and its caret and selection
// (compared with what was announced last). All cost nothing while no assistive technology
// listens; a change larger than is ever served at once goes unannounced. It keeps the
// offsets assistive technology counts in (AccessibleOffsets), which what it is told and
// what it asks share.
#pragma once

#include "pane/layout/PaneDocument.h"
#include "pane/view/access/AccessibleOffsets.h"

#include <cstdint>
#include <functional>

class QAccessibleEvent;
class QObject;

class AccessibleAnnouncer : public PaneDocument::ChangeListener {
public:
    // More than a screen reader reads out at once, little enough to hand over in one go.
    static constexpr int kServedUnits = 1 << 20;

    // `widget` is who the events are about.
    AccessibleAnnouncer(QObject* widget, const PaneDocument& document)
        : widget_(widget), offsets_(document.store(), document.offsets())
    {
    }

    void textAboutToChange(TextPos from, TextPos to) override;
    void textChanged(TextPos insertedEnd) override;
    void caretMoved(TextPos caret, TextPos anchor);
    // The accessible interface was made: what it was made with counts as announced.
    void interfaceMade(TextPos caret, TextPos anchor);
    // The offsets of the pane's text as assistive technology is given them.
    AccessibleOffsets& offsets() { return offsets_; }

    // Where announcements go: to Qt's accessibility, which passes them on only while
    // assistive technology listens; or, when set, to this (a test's recorder).
    using Listener = std::function<void(QAccessibleEvent*)>;
    static void setListener(Listener listener);

private:
    QObject* widget_;
    AccessibleOffsets offsets_;
    // The change noted before it happens.
    bool noted_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t removed_ = 0;
    TextPos announcedCaret_;
    TextPos announcedAnchor_;
    // Their offsets as announced; -1 once the text changed (the same numbers may then be
    // other places) or before the first announcement.
    int announcedCaretOffset_ = -1;
    int announcedAnchorOffset_ = -1;
};
