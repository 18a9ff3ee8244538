// The few options of the desktop program, answered before any window or
// display is touched.
#pragma once

#include <cstdio>
#include <optional>

namespace dalmora::app {

// Answers --help (-h) and --version on `out` and gives the exit status (0).
// Nothing for any other command line: the program goes on to its window, and
// the arguments stay for Qt (-platform, -style, ...).
std::optional<int> AnswerCommandLine(int argc, char* argv[], std::FILE* out);

} // namespace dalmora::app
