#include "pane/view/PaneColours.h"

#include <algorithm>
#include <cmath>

namespace panecolours {

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

// The colour with its HSL lightness set to `lightness` (0..255), hue and saturation kept,
// in whole 8-bit channels as it is painted.
QColor withLightness(const QColor& c, int lightness)
{
    const QColor hsl = c.toHsl();
    const QColor rgb = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness).toRgb();
    return QColor(rgb.red(), rgb.green(), rgb.blue());
}

}  // namespace

double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor& wanted, const QColor& background, double ratio)
{
    if (contrast(wanted, background) >= ratio)
        return wanted.toRgb();
    // Darker text on a light background, lighter on a dark one: the direction with more
    // room. The first lightness step that reads is the colour closest to the wanted one.
    const bool darken = luminance(background) > 0.18;
    const int step = darken ? -1 : 1;
    for (int l = wanted.toHsl().lightness(); l >= 0 && l <= 255; l += step) {
        const QColor candidate = withLightness(wanted, l);
        if (contrast(candidate, background) >= ratio)
            return candidate;
    }
    return darken ? QColor(Qt::black) : QColor(Qt::white);
}

QColor sentText(const QPalette& palette)
{
    return readableOn(QColor(0, 96, 160), palette.color(QPalette::Base));
}

QColor selectionText(const QPalette& palette)
{
    return palette.color(QPalette::HighlightedText);
}

QColor selectionBackground(const QPalette& palette)
{
    // The text on a selection keeps the palette's colour (often white, which cannot get any
    // lighter), so it is the background that moves.
    return readableOn(palette.color(QPalette::Highlight), selectionText(palette));
}

QColor lineText(const QPalette& palette, LineKind kind)
{
    return kind == LineKind::Sent ? sentText(palette) : palette.color(QPalette::Text);
}

}  // namespace panecolours
