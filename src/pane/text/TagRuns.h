// Which exchange each line of the pane belongs to, kept as runs of lines (one per reply,
// never one per line) that follow the lines as they are appended, inserted and removed.
#pragma once

#include "pane/text/TextTypes.h"

#include <cstddef>
#include <vector>

class TagRuns {
public:
    // Lines [first, lineCount - 1) were appended with `tag`; the last line of `lineCount`
    // is the empty place after the final break, which carries none.
    void appended(std::size_t first, std::size_t lineCount, ReplyTag tag);
    // Lines were inserted after line `at` (count > 0) or the lines after `at` up to and
    // including `at + removed` were removed: the runs follow their lines.
    void inserted(std::size_t at, std::size_t count);
    void removed(std::size_t at, std::size_t removed);
    void clear();

    // The tag of line `i`, and the lines around it that carry it, in a text of `lineCount`.
    ReplyTag tagOf(std::size_t i) const;
    TagRun runOf(std::size_t i, std::size_t lineCount) const;

private:
    // Where the run holding line `i` sits in starts_ (starts_.size() when before the first).
    std::size_t indexOf(std::size_t i) const;

    // Sorted by first line; a run lasts until the next one begins.
    struct Start {
        std::size_t first;
        ReplyTag tag;
    };
    std::vector<Start> starts_;
};
