#include "trace.h"

#include <cstdio>

namespace dalmora::cli {

namespace {

Clock::time_point programStart = Clock::now();

} // namespace

void StartClock() {
    programStart = Clock::now();
}

long long ElapsedMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - programStart)
        .count();
}

void Trace::line(const std::string& text) const {
    if (!enabled_)
        return;
    std::fprintf(stderr, "%7lld ms  %s\n", ElapsedMs(), text.c_str());
    std::fflush(stderr);
}

} // namespace dalmora::cli
