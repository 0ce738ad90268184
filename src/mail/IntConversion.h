// The text-to-integer conversion the port box goes through.
#pragma once

#include <cstdint>
#include <string>

namespace mail {

// Accepts leading blanks, one optional sign, then decimal digits or a hexadecimal number
// introduced by "$", "x", "X", "0x" or "0X" (a 32-bit two's-complement value, so "$FFFFFFFF"
// is -1). Anything else, an empty text and a trailing blank included, throws EConvertError
// with "'<text>' is not a valid integer value".
std::int32_t strToInt(const std::string& text);

}  // namespace mail
