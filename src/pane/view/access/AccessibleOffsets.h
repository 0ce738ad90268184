// Character offsets into the pane's text as assistive technology is given them. They are
// the pane's own (TextOffsets) but for the window's blank lines: a line of the program's
// that holds only blanks (the separator after the log-in) is there to be seen as a gap, so
// a screen reader gets it as an empty line, "blank", where the blank it holds would be
// read as a space or as nothing at all. What is shown and saved keeps the blank. Every
// question and every announcement about the pane counts here, so that offsets, caret,
// selection and text agree with each other.
#pragma once

#include "pane/text/ReplyStore.h"
#include "pane/text/TextOffsets.h"

#include <QString>

#include <cstdint>
#include <vector>

class AccessibleOffsets {
public:
    AccessibleOffsets(const ReplyStore& store, TextOffsets& offsets) : store_(store), offsets_(offsets) {}

    std::uint64_t total();
    std::uint64_t lineStart(std::size_t line);
    std::uint64_t lineUnits(std::size_t line);
    // Every place of a blank line is its start; past the end is the end.
    std::uint64_t offsetOf(TextPos at);
    TextPos positionOf(std::uint64_t offset);
    // The text of [start, end), lines joined by '\n', as the offsets count it.
    QString text(std::uint64_t start, std::uint64_t end);

    // Whether a line reads as empty while it holds blanks.
    bool readsEmpty(std::size_t line);

    // Within a line that does not read empty, units are the pane's own.
    TextOffsets& paneOffsets() { return offsets_; }

private:
    // A blank line of the program's: its line and its blanks (one unit each in every
    // encoding the pane has).
    struct Blank {
        std::size_t line;
        std::uint64_t units;
    };
    // Finds the blank lines when the text has changed since it last looked: after an
    // append, only the lines that came; after an edit, all of the program's lines (a
    // walk of the index, never of the text).
    void follow();
    // How many blank lines come before `line`.
    std::size_t blanksBefore(std::size_t line);

    const ReplyStore& store_;
    TextOffsets& offsets_;
    std::vector<Blank> blanks_;
    // hidden_[i]: the units of blanks_[0, i); one more entry than blanks_.
    std::vector<std::uint64_t> hidden_{0};
    std::uint64_t revision_ = UINT64_MAX;
    std::size_t lineCount_ = 0;
};
