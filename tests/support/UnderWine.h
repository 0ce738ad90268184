// Whether a Windows test program runs under Wine, and the test outcomes Wine cannot give.
#pragma once

#include <QTest>

namespace testsupport {

// True only in a Windows program that Wine runs (its ntdll exports wine_get_version,
// Windows' own does not); always false elsewhere.
bool runsUnderWine();

}  // namespace testsupport

// Wine 8 hands a peer's reset (RST) to recv() as an orderly close (0 bytes) where
// Windows fails it with WSAECONNRESET (10054): what the program does with a reset on a
// read can be seen on Windows and POSIX only. Skips the current test or data row there.
#define SKIP_IF_WINE_HIDES_RESETS()                                                                                    \
    do {                                                                                                               \
        if (testsupport::runsUnderWine())                                                                              \
            QSKIP("Wine reads a peer's reset as an orderly close, never as WSAECONNRESET (10054) like Windows");       \
    } while (false)
