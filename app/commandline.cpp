#include "app/commandline.h"

#include <string_view>

#ifndef DALMORA_VERSION
#define DALMORA_VERSION "unknown"
#endif

namespace dalmora::app {

namespace {

constexpr const char* Usage =
    "Usage: dalmora [--lang en|zh] [--help | --version]\n"
    "Opens the window \"中央控制系统\" to set up a room's central control unit over\n"
    "an RS-232 port: the four command codes, the parity and baud rate, and the\n"
    "linkage settings. The settings live in $XDG_CONFIG_HOME/Dalmora.ini.\n"
    "\n"
    "      --lang en|zh  show the windows in English or in Chinese; without it,\n"
    "                    English when the desktop's language is English\n"
    "                    (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), Chinese otherwise.\n"
    "                    The settings files are the same in either language.\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "The window needs a graphical display (DISPLAY or WAYLAND_DISPLAY). Without\n"
    "one the program says so and exits with status 1. For scripts, use\n"
    "dalmora-cli(1).\n";

// The value of --lang at argv[i] ("--lang VALUE" or "--lang=VALUE"), with
// `i` moved past it; nothing when argv[i] is no --lang. A --lang without a
// value gives an empty one.
std::optional<std::string_view> LangValue(int argc, char* argv[], int& i) {
    const std::string_view argument = argv[i];
    constexpr std::string_view Joined = "--lang=";
    if (argument.starts_with(Joined))
        return argument.substr(Joined.size());
    if (argument != "--lang")
        return std::nullopt;
    if (i + 1 >= argc)
        return std::string_view{};
    return std::string_view(argv[++i]);
}

} // namespace

std::optional<int> AnswerCommandLine(int argc, char* argv[], std::FILE* out, std::FILE* errors) {
    for (int i = 1; i < argc; ++i) {
        if (const auto value = LangValue(argc, argv, i)) {
            if (!LanguageNamed(*value)) {
                std::fprintf(errors, "dalmora: --lang takes en or zh, not '%.*s'\n",
                             static_cast<int>(value->size()), value->data());
                return 2;
            }
            continue;
        }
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

std::optional<Language> LanguageOption(int argc, char* argv[]) {
    std::optional<Language> chosen;
    for (int i = 1; i < argc; ++i)
        if (const auto value = LangValue(argc, argv, i))
            chosen = LanguageNamed(*value);
    return chosen;
}

} // namespace dalmora::app
