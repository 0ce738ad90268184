// Find in the pane's text: the next match of a needle after a place (backward: the nearest
// one that begins before it), ignoring case (Latin and Cyrillic), going round the end of the
// text once. Single-byte encodings are searched in their bytes, UTF-8 line by line decoded.
#pragma once

#include "pane/text/ReplyStore.h"

#include <optional>
#include <string_view>

std::optional<TextMatch> findText(const ReplyStore& store, std::u16string_view needle, TextPos from, bool backward);
