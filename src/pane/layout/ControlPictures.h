// The pictures that stand for control bytes (U+2400...) come from a small font the program
// brings itself: Windows may have no font with them, and Wine's font fallback finds none,
// so they would stay blank there.
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

// The built-in font's family (registered on the first call); empty if it could not be.
QString controlPictureFamily();

// Formats that draw every control picture of `text` from the built-in font at the size of
// `font`; none when `text` has none.
QList<QTextLayout::FormatRange> controlPictureFormats(const QString& text, const QFont& font);
