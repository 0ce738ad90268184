// What the main window gives assistive technology beyond what its widgets say by
// themselves: the window as a frame named with its caption, the boxes named after their
// labels, the status line as a status bar whose every new text is announced at once
// (without moving the focus), and no Tab stop without a name.
#pragma once

class QColor;
class QStatusBar;
class QString;
class QWidget;

namespace windowAccessibility {

// The contrast ratio of two colours as WCAG 2 defines it: 1 to 21; text reads well from 4.5.
double contrastRatio(const QColor& a, const QColor& b);
inline constexpr double kReadable = 4.5;

// Ties the boxes to their labels, names the rest, and keeps the labels' colours readable
// on the palette in use; the window's controls are found by
// their names. Call once the controls exist.
void describe(QWidget* window);

// The status line now says `fullText` (its whole text, however it is shown): assistive
// technology reads it as the status bar's text and announces it.
void announceStatus(QStatusBar* statusBar, const QString& fullText);

// Says `text` at once, as a status announcement that leaves the status line as it is (a
// switch that changed, say).
void announce(QStatusBar* statusBar, const QString& text);

// The role the window's status line reads as, and where its last announcement stands;
// for tests.
QString announcedStatus(const QStatusBar* statusBar);

}  // namespace windowAccessibility
