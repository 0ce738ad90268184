// The pane's colours, taken from its palette so that a dark desktop theme gets a readable
// pane too. Contrast is measured as WCAG 2 defines it (relative luminance of sRGB colours);
// 4.5:1 is the level it asks of normal-sized text.
#pragma once

#include "pane/text/TextTypes.h"

#include <QColor>
#include <QPalette>

namespace panecolours {

constexpr double kReadable = 4.5;

// WCAG 2 contrast ratio of two colours: 1 (the same) to 21 (black on white).
double contrast(const QColor& a, const QColor& b);

// `wanted` itself when it reaches `ratio` against `background`; otherwise the same hue made
// darker or lighter (whichever way there is more room) just until it does.
QColor readableOn(const QColor& wanted, const QColor& background, double ratio = kReadable);

// The lines we send: the blue they have always had where it reads well (the light default),
// a lighter one of the same hue on a dark base.
QColor sentText(const QPalette& palette);
// The colour a line's text is painted in: sent lines their own, every other the text's.
QColor lineText(const QPalette& palette, LineKind kind);
// The selection, which is also how a find shows its match: the palette's highlight, with its
// background moved away from the highlighted text's colour where the two are too close.
QColor selectionBackground(const QPalette& palette);
QColor selectionText(const QPalette& palette);

}  // namespace panecolours
