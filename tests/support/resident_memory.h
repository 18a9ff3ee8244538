// The resident memory of the test process, for tests that show that
// something does not make the program grow.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace dalmora::test {

// Resident memory of the process (VmRSS), in KiB; -1 when it cannot be read.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace dalmora::test
