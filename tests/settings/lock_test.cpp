// Two writers of one settings file take turns: a read-modify-write holds the
// file's lock from its read to its last write, although each write replaces
// the file (and so the file that was locked) by a new one. And the settings
// folder of a user whose HOME is not set.

#include "settings/codeset.h"
#include "settings/inifile.h"
#include "tests/support/temp_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dalmora::settings {
namespace {

using test::ReadBytes;
using test::WriteBytes;
using Locks = test::TempConfig;

// A child process edits the file in two writes with a pause between them;
// the parent writes a third key during the pause. The parent must wait for
// the child's edit to end, and all three keys must be in the file.
TEST_F(Locks, AnEditHoldsItsFileFromItsReadToItsLastWrite) {
    struct Case {
        const char* what;
        const char* initial; // nullptr: no file yet
        std::string expected;
    };
    const Case cases[] = {
        {"an existing file", "[Option]\r\nOpen=0\r\n",
         "[Option]\r\nOpen=0\r\nClose=1\r\nVideo=2\r\nRgb=3\r\n"},
        {"a file not yet there", nullptr, "[Option]\r\nClose=1\r\nVideo=2\r\nRgb=3\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path(std::string("room-") + (c.initial ? "old" : "new") + ".ini");
        if (c.initial)
            WriteBytes(file, c.initial);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                IniEdit edit(file);
                edit.WriteString("Option", "Close", "1");
                (void)!::write(ready[1], "x", 1);
                ::usleep(400 * 1000);
                edit.WriteString("Option", "Video", "2");
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1);
        ::close(ready[0]);
        // The child has replaced the file once and is not done.
        const auto start = std::chrono::steady_clock::now();
        IniFile(file).WriteString("Option", "Rgb", "3");
        const auto waited = std::chrono::steady_clock::now() - start;
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_GE(waited, std::chrono::milliseconds(250)) << "the write waited for the edit";
        EXPECT_EQ(ReadBytes(file), c.expected);
    }
    EXPECT_EQ(Others(path("room-old.ini")), "room-new.ini ") << "no lock or temporary file left";
}

// Without HOME the folder comes from the password database, as other
// programs take it; never "//.config".
TEST_F(Locks, WithoutHomeTheSettingsFolderIsThePasswordDatabases) {
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_NE(entry, nullptr);
    std::string home = entry->pw_dir;
    while (home.size() > 1 && home.back() == '/')
        home.pop_back();
    const std::string expected = (home == "/" ? "" : home) + "/.config/Dalmora.ini";
    ::unsetenv("XDG_CONFIG_HOME");
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        SCOPED_TRACE(value ? value : "(unset)");
        if (value)
            ::setenv("HOME", value, 1);
        else
            ::unsetenv("HOME");
        const std::optional<std::string> resolved = ResolveIniPath(SettingsFileName);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(*resolved, expected);
    }
    ::setenv("HOME", "/", 1);
    EXPECT_EQ(ResolveIniPath(SettingsFileName).value_or("(none)"), "/.config/Dalmora.ini");
}

} // namespace
} // namespace dalmora::settings
