/*
 * Asks the ntdll already loaded in the process for Wine's export, so nothing needs releasing.
 */
#include "support/UnderWine.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace testsupport {

bool runsUnderWine()
{
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace testsupport
