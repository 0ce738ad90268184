// Bounds that tell a frozen window from a slow machine. The sanitizer build does the same
// work several times slower, and CI machines are shared, so such a bound grows with the
// build instead of turning slowness into a failure.
#pragma once

namespace testsupport {

#ifdef POP3CLIENT_SANITIZED
inline constexpr int kSlowBuildFactor = 4;
#else
inline constexpr int kSlowBuildFactor = 1;
#endif

}  // namespace testsupport
