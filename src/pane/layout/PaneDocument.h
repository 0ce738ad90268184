// The pane's document: its text and what is derived from it (the rows laid out, the scroll
// bar's units, the character offsets), kept in step. Every change of the text goes through
// here (append, replace, clear, a new encoding), and here alone the derived parts and the
// one change listener (what assistive technology is told) hear of it, once per change.
#pragma once

#include "pane/layout/RowLayout.h"
#include "pane/text/ReplyStore.h"
#include "pane/text/ScrollUnits.h"
#include "pane/text/TextOffsets.h"

#include <cstddef>
#include <string_view>

class PaneDocument {
public:
    // Told before a change what text goes, and after it where the text that came in ends.
    class ChangeListener {
    public:
        virtual void textAboutToChange(TextPos from, TextPos to) = 0;
        virtual void textChanged(TextPos insertedEnd) = 0;

    protected:
        ~ChangeListener() = default;
    };

    PaneDocument() = default;
    PaneDocument(const PaneDocument&) = delete;
    PaneDocument& operator=(const PaneDocument&) = delete;

    void setChangeListener(ChangeListener* listener) { listener_ = listener; }

    const ReplyStore& store() const { return store_; }
    // Laid out on demand, also by queries that change nothing the user sees.
    RowLayout& rows() const { return rows_; }
    const ScrollUnits& units() const { return units_; }
    TextOffsets& offsets() const { return offsets_; }

    // Each line of the batch becomes a line of its own at the end.
    void append(const LineBatch& batch, LineKind kind, ReplyTag tag);

    // What an edit did: lines [first.line, oldEnd) became lines [first.line, newEnd), and
    // the bytes that came in end at `end`.
    struct Edit {
        TextPos first;
        std::size_t oldEnd = 0;
        std::size_t newEnd = 0;
        TextPos end;
    };
    // The text between two places becomes `bytes` ('\n' is a line break).
    Edit replace(TextPos from, TextPos to, std::string_view bytes);
    void clear();
    // False when it is the encoding already.
    bool setEncoding(ReplyEncoding encoding);

    // The nearest place at or before `at` where a character begins.
    TextPos clamp(TextPos at) const;

private:
    ReplyStore store_;
    mutable RowLayout rows_{store_};
    ScrollUnits units_{store_};
    mutable TextOffsets offsets_{store_};
    ChangeListener* listener_ = nullptr;
};
