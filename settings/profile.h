// A code profile beyond the window's [Option]: the [Linkage] section that the
// command line reads, the presence of a key, and a new profile written whole.
// Values are plain texts here; the command line checks them.
#pragma once

#include "settings/inifile.h"
#include "settings/keys.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dalmora::settings {

// The stored value of `key`, or nothing when the file, the section or the
// key (with a value) is missing.
std::optional<std::string> ReadKey(const IniDocument& file, const settings::Key& key);
std::optional<std::string> ReadKey(const std::string& fileName, const settings::Key& key);

// The [Linkage] section: whether it is there, and each of LinkageKeys'
// values, nothing for a missing key.
struct LinkageTexts {
    bool section = false;
    std::array<std::optional<std::string>, settings::LinkageKeys.size()> values;
};
LinkageTexts LoadLinkage(const IniDocument& file);
LinkageTexts LoadLinkage(const std::string& fileName);

// One key of a new profile with the comment line written above it.
struct ProfileLine {
    settings::Key key;
    std::string value;
    std::string comment; // without the leading "; "
};

// Writes a new profile at `path`, replacing any file there: `heading` as a
// comment line, then each line's section (once, in the order they first
// come), comment and key. GBK with CRLF lines, as the window's files; the
// comments start with ';', which every private-profile reader skips. Throws
// EIniFileException when the write is refused.
void WriteNewProfile(const std::string& path, std::string_view heading,
                     std::span<const ProfileLine> lines);

} // namespace dalmora::settings
