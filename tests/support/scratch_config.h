// A scratch folder for one test, with the user's configuration folder pointed
// into it, so that no test touches ~/.config. Both HOME and XDG_CONFIG_HOME
// are redirected (the settings fall back on HOME when XDG_CONFIG_HOME is
// unset) and restored when the object goes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace dalmora::test {

class ScratchConfig {
public:
    ScratchConfig() {
        char pattern[] = "/tmp/dalmora-settings-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        root_ = pattern;
        Save("XDG_CONFIG_HOME", savedXdg_);
        Save("HOME", savedHome_);
        ::setenv("HOME", (root_ + "/home").c_str(), 1);
        pointTo(configDir());
    }
    ~ScratchConfig() {
        Restore("XDG_CONFIG_HOME", savedXdg_);
        Restore("HOME", savedHome_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ScratchConfig(const ScratchConfig&) = delete;
    ScratchConfig& operator=(const ScratchConfig&) = delete;

    const std::string& root() const { return root_; }
    // A path inside the scratch folder.
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // The configuration folder; it does not exist until someone makes it.
    std::string configDir() const { return root_ + "/config"; }
    std::string settingsPath() const { return configDir() + "/Dalmora.ini"; }
    // Points XDG_CONFIG_HOME somewhere else (restored at the end all the same).
    void pointTo(const std::string& folder) { ::setenv("XDG_CONFIG_HOME", folder.c_str(), 1); }

private:
    static void Save(const char* name, std::optional<std::string>& slot) {
        if (const char* value = std::getenv(name))
            slot = value;
    }
    static void Restore(const char* name, const std::optional<std::string>& slot) {
        if (slot)
            ::setenv(name, slot->c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string root_;
    std::optional<std::string> savedXdg_;
    std::optional<std::string> savedHome_;
};

} // namespace dalmora::test
