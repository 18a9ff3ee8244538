// What the fuzz harnesses share: a property that does not hold aborts, which
// libFuzzer reports as a crash and keeps the input that broke it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace dalmora::fuzz {

[[noreturn]] inline void Violation(const char* what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

inline void Check(bool ok, const char* what) {
    if (!ok)
        Violation(what);
}

} // namespace dalmora::fuzz
