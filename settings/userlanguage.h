// The language a user reads: the design's Chinese, or English. One rule for
// the window, the command line and the simulator: the language asked for
// (--lang), else the first English or Chinese entry of the user's languages,
// else Chinese. Text for people goes out in the character set of the user's
// locale.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dalmora::settings {

enum class UserLanguage { Chinese, English };

// "zh" or "en" (the values of --lang); nothing for any other name.
std::optional<UserLanguage> UserLanguageNamed(std::string_view name);

// The language of one entry of a user's languages ("en_GB.UTF-8", "zh-CN",
// "zh_TW@stroke", "C", "de"): English or Chinese, or nothing for any other.
std::optional<UserLanguage> LanguageOfEntry(std::string_view entry);

// The user's languages, most wanted first: `tags` in order; the first entry
// that is English or Chinese decides, Chinese when none is.
UserLanguage LanguageForUser(std::span<const std::string> tags);

// The user's languages as the environment gives them: the entries of the
// colon list LANGUAGE, then LC_ALL, LC_MESSAGES and LANG; unset and empty
// ones left out. `variable` reads one variable (getenv by default).
using ReadVariable = const char* (*)(const char*);
std::vector<std::string> EnvironmentLanguages(ReadVariable variable = nullptr);

// The one rule of every program: `named` (its --lang) where given, else the
// language of the user's languages in the environment.
UserLanguage LanguageOfUser(std::optional<UserLanguage> named, ReadVariable variable = nullptr);

// The value of --lang in `args` (the program's arguments, its name left
// out): "--lang VALUE" or "--lang=VALUE", the last one counting; an empty
// text for a --lang without a value; nothing without any. Stops at "--".
std::optional<std::string_view> LangArgument(std::span<const char* const> args);

// The character set of the user's locale as the C library names it
// ("UTF-8", "GB18030", "ANSI_X3.4-1968"), from LC_ALL, LC_CTYPE and LANG;
// nothing where that locale is not installed.
std::optional<std::string> UserCharacterSet();

// A UTF-8 text for people in the user's character set: as it is where that
// set is UTF-8, plain ASCII (a C locale: its bytes stay UTF-8, as they were)
// or unknown; converted otherwise, a character the set lacks as '?'.
std::string ForUserTerminal(std::string_view utf8);

} // namespace dalmora::settings
