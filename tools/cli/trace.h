// The program's clock, its output, and the trace: lines on standard error
// with the milliseconds since start.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace dalmora::cli {

using Clock = std::chrono::steady_clock;

// Milliseconds since the program started.
long long ElapsedMs();
// Marks the program's start for ElapsedMs.
void StartClock();

// Gives each of the standard descriptors 0, 1 and 2 that the caller closed
// (`>&-`) a stand-in on /dev/null, opened for reading only: a port or a
// file opened later never takes its number, so no text meant for the
// terminal reaches the line, and a write there fails as on the closed one.
void KeepStandardDescriptors();

// Writes `size` bytes to `stream` (standard output or standard error) and
// flushes them. A write that fails (a reader that has gone away, a closed
// descriptor, a terminal that hung up) marks the output as lost; nothing more
// is written to that stream. False when the bytes did not go out.
bool Emit(std::FILE* stream, const char* bytes, std::size_t size);
// True when some output could not be written: by Emit, or by any other write
// to standard output or standard error (their error flags).
bool OutputLost();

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
