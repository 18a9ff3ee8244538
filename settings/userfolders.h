// Where a user's files live: the home folder, and the folders of the XDG
// base directories below it.
#pragma once

#include <optional>
#include <string>

namespace dalmora::settings {

// $HOME when it is an absolute path, or else the home folder that the
// password database gives the user; nothing when neither names one.
std::optional<std::string> HomeFolder();

// The folder that the environment variable `variable` names when it holds an
// absolute path, or else `belowHome` (".config", ".local/state") in the home
// folder; without trailing '/' (so "" is the root). Nothing when there is no
// home folder either.
std::optional<std::string> UserFolder(const char* variable, const char* belowHome);

// A bare name (no folder) resolves to $XDG_CONFIG_HOME/NAME, or else to
// HOME/.config/NAME. Nothing when there is no home folder either. A path
// with a folder is used as given.
std::optional<std::string> ResolveIniPath(const std::string& nameAsGiven);
// Why a bare name resolves to nothing, in one line.
std::string NoConfigurationFolder();
// The same in Chinese.
std::string NoConfigurationFolderChinese();

} // namespace dalmora::settings
