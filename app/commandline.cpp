#include "app/commandline.h"

#include <string_view>

#ifndef DALMORA_VERSION
#define DALMORA_VERSION "unknown"
#endif

namespace dalmora::app {

namespace {

constexpr const char* Usage =
    "Usage: dalmora [--help | --version]\n"
    "Opens the window \"中央控制系统\" to set up a room's central control unit over\n"
    "an RS-232 port: the four command codes, the parity and baud rate, and the\n"
    "linkage settings. The settings live in $XDG_CONFIG_HOME/Dalmora.ini.\n"
    "\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "The window needs a graphical display (DISPLAY or WAYLAND_DISPLAY). Without\n"
    "one the program says so and exits with status 1. For scripts, use\n"
    "dalmora-cli(1).\n";

} // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[], std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(Usage, out);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("dalmora " DALMORA_VERSION "\n", out);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace dalmora::app
