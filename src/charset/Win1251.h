// Windows-1251, the single-byte code page of every text the program sends and shows.
#pragma once

#include <string>
#include <string_view>

namespace mail {

// One byte as its Windows-1251 character (0x98 as U+0098, see below).
char16_t win1251Char(unsigned char byte);

// Each byte as its Windows-1251 character. Byte 0x98, unassigned, maps to U+0098 as
// Windows itself does, so no received byte is lost on the way to the screen.
std::u16string win1251ToUtf16(std::string_view bytes);

// Each character as its Windows-1251 byte; a character the code page lacks becomes "?".
std::string utf16ToWin1251(std::u16string_view text);

// UTF-8 (the literals of these UTF-8 source files, the names in a certificate) as
// Windows-1251, read by the one UTF-8 rule (Utf8Sequence.h): each byte of a malformed,
// overlong, surrogate or cut sequence is one "?".
std::string utf8ToWin1251(std::string_view utf8);
std::string win1251ToUtf8(std::string_view bytes);

}  // namespace mail
