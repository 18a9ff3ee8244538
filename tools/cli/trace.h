// The program's clock and the trace: lines on standard error with the
// milliseconds since start.
#pragma once

#include <chrono>
#include <string>

namespace dalmora::cli {

using Clock = std::chrono::steady_clock;

// Milliseconds since the program started.
long long ElapsedMs();
// Marks the program's start for ElapsedMs.
void StartClock();

// Lines on standard error with the milliseconds since start, when enabled.
class Trace {
public:
    explicit Trace(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }
    void line(const std::string& text) const;

private:
    bool enabled_;
};

} // namespace dalmora::cli
