// A fixture that gives each test its own temporary folder and points the
// user's configuration folder into it, so no test touches ~/.config.
#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace dalmora::test {

// GBK bytes of the three parity texts.
inline const std::string NoParityGbk = "\xCE\xDE\xD0\xA3\xD1\xE9";   // 无校验
inline const std::string OddParityGbk = "\xC6\xE6\xD0\xA3\xD1\xE9";  // 奇校验
inline const std::string EvenParityGbk = "\xC5\xBC\xD0\xA3\xD1\xE9"; // 偶校验

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline QString Q(const std::string& utf8) {
    return QString::fromStdString(utf8);
}

class TempConfig : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/dalmora-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        Save("XDG_CONFIG_HOME", savedXdg_);
        Save("HOME", savedHome_);
        ::setenv("HOME", (root_ + "/home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", configDir().c_str(), 1);
    }

    void TearDown() override {
        Restore("XDG_CONFIG_HOME", savedXdg_);
        Restore("HOME", savedHome_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A path inside the test's folder.
    std::string path(const std::string& name) const { return root_ + "/" + name; }
    // The configuration folder; it does not exist until the first write.
    std::string configDir() const { return root_ + "/config"; }
    std::string settingsPath() const { return configDir() + "/Dalmora.ini"; }

    void writeSettings(const std::string& bytes) {
        std::filesystem::create_directories(configDir());
        WriteBytes(settingsPath(), bytes);
    }

    // Names in the folder of `file`, the file itself excluded: leftovers.
    static std::string Others(const std::string& file) {
        const std::filesystem::path p(file);
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(p.parent_path()))
            if (entry.path().filename() != p.filename())
                names += entry.path().filename().string() + " ";
        return names;
    }

    std::string root_;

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

    std::optional<std::string> savedXdg_;
    std::optional<std::string> savedHome_;
};

} // namespace dalmora::test
