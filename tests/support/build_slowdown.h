// How much slower than a plain build this one runs. Under AddressSanitizer
// every program, the tool started by a test among them, runs two to three
// times slower; a bound on time that catches a fault in a plain build (a
// flood that kept a read loop busy for 10 s and more) scales with it.
#pragma once

namespace dalmora::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr double BuildSlowdown = 3.0;
#else
inline constexpr double BuildSlowdown = 1.0;
#endif

} // namespace dalmora::test
