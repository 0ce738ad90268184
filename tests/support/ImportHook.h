// A Windows test program's own stand-in for a function it imports from a system DLL, as a
// POSIX test program puts its own definition in front of the C library's: the running
// program's import table is pointed at the replacement. Calls from the program's own code
// (the product's libraries are linked into it) then reach the replacement; the DLLs that
// Windows and Qt bring keep theirs.
#pragma once

namespace testsupport {

// Points every import of `function` from `dll` (a name such as "ws2_32.dll", in any case)
// by the running program at `replacement`. True when at least one was found and changed.
// Always false outside Windows.
bool replaceImport(const char* dll, const char* function, void* replacement);

}  // namespace testsupport
