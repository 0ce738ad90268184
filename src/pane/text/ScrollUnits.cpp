/*
 * Converts between places in the store and scroll bar units by keeping a sorted list of the long
 * lines, each with a running sum of the extra units before it. Short lines are never listed; their
 * line number alone gives their unit. Both update methods read line sizes from the store, so they
 * have to be called after it has changed. The lookups binary search the list, and clamping a line
 * needs a store with at least one line.
 */
#include "pane/text/ScrollUnits.h"

#include <algorithm>

void ScrollUnits::linesChangedFrom(std::size_t line)
{
    const auto keep = std::lower_bound(long_.begin(), long_.end(), line,
                                       [](const LongLine& l, std::size_t at) { return l.line < at; });
    long_.erase(keep, long_.end());
    // Entries before `line` still hold, so the sum resumes from the last one kept: what came
    // before it plus its own extra.
    std::uint64_t extra = long_.empty() ? 0 : long_.back().extraBefore + extraOf(long_.back().line);
    store_.forEachLongLine(line, kBytesPerUnit, [&](std::size_t i, std::size_t bytes) {
        long_.push_back({i, extra});
        extra += bytes / kBytesPerUnit;
    });
}

std::uint64_t ScrollUnits::total() const
{
    const std::uint64_t extra = long_.empty() ? 0 : long_.back().extraBefore + extraOf(long_.back().line);
    return store_.lineCount() + extra;
}

std::uint64_t ScrollUnits::unitsBefore(std::size_t line) const
{
    const auto after = std::lower_bound(long_.begin(), long_.end(), line,
                                        [](const LongLine& l, std::size_t at) { return l.line < at; });
    if (after == long_.begin())
        return line;
    const LongLine& before = *(after - 1);
    return line + before.extraBefore + extraOf(before.line);
}

std::uint64_t ScrollUnits::unitsOf(TextPos at) const
{
    at.line = std::min(at.line, store_.lineCount() - 1);
    return unitsBefore(at.line) + std::min<std::uint64_t>(at.column / kBytesPerUnit, extraOf(at.line));
}

TextPos ScrollUnits::positionOf(std::uint64_t unit) const
{
    // The last long line that starts at or before the unit.
    const auto after = std::upper_bound(long_.begin(), long_.end(), unit,
                                        [](std::uint64_t u, const LongLine& l) { return u < l.line + l.extraBefore; });
    std::uint64_t extraBefore = 0;
    if (after != long_.begin()) {
        const LongLine& l = *(after - 1);
        const std::uint64_t start = l.line + l.extraBefore;
        const std::uint64_t extra = extraOf(l.line);
        if (unit <= start + extra)
            return {l.line, (unit - start) * kBytesPerUnit};
        extraBefore = l.extraBefore + extra;
    }
    const std::uint64_t line = std::min<std::uint64_t>(unit - extraBefore, store_.lineCount() - 1);
    return {line, 0};
}

void ScrollUnits::linesReplaced(std::size_t first, std::size_t oldEnd, std::size_t newEnd)
{
    std::vector<LongLine> rebuilt;
    rebuilt.reserve(long_.size() + (newEnd - first));
    std::size_t k = 0;
    for (; k < long_.size() && long_[k].line < first; ++k)
        rebuilt.push_back(long_[k]);
    for (std::size_t i = first; i < newEnd; ++i)
        if (extraOf(i) > 0)
            rebuilt.push_back({i, 0});
    // Old entries in [first, oldEnd) are dropped here. The sums wait for the pass below, when the
    // final order is known.
    for (; k < long_.size(); ++k)
        if (long_[k].line >= oldEnd)
            rebuilt.push_back({long_[k].line - oldEnd + newEnd, 0});
    std::uint64_t extra = 0;
    for (LongLine& l : rebuilt) {
        l.extraBefore = extra;
        extra += extraOf(l.line);
    }
    long_ = std::move(rebuilt);
}
