/*
 * Reads the command line before any window opens. LanguageOption and ChosenLanguage settle the
 * language: the last --lang wins, and without one the user's environment decides.
 * AnswerCommandLine handles --help and --version, and RefuseLeftOver rejects anything that is not
 * a --lang. Each of those two returns an exit status when the program should stop, and nothing
 * when it should go on.
 */
#include "app/commandline.h"

#include "settings/userlanguage.h"

#include <string>
#include <string_view>

#ifndef DALMORA_VERSION
// Used when the build defines no version, so --version still prints a line.
#define DALMORA_VERSION "unknown"
#endif

namespace dalmora::app {

namespace {

constexpr const char* EnglishUsage =
    "Usage: dalmora [--lang en|zh] [--help | --version]\n"
    "Opens the window \"中央控制系统\" to set up a room's central control unit over\n"
    "an RS-232 port: the four command codes, the parity and baud rate, and the\n"
    "linkage settings. The settings live in $XDG_CONFIG_HOME/Dalmora.ini.\n"
    "\n"
    "      --lang en|zh  show the windows in English or in Chinese; without it,\n"
    "                    the first English or Chinese entry of LANGUAGE, LC_ALL,\n"
    "                    LC_MESSAGES and LANG decides, Chinese when none is\n"
    "                    (the rule of dalmora-cli and dalmora-sim too).\n"
    "                    The settings files are the same in either language.\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "The window needs a graphical display (DISPLAY or WAYLAND_DISPLAY). Without\n"
    "one the program says so and exits with status 1; a wrong command line\n"
    "exits with status 2. For scripts, use dalmora-cli(1).\n";

constexpr const char* ChineseUsage =
    "用法：dalmora [--lang en|zh] [--help | --version]\n"
    "打开“中央控制系统”窗口，经 RS-232 串口设置房间的中央控制系统：四个命令代码、\n"
    "校验位和波特率，以及联动设置。设置保存在 $XDG_CONFIG_HOME/Dalmora.ini。\n"
    "\n"
    "      --lang en|zh  窗口用英文或中文显示；不给出时，由 LANGUAGE、LC_ALL、\n"
    "                    LC_MESSAGES 和 LANG 中第一个英文或中文的条目决定，\n"
    "                    都不是时用中文（dalmora-cli 和 dalmora-sim 也用这一规则）。\n"
    "                    两种语言下的设置文件完全相同。\n"
    "  -h, --help         显示本帮助并退出\n"
    "      --version      显示版本并退出\n"
    "\n"
    "窗口需要图形显示（DISPLAY 或 WAYLAND_DISPLAY）。没有时程序说明原因并以状态 1\n"
    "退出；命令行有误时以状态 2 退出。脚本请用 dalmora-cli(1)。\n";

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
    // A --lang at the end of the line gives an empty value instead of reading past argv.
    if (i + 1 >= argc)
        return std::string_view{};
    // The pre-increment consumes the value, so the caller's loop steps past it: for "--lang en
    // --help", i moves from 1 to 2, and the loop's ++i lands on 3.
    return std::string_view(argv[++i]);
}

// `text` for people on `stream`, in the user's character set.
void Say(std::FILE* stream, const std::string& text) {
    std::fputs(settings::ForUserTerminal(text).c_str(), stream);
}

// A wrong command line, said in `language` with the way to the help.
int UsageError(std::FILE* errors, Language language, const std::string& english,
               const std::string& chinese) {
    Say(errors, language == Language::English
                    ? "dalmora: " + english + "\nTry 'dalmora --help'.\n"
                    : "dalmora: " + chinese + "\n用法见 dalmora --help。\n");
    // Status 2 marks a wrong command line, as the usage text promises.
    return 2;
}

} // namespace

Language ChosenLanguage(int argc, char* argv[]) {
    const auto named = LanguageOption(argc, argv);
    // A named language is passed on to override the environment; nullopt leaves the choice to
    // LanguageOfUser.
    const auto user = settings::LanguageOfUser(
        named ? std::optional(*named == Language::English ? settings::UserLanguage::English
                                                          : settings::UserLanguage::Chinese)
              : std::nullopt);
    // Every answer other than English maps to Chinese.
    return user == settings::UserLanguage::English ? Language::English : Language::Chinese;
}

std::optional<int> AnswerCommandLine(int argc, char* argv[], std::FILE* out, std::FILE* errors) {
    // Chosen from every argument before the scan, so "--help --lang en" prints the English help.
    const Language language = ChosenLanguage(argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (const auto value = LangValue(argc, argv, i)) {
            // Arguments are handled in order, so "--help --lang xx" prints the help and returns 0
            // before the bad value is reached.
            if (!LanguageNamed(*value)) {
                const std::string given(*value);
                return UsageError(errors, language, "--lang takes en or zh, not '" + given + "'",
                                  "--lang 取 en 或 zh，不能是“" + given + "”");
            }
            continue;
        }
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            Say(out, language == Language::English ? EnglishUsage : ChineseUsage);
            return 0;
        }
        if (argument == "--version") {
            std::fputs("dalmora " DALMORA_VERSION "\n", out);
            return 0;
        }
    }
    // No exit was asked for; other arguments are left to RefuseLeftOver.
    return std::nullopt;
}

std::optional<Language> LanguageOption(int argc, char* argv[]) {
    std::optional<Language> chosen;
    for (int i = 1; i < argc; ++i)
        if (const auto value = LangValue(argc, argv, i))
            chosen = LanguageNamed(*value);
    return chosen;
}

std::optional<int> RefuseLeftOver(int argc, char* argv[], std::FILE* errors) {
    for (int i = 1; i < argc; ++i) {
        if (LangValue(argc, argv, i))
            continue;
        const std::string argument = argv[i];
        // Only the first leftover argument is reported, since either branch returns.
        const Language language = ChosenLanguage(argc, argv);
        // A leading dash, as in "-x", makes it an unknown option; a bare word such as "foo" is an
        // unexpected argument.
        if (argument.starts_with('-'))
            return UsageError(errors, language, "unknown option '" + argument + "'",
                              "未知的选项“" + argument + "”");
        return UsageError(errors, language, "unexpected argument '" + argument + "'",
                          "多余的参数“" + argument + "”");
    }
    return std::nullopt;
}

} // namespace dalmora::app
