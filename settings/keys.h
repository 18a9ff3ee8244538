// Every key of the settings file and of a code profile, with the default it is
// read with, and the two stored forms of the parity choice.
#pragma once

#include "settings/values.h"

#include <array>
#include <string_view>

namespace dalmora::settings {

inline constexpr std::string_view ComSection = "COM";
inline constexpr std::string_view OptionSection = "Option";

struct Key {
    std::string_view section;
    std::string_view name;
    std::string_view fallback; // the text a read gives when the key is missing
};

// [COM] of Dalmora.ini: the port choice, stored by an import.
inline constexpr Key ComPort{ComSection, "COM", "COM1"};
inline constexpr Key ComBaud{ComSection, "BaudRate", "9600"};
inline constexpr Key ComParity{ComSection, "Parity", "无校验"};
inline constexpr Key ComPreFile{ComSection, "PreFile", ""}; // written, never read

// [Option]: the code set, in Dalmora.ini and in code profiles.
inline constexpr Key OptionOpen{OptionSection, "Open", "0"};
inline constexpr Key OptionClose{OptionSection, "Close", "0"};
inline constexpr Key OptionVideo{OptionSection, "Video", "0"};
inline constexpr Key OptionRgb{OptionSection, "Rgb", "0"};
inline constexpr Key OptionBaud{OptionSection, "BaudRate", "9600"};
inline constexpr Key OptionParity{OptionSection, "Parity", "0"}; // a digit or a text

// The four code texts and their keys, in the order they are read and written.
struct CodeKey {
    std::string CodeSet::*text;
    Key key;
};
inline constexpr std::array<CodeKey, 4> CodeKeys{{
    {&CodeSet::open, OptionOpen},
    {&CodeSet::close, OptionClose},
    {&CodeSet::video, OptionVideo},
    {&CodeSet::rgb, OptionRgb},
}};

// [Linkage] of a code profile: the three linkage settings that
// `dalmora-cli apply` sends after the code set, as the texts of the linkage
// dialog's lists. Only the command line reads the section; the window's
// import and export leave it as it stands. Here `fallback` is the value a new
// profile holds: a missing key is not sent at all.
inline constexpr std::string_view LinkageSection = "Linkage";
inline constexpr Key LinkageDelay{LinkageSection, "ShutdownDelay", "2分钟"};
inline constexpr Key LinkageScreen{LinkageSection, "ScreenLink", "否"};
inline constexpr Key LinkageProjector{LinkageSection, "ProjectorLink", "否"};
// In the order they are sent, which is the order of the linkage settings'
// table (protocol/linkage.h, LinkageSettings): the command line, which alone
// reads this section, pairs the two by it. The key names are the files'
// vocabulary, so they live here; the settings know nothing of frames.
inline constexpr std::array<Key, 3> LinkageKeys{LinkageDelay, LinkageScreen, LinkageProjector};

// The parity texts of the parity box and the digits a profile stores them as.
struct ParityForm {
    std::string_view digit;
    std::string_view text;
};
inline constexpr std::array<ParityForm, 3> ParityForms{{
    {"0", "无校验"},
    {"1", "奇校验"},
    {"2", "偶校验"},
}};

} // namespace dalmora::settings
