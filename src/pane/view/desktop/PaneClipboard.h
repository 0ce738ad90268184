// A text pane and the clipboard: copies of any size (a large one hands over a snapshot of
// the bytes, turned into characters only when someone pastes), and the PRIMARY selection of
// X11, offered whenever the selection settles on something new.
#pragma once

#include "pane/text/ReplyStore.h"

#include <QString>

namespace paneclipboard {

// The characters between two places as shown, lines joined by '\n'.
QString textBetween(const ReplyStore& store, TextPos from, TextPos to);
// Puts the text between two places on the clipboard, or in PRIMARY.
void copy(const ReplyStore& store, TextPos anchor, TextPos caret, bool selectionClipboard);
// Whether the clipboard offers text, asked without building it.
bool canPaste();
QString text(bool selectionClipboard);
bool hasPrimary();

}  // namespace paneclipboard

class PrimaryOffer {
public:
    // Offers the selection as PRIMARY, unless there is none or it was offered already.
    void offer(const ReplyStore& store, TextPos anchor, TextPos caret);
    // A selection here counts as offered.
    void offered(TextPos anchor, TextPos caret)
    {
        anchor_ = anchor;
        caret_ = caret;
    }

private:
    TextPos anchor_;
    TextPos caret_;
};
