// Saving the pane's text: its bytes with CR LF breaks, leaving out sent and program lines
// (each with its break), so a file holds exactly what the server sent and the user typed.
#pragma once

#include "pane/text/ReplyStore.h"

#include <string>

// On failure says why in `error` and leaves any existing file's fate to the system (the
// store itself is untouched).
bool saveText(const ReplyStore& store, const std::string& path, std::string& error);
