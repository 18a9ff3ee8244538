/*
 * Decides which language the user reads and fits outgoing text to their terminal. LangArgument
 * extracts --lang, which UserLanguageNamed maps. LanguageOfUser prefers that value; otherwise
 * EnvironmentLanguages collects entries in priority order, and LanguageForUser takes the first one
 * LanguageOfEntry recognizes, falling back to Chinese. ForUserTerminal converts UTF-8 into the
 * character set that UserCharacterSet reports.
 */
#include "settings/userlanguage.h"

#include "settings/encoding.h"

#include <cctype>
#include <cstdlib>

#include <utility>

#include <langinfo.h>
#include <locale.h>

namespace dalmora::settings {

std::optional<UserLanguage> UserLanguageNamed(std::string_view name) {
    // The match is exact and case-sensitive: "ZH" gives nothing here, whereas LanguageOfEntry
    // lowercases its entry first.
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
    // With no separator, end is npos and the whole entry is taken: "C" becomes "c", which is no
    // language.
    std::string language(entry.substr(0, end));
    for (char& c : language)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return UserLanguageNamed(language);
}

UserLanguage LanguageForUser(std::span<const std::string> tags) {
    // Unknown entries are skipped: "de", "en_US" gives English.
    for (const std::string& tag : tags)
        if (const auto language = LanguageOfEntry(tag))
            return *language;
    return UserLanguage::Chinese;
}

std::vector<std::string> EnvironmentLanguages(ReadVariable variable) {
    // A lambda without captures converts to the function pointer type, so getenv stands in when no
    // reader is given.
    const ReadVariable read = variable != nullptr ? variable : [](const char* name) -> const char* {
        return std::getenv(name);
    };
    std::vector<std::string> entries;
    const auto add = [&](std::string_view entry) {
        // Empty entries are dropped: LANGUAGE="zh::en" gives "zh", "en".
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
    // LANGUAGE entries come before these, so they win even when LC_ALL is set.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = read(name))
            add(value);
    return entries;
}

UserLanguage LanguageOfUser(std::optional<UserLanguage> named, ReadVariable variable) {
    // An explicit --lang overrides the environment.
    if (named)
        return *named;
    return LanguageForUser(EnvironmentLanguages(variable));
}

std::optional<std::string_view> LangArgument(std::span<const char* const> args) {
    std::optional<std::string_view> value;
    constexpr std::string_view Joined = "--lang=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view argument = args[i];
        // Nothing after "--" counts as an option.
        if (argument == "--")
            break;
        // A later --lang overwrites an earlier one: "--lang", "en", "--lang=zh" gives "zh".
        if (argument.starts_with(Joined))
            value = argument.substr(Joined.size());
        else if (argument == "--lang")
            value = i + 1 < args.size() ? std::string_view(args[++i]) : std::string_view{};
    }
    return value;
}

std::optional<std::string> UserCharacterSet() {
    // A locale of its own: the process's (setlocale) may not be the user's yet.
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr))
        return std::nullopt;
    // The name is copied before freelocale, since the returned text belongs to the locale.
    std::string name = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
    return name;
}

std::string ForUserTerminal(std::string_view utf8) {
    // ASCII text is returned unconverted without looking up the locale.
    if (ini::IsAscii(utf8))
        return std::string(utf8);
    const std::optional<std::string> set = UserCharacterSet();
    // UTF-8, and the ASCII set of a C locale, keep the UTF-8 bytes unchanged.
    if (!set || *set == "UTF-8" || *set == "ANSI_X3.4-1968" || set->empty())
        return std::string(utf8);
    if (auto converted = ini::ToCharacterSet(utf8, set->c_str()))
        return std::move(*converted);
    // If conversion fails, the original UTF-8 is returned.
    return std::string(utf8);
}

} // namespace dalmora::settings
