/*
 * Splits the control pictures of a text into runs and gives each run a format that switches it to
 * the built-in font's family. RowLayout::piece hands the result to its QTextLayout, so the ranges
 * are unit indices into that very text. The font is registered once, when the first picture turns
 * up.
 */
#include "pane/layout/ControlPictures.h"

#include <QFontDatabase>
#include <QStringList>

namespace {

// The block's pictures with glyphs: U+2400..U+2426.
bool isControlPicture(QChar c)
{
    return c.unicode() >= 0x2400 && c.unicode() <= 0x2426;
}

}  // namespace

QString controlPictureFamily()
{
    static const QString family = [] {
        Q_INIT_RESOURCE(controlpictures);
        const int id = QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/control-pictures.ttf"));
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.first();
    }();
    return family;
}

QList<QTextLayout::FormatRange> controlPictureFormats(const QString& text, const QFont& font)
{
    QList<QTextLayout::FormatRange> ranges;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (!isControlPicture(text[i]))
            continue;
        qsizetype end = i + 1;
        while (end < size && isControlPicture(text[end]))
            ++end;
        // Only a text that has a picture gets here, so others never load the font; without a
        // family the text keeps its own font.
        if (ranges.isEmpty()) {
            if (controlPictureFamily().isEmpty())
                return ranges;
        }
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(i);
        range.length = static_cast<int>(end - i);
        QFont pictures = font;
        pictures.setFamilies({controlPictureFamily()});
        range.format.setFont(pictures, QTextCharFormat::FontPropertiesAll);
        ranges.append(range);
        i = end - 1;
    }
    return ranges;
}
