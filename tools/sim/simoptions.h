// The command line of dalmora-sim.
#pragma once

#include "frameparser.h"
#include "replypolicy.h"
#include "words.h"

#include <optional>
#include <span>
#include <string>

namespace dalmora::sim {

inline constexpr int ExitClean = 0;
inline constexpr int ExitNoTerminal = 1;
inline constexpr int ExitUsage = 2;

inline constexpr long MaxDelayMs = 60000;
inline constexpr long MaxGarbage = 1024;
inline constexpr long MaxSilentFirst = 1000;

struct SimOptions {
    FaultOptions faults;
    Millis cutOff = DefaultCutOff;
    bool help = false;
    bool version = false;
    std::string link; // --link: a symbolic link to the device while serving
    std::optional<settings::UserLanguage> language; // --lang en|zh
};

struct ParsedOptions {
    std::optional<SimOptions> options; // nothing when the command line is wrong
    std::string error;                 // then: what is wrong, naming the option
    std::string chinese;               // and the same in Chinese
};

// `args` without the program name. Options take their value as the next
// argument or after '=' ("--delay 200", "--delay=200").
ParsedOptions ParseOptions(std::span<const std::string> args);

// The text of --help, in English or in Chinese.
std::string UsageText(settings::UserLanguage language = settings::UserLanguage::English);

// "delay 200 ms, no answer to 7, ..." or "none".
std::string FaultSummary(const FaultOptions& faults);

} // namespace dalmora::sim
