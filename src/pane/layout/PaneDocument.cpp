#include "pane/layout/PaneDocument.h"

#include <algorithm>

void PaneDocument::append(const LineBatch& batch, LineKind kind, ReplyTag tag)
{
    if (batch.empty())
        return;
    const TextPos oldEnd = store_.end();
    if (listener_ != nullptr)
        listener_->textAboutToChange(oldEnd, oldEnd);
    // The empty place after the final break becomes the first new line.
    const std::size_t changed = store_.lineCount() - 1;
    store_.appendLines(batch, kind, tag);
    rows_.invalidateFrom(changed);
    units_.linesChangedFrom(changed);
    offsets_.changedFrom(changed);
    if (listener_ != nullptr)
        listener_->textChanged(store_.end());
}

PaneDocument::Edit PaneDocument::replace(TextPos from, TextPos to, std::string_view bytes)
{
    Edit edit;
    edit.first = std::min(from, to);
    edit.oldEnd = std::max(from, to).line + 1;
    const std::size_t before = store_.lineCount();
    if (listener_ != nullptr)
        listener_->textAboutToChange(from, to);
    edit.end = from == to ? edit.first : store_.remove(from, to);
    if (!bytes.empty())
        edit.end = store_.insert(edit.end, bytes);
    edit.newEnd = edit.oldEnd + store_.lineCount() - before;
    rows_.invalidateFrom(edit.first.line);
    units_.linesReplaced(edit.first.line, edit.oldEnd, edit.newEnd);
    offsets_.changedFrom(edit.first.line);
    if (listener_ != nullptr)
        listener_->textChanged(edit.end);
    return edit;
}

void PaneDocument::clear()
{
    if (listener_ != nullptr)
        listener_->textAboutToChange(TextPos{}, store_.end());
    store_.clear();
    rows_.invalidate();
    units_.clear();
    offsets_.changedFrom(0);
    if (listener_ != nullptr)
        listener_->textChanged(TextPos{});
}

bool PaneDocument::setEncoding(ReplyEncoding encoding)
{
    if (encoding == store_.encoding())
        return false;
    // To a screen reader the whole text is replaced by the same text read anew. The
    // offsets follow the encoding on their own; the rows in view are laid out again when
    // next painted.
    if (listener_ != nullptr)
        listener_->textAboutToChange(TextPos{}, store_.end());
    store_.setEncoding(encoding);
    rows_.invalidate();
    if (listener_ != nullptr)
        listener_->textChanged(store_.end());
    return true;
}

TextPos PaneDocument::clamp(TextPos at) const
{
    at.line = std::min(at.line, store_.lineCount() - 1);
    at.column = LineDecoder(store_.encoding()).boundaryAtOrBefore(store_.lineBytes(at.line), at.column);
    return at;
}
