#include "pane/layout/TextStops.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <string_view>

namespace textstops {

namespace {

// The characters at which Qt's text boxes end a word even without a blank: a run of them
// is a word of its own for Ctrl+arrows and the double click.
bool isSeparator(char16_t c)
{
    static constexpr std::u16string_view kSeparators = u".,?!@#$:;-<>[](){}=/+%&^*'\"`~|\\";
    return kSeparators.find(c) != std::u16string_view::npos;
}

// Whether the code point that the unit at `i` belongs to is a blank.
bool isBlank(QStringView text, qsizetype i)
{
    const char16_t c = text[i].unicode();
    if (QChar::isLowSurrogate(c) && i > 0 && QChar::isHighSurrogate(text[i - 1].unicode()))
        return QChar::isSpace(QChar::surrogateToUcs4(text[i - 1].unicode(), c));
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
        return QChar::isSpace(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
    return QChar::isSpace(c);
}

bool isSeparatorAt(QStringView text, qsizetype i)
{
    return isSeparator(text[i].unicode());
}

bool isWordAt(QStringView text, qsizetype i)
{
    return !isBlank(text, i) && !isSeparatorAt(text, i);
}

qsizetype clamped(QStringView text, qsizetype pos)
{
    return std::clamp<qsizetype>(pos, 0, text.size());
}

// A word stop that would fall inside a cluster (a combining accent after a separator)
// moves to the cluster's end going forward and its start going back, so no step ever
// splits a character.
qsizetype snapForward(QStringView text, qsizetype pos)
{
    const qsizetype start = clusterStart(text, pos);
    return start == pos ? pos : nextCluster(text, start);
}

// A run from a stop: the same test holds for every unit up to the returned end.
template <typename Test> qsizetype runForward(QStringView text, qsizetype pos, Test test)
{
    while (pos < text.size() && test(text, pos))
        ++pos;
    return pos;
}

template <typename Test> qsizetype runBackward(QStringView text, qsizetype pos, Test test)
{
    while (pos > 0 && test(text, pos - 1))
        --pos;
    return pos;
}

// Qt's rule for Ctrl+Right and for the end of a double-clicked word: a run of separators
// or a run of word characters (none when at a blank).
qsizetype endOfWord(QStringView text, qsizetype pos)
{
    if (pos >= text.size())
        return pos;
    if (isSeparatorAt(text, pos))
        return runForward(text, pos + 1, isSeparatorAt);
    return runForward(text, pos, isWordAt);
}

qsizetype startOfPreviousWord(QStringView text, qsizetype pos)
{
    pos = runBackward(text, pos, isBlank);
    if (pos > 0 && isSeparatorAt(text, pos - 1))
        return runBackward(text, pos - 1, isSeparatorAt);
    return runBackward(text, pos, isWordAt);
}

}  // namespace

qsizetype nextCluster(QStringView text, qsizetype pos)
{
    pos = clamped(text, pos);
    if (pos >= text.size())
        return text.size();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    const qsizetype next = finder.toNextBoundary();
    return next < 0 ? text.size() : next;
}

qsizetype previousCluster(QStringView text, qsizetype pos)
{
    pos = clamped(text, pos);
    if (pos <= 0)
        return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

qsizetype clusterStart(QStringView text, qsizetype pos)
{
    pos = clamped(text, pos);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(pos);
    if (finder.isAtBoundary())
        return pos;
    const qsizetype previous = finder.toPreviousBoundary();
    return previous < 0 ? 0 : previous;
}

qsizetype nextWordStop(QStringView text, qsizetype pos)
{
    pos = clamped(text, pos);
    if (pos >= text.size())
        return pos;
    pos = endOfWord(text, pos);
    pos = runForward(text, pos, isBlank);
    return snapForward(text, pos);
}

qsizetype previousWordStop(QStringView text, qsizetype pos)
{
    pos = clamped(text, pos);
    return clusterStart(text, startOfPreviousWord(text, pos));
}

std::pair<qsizetype, qsizetype> wordAt(QStringView text, qsizetype pos)
{
    // As Qt's text boxes do: back to the start of the word that ends at or covers the
    // character after `pos`, then forward to that word's end. A click on a run of blanks
    // takes the word before it; at the start of a line's blanks it takes nothing.
    pos = clamped(text, pos);
    qsizetype start = pos;
    if (pos > 0) {
        const bool atEnd = pos == text.size();
        if (atEnd && (isBlank(text, pos - 1) || isSeparatorAt(text, pos - 1)))
            return {pos, pos};
        start = startOfPreviousWord(text, atEnd ? pos : pos + 1);
    }
    start = clusterStart(text, start);
    return {start, snapForward(text, endOfWord(text, start))};
}

}  // namespace textstops
