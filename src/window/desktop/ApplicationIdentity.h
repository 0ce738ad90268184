// What the desktop knows the program by: its icon and its desktop entry.
#pragma once

#include <QString>

namespace identity {

// The reverse-DNS id that names the desktop entry, the AppStream metainfo and the icon
// files that `cmake --install` puts into the icon theme.
QString applicationId();

// Gives the application (and so every window without an icon of its own) the program's
// icon, and ties its windows to the desktop entry, so that taskbars and Wayland
// compositors show that entry's name and icon. Call right after creating the application.
void applyApplicationIdentity();

}  // namespace identity
