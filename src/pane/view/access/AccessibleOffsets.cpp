/*
 * Turns the pane's own text offsets into those given to assistive technology and back, by leaving
 * out the blanks of the program's blank lines. A list of those lines, in line order, and a running
 * sum of their units are shared by the queries; follow() brings both up to date before they are
 * read, either directly or through blanksBefore(). Going out, the blanks hidden before a place are
 * subtracted; coming in, a binary search finds how many to add back.
 */
#include "pane/view/access/AccessibleOffsets.h"

#include <algorithm>

namespace {

// An empty line has nothing to hide, so it does not count, and a tab makes a line not blank.
bool allBlanks(std::string_view bytes)
{
    return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == ' '; });
}

}  // namespace

void AccessibleOffsets::follow()
{
    const std::size_t count = store_.lineCount();
    if (store_.revision() == revision_ && count == lineCount_)
        return;
    // Appends leave the revision as it was and change only the lines from the old last
    // one (the empty place after the final break) on.
    std::size_t from = 0;
    if (store_.revision() == revision_ && count > lineCount_ && lineCount_ > 0)
        from = lineCount_ - 1;
    const auto kept = std::lower_bound(blanks_.begin(), blanks_.end(), from,
                                       [](const Blank& b, std::size_t line) { return b.line < line; });
    blanks_.erase(kept, blanks_.end());
    // Blanks of 1 and 3 units give {0, 1, 4}. The leading 0 survives the cut, so back() below has
    // a sum to build on.
    hidden_.resize(blanks_.size() + 1);
    store_.forEachLineOfKind(LineKind::Program, from, [this](std::size_t line, std::size_t bytes) {
        if (allBlanks(store_.lineBytes(line))) {
            blanks_.push_back({line, bytes});
            hidden_.push_back(hidden_.back() + bytes);
        }
    });
    revision_ = store_.revision();
    lineCount_ = count;
}

std::size_t AccessibleOffsets::blanksBefore(std::size_t line)
{
    follow();
    const auto it = std::lower_bound(blanks_.begin(), blanks_.end(), line,
                                     [](const Blank& b, std::size_t l) { return b.line < l; });
    return static_cast<std::size_t>(it - blanks_.begin());
}

bool AccessibleOffsets::readsEmpty(std::size_t line)
{
    const std::size_t k = blanksBefore(line);
    return k < blanks_.size() && blanks_[k].line == line;
}

std::uint64_t AccessibleOffsets::total()
{
    follow();
    return offsets_.total() - hidden_.back();
}

std::uint64_t AccessibleOffsets::lineStart(std::size_t line)
{
    line = std::min(line, store_.lineCount() - 1);
    return offsets_.lineStart(line) - hidden_[blanksBefore(line)];
}

std::uint64_t AccessibleOffsets::lineUnits(std::size_t line)
{
    return readsEmpty(line) ? 0 : offsets_.lineUnits(line);
}

std::uint64_t AccessibleOffsets::offsetOf(TextPos at)
{
    const std::uint64_t own = offsets_.offsetOf(at);
    const std::size_t k = blanksBefore(std::min(at.line, store_.lineCount() - 1));
    std::uint64_t hidden = hidden_[k];
    // In a blank line whose own start is 10, column 1 has own offset 11 and 1 unit hidden, so it
    // gives 10, as column 0 does.
    if (k < blanks_.size() && blanks_[k].line == at.line)
        hidden += std::min<std::uint64_t>(at.column, blanks_[k].units);
    return own - hidden;
}

TextPos AccessibleOffsets::positionOf(std::uint64_t offset)
{
    follow();
    // The blank lines that start before `offset` (as counted here) are behind it: their
    // starts grow with each, since every line has its break.
    std::size_t low = 0;
    std::size_t high = blanks_.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (offsets_.lineStart(blanks_[mid].line) - hidden_[mid] < offset)
            low = mid + 1;
        else
            high = mid;
    }
    // For the lines "ab", " " and "c", offset 3 adds nothing and is the blank line's start; offset
    // 4 adds 1 and is "c", at 5 in the pane's own count.
    return offsets_.positionOf(offset + hidden_[low]);
}

QString AccessibleOffsets::text(std::uint64_t start, std::uint64_t end)
{
    if (end <= start)
        return {};
    const TextPos from = positionOf(start);
    const TextPos to = positionOf(end);
    std::u16string out;
    TextPos at = from;
    for (std::size_t k = blanksBefore(from.line); k < blanks_.size() && blanks_[k].line <= to.line; ++k) {
        const TextPos blankStart{blanks_[k].line, 0};
        if (at < blankStart)
            out += store_.text(at, std::min(blankStart, to));
        at = std::max(at, TextPos{blanks_[k].line, static_cast<std::size_t>(blanks_[k].units)});
        if (at >= to)
            break;
    }
    if (at < to)
        out += store_.text(at, to);
    return QString::fromStdU16String(out);
}
