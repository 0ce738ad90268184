// Where the caret stops in a stretch of shown text: whole characters as a reader sees them
// (grapheme clusters: a letter with its accents, a flag, an emoji joined with ZWJ, a Hangul
// syllable in jamo), and words the way Qt's own text boxes step over them. Pure functions
// on UTF-16 text, which may be a whole line or a window cut from a long one; positions are
// indices into that text.
#pragma once

#include <QStringView>

#include <utility>

namespace textstops {

// The next cluster boundary after `pos` (the text's end at most).
qsizetype nextCluster(QStringView text, qsizetype pos);
// The previous cluster boundary before `pos` (0 at least).
qsizetype previousCluster(QStringView text, qsizetype pos);
// `pos` itself when it is a boundary, else the start of the cluster it falls into.
qsizetype clusterStart(QStringView text, qsizetype pos);

// Ctrl+Right: past the word (or the run of punctuation) at `pos`, then past the blanks
// after it; the text's end at most.
qsizetype nextWordStop(QStringView text, qsizetype pos);
// Ctrl+Left: back over blanks, then to the start of the word (or punctuation run) before.
qsizetype previousWordStop(QStringView text, qsizetype pos);
// What a double click at `pos` selects: the word, the run of punctuation or the run of
// blanks that the character at `pos` belongs to; [pos, pos) at the end of the text.
std::pair<qsizetype, qsizetype> wordAt(QStringView text, qsizetype pos);

}  // namespace textstops
