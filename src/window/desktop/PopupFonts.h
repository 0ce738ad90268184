// Message boxes and tooltips are windows of their own: they take the application's font
// for their class, which Qt's Windows theme sets from the system's message and status
// fonts (a serif one under Wine), not the font of the window that shows them.
#pragma once

#include <QFont>

// Message boxes and tooltips shown from now on use `font`.
void usePopupFont(const QFont& font);
