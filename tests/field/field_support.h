// What the field-fault tests share: the process's CPU share and memory,
// the descriptors it holds, and runs of this same test program as a child in
// a guarded mode (no process may be started; mounts of its own).
#pragma once

#include "tests/support/resident_memory.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace dalmora::test {

// The environment variable that puts the test program into a child mode, and
// the one through which main() says why a mode could not be set up.
inline constexpr const char* FieldModeVariable = "DALMORA_FIELD_MODE";
inline constexpr const char* FieldModeErrorVariable = "DALMORA_FIELD_MODE_ERROR";
// Any attempt to start a process or run a program kills the process (SIGSYS).
inline constexpr const char* NoSpawnMode = "no-spawn";
// The process has a mount namespace of its own; its mounts vanish with it.
inline constexpr const char* PrivateMountsMode = "private-mounts";

// Sets up the child mode named in the environment, if any; called first thing
// in main(), while the process has one thread. Failures go into
// FieldModeErrorVariable for the tests to report.
void EnterFieldMode();
// The current child mode ("" in a normal run).
std::string FieldMode();
// Why the mode could not be set up ("" when it was).
std::string FieldModeError();

struct ChildRun {
    bool exited = false; // ended by exit (else by a signal, or it hung)
    int exitCode = -1;   // when exited
    int signal = 0;      // when killed by a signal
    bool timedOut = false;
    std::string output; // standard output and standard error together
};

// Runs this test program again with --gtest_filter=`filter` (disabled tests
// included) in child mode `mode`; kills it after `timeout`.
ChildRun RunSelf(const std::string& filter, const std::string& mode,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The process's CPU time (all threads) over a `wall` of the event loop run
// as a real application would run it (blocking while there is nothing to do),
// as a share of the wall time: 0.01 is 1 %.
double CpuShareWhileIdle(std::chrono::milliseconds wall = std::chrono::milliseconds(1000));

// True when one of the process's descriptors refers to `path`.
bool HoldsDescriptorOn(const std::string& path);
// The number of open descriptors of the process.
int OpenDescriptorCount();

} // namespace dalmora::test
