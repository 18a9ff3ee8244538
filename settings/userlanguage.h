// The language a user reads: the design's Chinese, or English. One rule for
// the window and the command line: the language asked for (--lang), else the
// first English or Chinese entry of the user's languages, else Chinese.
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

} // namespace dalmora::settings
