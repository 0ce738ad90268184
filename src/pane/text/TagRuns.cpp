/*
 * Finds a line's tag by binary search in a sorted list of run starts. Neighbouring runs differ in
 * tag and the first one is never untagged; appending and removing both merge or drop starts to
 * keep it so. Lines before the first start read as tag 0.
 */
#include "pane/text/TagRuns.h"

#include <algorithm>

void TagRuns::appended(std::size_t first, std::size_t lineCount, ReplyTag tag)
{
    // The place after the final break carries no tag, so its run (if any) starts anew here.
    while (!starts_.empty() && starts_.back().first >= first)
        starts_.pop_back();
    // A reply with the tag of the run before it extends that run: appended(0, 4, 7) and then
    // appended(3, 6, 7) leave {0, 7} and {5, 0}.
    if (starts_.empty() ? tag != 0 : starts_.back().tag != tag)
        starts_.push_back({first, tag});
    if (tag != 0)
        starts_.push_back({lineCount - 1, 0});
}

std::size_t TagRuns::indexOf(std::size_t i) const
{
    auto after = std::upper_bound(starts_.begin(), starts_.end(), i,
                                  [](std::size_t line, const Start& run) { return line < run.first; });
    if (after == starts_.begin())
        return starts_.size();
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

ReplyTag TagRuns::tagOf(std::size_t i) const
{
    const std::size_t k = indexOf(i);
    return k == starts_.size() ? 0 : starts_[k].tag;
}

TagRun TagRuns::runOf(std::size_t i, std::size_t lineCount) const
{
    const std::size_t k = indexOf(i);
    if (k == starts_.size())
        return {0, starts_.empty() ? lineCount : starts_.front().first, 0};
    return {starts_[k].first, k + 1 < starts_.size() ? starts_[k + 1].first : lineCount, starts_[k].tag};
}

void TagRuns::inserted(std::size_t at, std::size_t count)
{
    // A run that starts at `at` itself stays put, so the new lines join the run holding `at`.
    for (Start& run : starts_)
        if (run.first > at)
            run.first += count;
}

void TagRuns::removed(std::size_t at, std::size_t removed)
{
    if (removed == 0)
        return;
    // Runs that began on a removed line now begin right after `at`; of those the last one
    // holds the line that moved there.
    std::vector<Start> kept;
    kept.reserve(starts_.size());
    for (Start run : starts_) {
        if (run.first > at + removed)
            run.first -= removed;
        else if (run.first > at)
            run.first = at + 1;
        // With at 2 and removed 3, starts 4 and 6 both land on 3, and the later one wins.
        if (!kept.empty() && kept.back().first == run.first)
            kept.back() = run;
        else
            kept.push_back(run);
    }
    starts_.clear();
    // Dropping runs can bring equal tags together or leave an untagged run in front; both are
    // folded away here.
    for (const Start& run : kept)
        if (starts_.empty() ? run.tag != 0 : starts_.back().tag != run.tag)
            starts_.push_back(run);
}

void TagRuns::clear()
{
    starts_.clear();
    starts_.shrink_to_fit();
}
