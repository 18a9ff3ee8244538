#include "settings/userlanguage.h"

#include <cctype>
#include <cstdlib>

namespace dalmora::settings {

std::optional<UserLanguage> UserLanguageNamed(std::string_view name) {
    if (name == "zh")
        return UserLanguage::Chinese;
    if (name == "en")
        return UserLanguage::English;
    return std::nullopt;
}

std::optional<UserLanguage> LanguageOfEntry(std::string_view entry) {
    // The language is what comes before the territory, the code set and the
    // modifier: "en" of "en_GB.UTF-8", "zh" of "zh-CN".
    const std::size_t end = entry.find_first_of("_-.@");
    std::string language(entry.substr(0, end));
    for (char& c : language)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return UserLanguageNamed(language);
}

UserLanguage LanguageForUser(std::span<const std::string> tags) {
    for (const std::string& tag : tags)
        if (const auto language = LanguageOfEntry(tag))
            return *language;
    return UserLanguage::Chinese;
}

std::vector<std::string> EnvironmentLanguages(ReadVariable variable) {
    const ReadVariable read = variable != nullptr ? variable : [](const char* name) -> const char* {
        return std::getenv(name);
    };
    std::vector<std::string> entries;
    const auto add = [&](std::string_view entry) {
        if (!entry.empty())
            entries.emplace_back(entry);
    };
    if (const char* list = read("LANGUAGE")) {
        std::string_view rest = list;
        for (std::size_t colon; (colon = rest.find(':')) != std::string_view::npos;) {
            add(rest.substr(0, colon));
            rest.remove_prefix(colon + 1);
        }
        add(rest);
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = read(name))
            add(value);
    return entries;
}

} // namespace dalmora::settings
