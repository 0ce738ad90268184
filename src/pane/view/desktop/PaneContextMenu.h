// The context menu of a text pane: the edit entries, find and save, the encoding and the
// switch for sent lines. It knows the pane only as what it shows and what its entries do.
#pragma once

#include "pane/text/TextTypes.h"

#include <functional>

class QMenu;
class QWidget;

struct ContextMenuState {
    bool hasSelection = false;
    bool canPaste = false;
    bool empty = true;
    ReplyEncoding encoding = ReplyEncoding::Windows1251;
    bool showsSentLines = false;
};

struct ContextMenuActions {
    // Every entry runs through this.
    std::function<void(const std::function<void()>&)> guard;
    std::function<void()> cut;
    std::function<void()> copy;
    std::function<void()> paste;
    std::function<void()> remove;
    std::function<void()> selectAll;
    std::function<void()> find;
    std::function<void()> save;
    std::function<void(ReplyEncoding)> setEncoding;
    std::function<void(bool)> showSentLines;
};

// The menu as it would pop up; the caller owns it.
QMenu* buildContextMenu(QWidget* parent, const ContextMenuState& state, const ContextMenuActions& actions);
