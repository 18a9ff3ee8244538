/*
 * Finds the user's home and XDG folders from the environment, falling back to the password
 * database, and builds the settings file's path from them. The two message functions explain, in
 * English and in Chinese, why that path could not be found.
 */
#include "userfolders.h"

#include "inifile.h"

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace dalmora::settings {

std::optional<std::string> HomeFolder() {
    const char* home = std::getenv("HOME");
    // A relative or empty HOME is ignored and the password database is asked instead.
    if (home != nullptr && home[0] == '/')
        return std::string(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no limit; 16384 bytes are used then.
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry{};
    passwd* found = nullptr;
    // The buffer doubles while the entry does not fit, up to 1 MiB. If it still does not fit, or
    // on any other error, found stays null and the result is nothing.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/')
        return std::nullopt;
    return std::string(found->pw_dir);
}

std::optional<std::string> UserFolder(const char* variable, const char* belowHome) {
    const char* named = std::getenv(variable);
    std::string folder = named != nullptr ? named : "";
    // An unset, empty or relative variable falls back to the home folder.
    if (!folder.starts_with('/')) {
        std::optional<std::string> home = HomeFolder();
        if (!home)
            return std::nullopt;
        // Stripping the trailing '/' means a home of "/" gives "/.config", not "//.config".
        while (home->ends_with('/'))
            home->pop_back();
        folder = *home + '/' + belowHome;
    }
    // XDG_CONFIG_HOME="/" gives "", which stands for the root.
    while (folder.ends_with('/'))
        folder.pop_back();
    return folder;
}

std::optional<std::string> ResolveIniPath(const std::string& nameAsGiven) {
    // Any '/' counts as a folder, so "./Dalmora.ini" is taken relative to the working directory.
    if (nameAsGiven.find('/') != std::string::npos)
        return nameAsGiven;
    const std::optional<std::string> folder = UserFolder("XDG_CONFIG_HOME", ".config");
    if (!folder)
        return std::nullopt;
    // With HOME=/home/u and no XDG_CONFIG_HOME, "Dalmora.ini" gives "/home/u/.config/Dalmora.ini".
    return *folder + '/' + nameAsGiven;
}

std::string NoConfigurationFolder() {
    return "no folder for " + std::string(SettingsFileName) +
           ": XDG_CONFIG_HOME and HOME name no folder, and the password database gives no "
           "home folder to user ID " +
           std::to_string(::getuid());
}

std::string NoConfigurationFolderChinese() {
    return "找不到存放 " + std::string(SettingsFileName) +
           " 的文件夹：XDG_CONFIG_HOME 和 HOME 都没有指明文件夹，用户数据库也没有给出用户 ID " +
           std::to_string(::getuid()) + " 的主文件夹";
}

} // namespace dalmora::settings
