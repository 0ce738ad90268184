// What the main window gives assistive technology beyond what its widgets say by
// themselves: the window as a frame named with its caption, the boxes named after their
// labels, the status line as a status bar whose every new text is announced at once
// (without moving the focus), and no Tab stop without a name.
#pragma once

class QStatusBar;
class QString;
class QWidget;

namespace windowAccessibility {

// Ties the boxes to their labels and names the rest; the window's controls are found by
// their names. Call once the controls exist.
void describe(QWidget* window);

// The status line now says `fullText` (its whole text, however it is shown): assistive
// technology reads it as the status bar's text and announces it.
void announceStatus(QStatusBar* statusBar, const QString& fullText);

// The role the window's status line reads as, and where its last announcement stands;
// for tests.
QString announcedStatus(const QStatusBar* statusBar);

}  // namespace windowAccessibility
