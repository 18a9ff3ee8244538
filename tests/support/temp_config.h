// What the tests of the settings share: a fixture that gives each test its own
// scratch folder with the user's configuration folder in it, and helpers for
// the files' bytes.
#pragma once

#include "tests/support/scratch_config.h"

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

// The settings tests' fixture: a ScratchConfig for each test.
class TempConfig : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_.emplace();
        root_ = scratch_->root();
    }
    void TearDown() override { scratch_.reset(); }

    // A path inside the test's folder.
    std::string path(const std::string& name) const { return scratch_->path(name); }
    // The configuration folder; it does not exist until the first write.
    std::string configDir() const { return scratch_->configDir(); }
    std::string settingsPath() const { return scratch_->settingsPath(); }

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
    std::optional<ScratchConfig> scratch_;
};

} // namespace dalmora::test
