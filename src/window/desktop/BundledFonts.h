// Fonts shipped beside the program (a "fonts" folder next to it), for systems that lack
// the one the window asks for: Windows has no Liberation Sans.
#pragma once

// Registers every .ttf in that folder with the application; nothing when there is none.
void loadBundledFonts();
