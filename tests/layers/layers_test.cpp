// scripts/check-layers.sh, run over a copy of the project's code with one
// breach planted at a time: every forbidden direction must fail the check and
// be named by file and line, and what the layers allow must pass.

#include "tests/support/temp_config.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace dalmora {
namespace {

namespace fs = std::filesystem;

using test::ReadBytes;
using test::WriteBytes;

// The outcome of one run of the check script; the tests judge a run only by these two fields.
struct CheckRun {
    int status = -1; // the exit status, -1 when it did not exit
    // Holds standard output and standard error together, because Run adds 2>&1 to the command.
    std::string output;
};

// The project's code (C++ files and CMake files) and the check, copied once
// into a scratch folder: the check looks at nothing else.
class LayerCheck : public ::testing::Test {
protected:
    // Builds the scratch copy once for the whole suite, so every test plants its lines into the
    // same tree and RunWith must put each file back after use.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "dalmora-layers-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX of pattern in place, which is why pattern is a
        // writable string and copy_ is taken from it only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        copy_ = pattern;
        const fs::path source = DALMORA_SOURCE_DIR;
        // Each folder named here must exist in the source tree: recursive_directory_iterator
        // throws when its starting path is missing.
        for (const char* folder :
             {"serial", "protocol", "settings", "tools", "app", "tests", "bench", "fuzz"})
            for (const auto& entry : fs::recursive_directory_iterator(source / folder)) {
                const fs::path& p = entry.path();
                // Only C++ sources, headers and CMakeLists.txt files are copied, so the check sees
                // no other file types from these folders.
                const bool code = p.extension() == ".cpp" || p.extension() == ".h" ||
                                  p.filename() == "CMakeLists.txt";
                // Folders and other non-regular entries are skipped; the folders a file needs are
                // made when that file is copied.
                if (!entry.is_regular_file() || !code)
                    continue;
                // The path relative to the source is kept, so a finding names a file such as
                // serial/portlock.cpp exactly as the Breach table writes it.
                const fs::path target = copy_ / fs::relative(p, source);
                // copy_file does not create missing parent folders, so they are made first.
                fs::create_directories(target.parent_path());
                fs::copy_file(p, target);
            }
        fs::create_directories(copy_ / "scripts");
        // The script is copied to the same relative place it has in the source tree.
        fs::copy_file(source / "scripts/check-layers.sh", copy_ / "scripts/check-layers.sh");
    }
    // Removes the copy, together with anything planted in it, after the last test of the suite.
    static void TearDownTestSuite() { fs::remove_all(copy_); }

    // Runs the script with bash and reads its whole output through a pipe; status stays -1 when
    // popen fails or the script does not exit normally, so neither the passing nor the failing
    // expectation can hold by accident.
    static CheckRun Run() {
        CheckRun run;
        const std::string command =
            "bash '" + (copy_ / "scripts/check-layers.sh").string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return run;
        char buffer[4096];
        size_t n;
        // Reads 4096 bytes at a time until fread returns 0, at end of file or on a read error.
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            run.output.append(buffer, n);
        // pclose gives a wait status in the same form as waitpid, so WIFEXITED and WEXITSTATUS
        // decode it.
        const int wait = pclose(pipe);
        if (wait != -1 && WIFEXITED(wait))
            run.status = WEXITSTATUS(wait);
        return run;
    }

    // Appends LINE to FILE of the copy (creating it if need be), runs the
    // check, and puts FILE back as it was. `*lineNumber` is where LINE went.
    static CheckRun RunWith(const std::string& file, const std::string& line, int* lineNumber) {
        // The planted file is restored after the run, so each call checks one planted line against
        // the otherwise unchanged copy.
        const fs::path path = copy_ / file;
        const bool existed = fs::exists(path);
        const std::string before = existed ? ReadBytes(path) : std::string();
        std::string planted = before;
        // Without this newline, a file that does not end in one would have LINE joined to its last
        // line.
        if (!planted.empty() && planted.back() != '\n')
            planted += '\n';
        planted += line + "\n";
        fs::create_directories(path.parent_path());
        WriteBytes(path, planted);
        *lineNumber = static_cast<int>(std::count(planted.begin(), planted.end(), '\n'));
        CheckRun run = Run();
        // Putting the old bytes back keeps one test's planted lines out of later runs; a leftover
        // breach would add a finding to every later run.
        if (existed)
            WriteBytes(path, before);
        else
            fs::remove(path);
        return run;
    }

    // Shared by every test in the suite; it is set only in SetUpTestSuite.
    static inline fs::path copy_;
};

// The baseline: if the unchanged copy already failed, every breach run would carry extra findings
// and the allowed lines could not pass.
TEST_F(LayerCheck, TheProjectAsItStandsPasses) {
    const CheckRun run = Run();
    EXPECT_EQ(run.status, 0) << run.output;
}

struct Breach {
    // Used only to label the trace of a failing case.
    const char* direction;
    const char* file;  // where the breach is planted
    const char* line;  // the line planted at its end
    const char* named; // what the finding says after "FILE:LINE: "
};

// Every forbidden direction, by #include and by target_link_libraries.
const Breach Breaches[] = {
    {"serial -> protocol", "serial/portlock.cpp", "#include \"protocol/frame.h\"",
     "includes \"protocol/frame.h\" of protocol/"},
    {"serial -> protocol", "serial/CMakeLists.txt",
     "target_link_libraries(dalmora_serial PRIVATE dalmora_protocol)",
     "links dalmora_protocol of protocol/"},
    {"serial -> settings", "serial/portlock.h", "#include \"../settings/keys.h\"",
     "includes \"../settings/keys.h\" of settings/"},
    {"serial -> settings", "serial/CMakeLists.txt",
     "target_link_libraries(dalmora_serial PUBLIC\n  dalmora_settings)",
     "links dalmora_settings of settings/"},
    {"settings -> protocol", "settings/codeset.cpp", "#include <protocol/mappings.h>",
     "includes \"protocol/mappings.h\" of protocol/"},
    {"settings -> protocol", "settings/CMakeLists.txt",
     "target_link_libraries(dalmora_settings PRIVATE dalmora_protocol)",
     "links dalmora_protocol of protocol/"},
    {"settings -> serial", "settings/inifile.h", "#include \"serial/portlock.h\"",
     "includes \"serial/portlock.h\" of serial/"},
    {"settings -> serial", "settings/CMakeLists.txt",
     "target_link_libraries(dalmora_settings PRIVATE dalmora_serial)",
     "links dalmora_serial of serial/"},
    {"protocol -> settings", "protocol/download.cpp", "#include \"settings/keys.h\"",
     "includes \"settings/keys.h\" of settings/"},
    {"protocol -> settings", "protocol/CMakeLists.txt",
     "target_link_libraries(dalmora_protocol PRIVATE dalmora_settings)",
     "links dalmora_settings of settings/"},
    {"protocol -> Qt", "protocol/frame.cpp", "#include <QString>", "includes Qt's <QString>"},
    {"protocol -> Qt", "protocol/CMakeLists.txt",
     "target_link_libraries(dalmora_protocol PRIVATE Qt6::Core)", "links Qt6::Core"},
    {"serial -> Qt", "serial/portlock.cpp", "#include <QtCore/QByteArray>",
     "includes Qt's <QtCore/QByteArray>"},
    {"serial -> Qt", "serial/CMakeLists.txt",
     "target_link_libraries(dalmora_serial PRIVATE Qt6::Core)", "links Qt6::Core"},
    {"settings -> Qt", "settings/codeset.cpp", "#include <QByteArray>",
     "includes Qt's <QByteArray>"},
    {"settings -> Qt", "settings/profile.h", "#include <QWidget>", "includes Qt's <QWidget>"},
    {"settings -> Qt", "settings/CMakeLists.txt",
     "target_link_libraries(dalmora_settings PUBLIC Qt6::Core)", "links Qt6::Core"},
    {"protocol -> app", "protocol/receiver.h", "#include \"app/unit1.h\"",
     "includes \"app/unit1.h\" of app/"},
    {"tools -> app", "tools/cli/cli.cpp", "#include \"../../app/unit1.h\"",
     "includes \"../../app/unit1.h\" of app/"},
    {"tools -> app", "tools/sim/CMakeLists.txt",
     "target_link_libraries(dalmora-sim PRIVATE dalmora_ui)", "links dalmora_ui of app/"},
    {"tests -> app", "tests/protocol/frame_test.cpp", "#include \"app/unit2.h\"",
     "includes \"app/unit2.h\" of app/"},
    {"bench -> app", "bench/CMakeLists.txt", "target_link_libraries(bench_core PRIVATE dalmora_ui)",
     "links dalmora_ui of app/"},
    {"serial -> tools", "serial/serialport.cpp", "#include \"tools/sim/controller.h\"",
     "includes \"tools/sim/controller.h\" of tools/"},
    {"protocol -> tools", "protocol/CMakeLists.txt",
     "target_link_libraries(dalmora_protocol PRIVATE dalmora_simcore)",
     "links dalmora_simcore of tools/"},
    {"app -> tools", "app/unit1.cpp", "#include \"tools/cli/cli.h\"",
     "includes \"tools/cli/cli.h\" of tools/"},
    {"tools -> Qt Widgets", "tools/cli/CMakeLists.txt",
     "target_link_libraries(dalmora-cli PRIVATE Qt6::Widgets)", "links Qt6::Widgets"},
    // An include folder of another layer lets its headers in by bare name.
    {"serial -> protocol", "serial/CMakeLists.txt",
     "target_include_directories(dalmora_serial PRIVATE ${PROJECT_SOURCE_DIR}/protocol)",
     "adds the include folder ${PROJECT_SOURCE_DIR}/protocol of protocol/"},
    {"settings -> serial", "settings/CMakeLists.txt",
     "target_include_directories(dalmora_settings PUBLIC\n  ../serial)",
     "adds the include folder ../serial of serial/"},
    {"protocol -> settings", "protocol/CMakeLists.txt",
     "target_include_directories(dalmora_protocol PRIVATE "
     "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/../settings/>)",
     "adds the include folder $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/../settings/> of "
     "settings/"},
    {"tools -> app", "tools/cli/CMakeLists.txt",
     "target_include_directories(dalmora-cli PRIVATE ${CMAKE_SOURCE_DIR}/app)",
     "adds the include folder ${CMAKE_SOURCE_DIR}/app of app/"},
    // Each library's code in its own namespace.
    {"protocol in the shared namespace", "protocol/codetext.h", "namespace dalmora {",
     "opens namespace dalmora; the code of protocol/ is in dalmora::protocol"},
    {"settings in serial's namespace", "settings/keys.h", "namespace dalmora::serial {",
     "opens namespace dalmora::serial; the code of settings/ is in dalmora::settings"},
    {"serial in protocol's namespace", "serial/portname.cpp", "  namespace dalmora::protocol::x {",
     "opens namespace dalmora::protocol::x; the code of serial/ is in dalmora::serial"},
};

// Each breach is planted alone; the run must exit with status 1 and name the breach at the file
// and line where RunWith put it.
TEST_F(LayerCheck, EveryForbiddenDirectionFailsAndIsNamed) {
    for (const Breach& breach : Breaches) {
        // The trace names the direction, file and line, so a failure among the many cases shows
        // which one it was.
        SCOPED_TRACE(std::string(breach.direction) + ": " + breach.file + " + " + breach.line);
        int lineNumber = 0;
        const CheckRun run = RunWith(breach.file, breach.line, &lineNumber);
        EXPECT_EQ(run.status, 1) << run.output;
        // A link spread over lines is named at the line of its item.
        const std::string where =
            std::string(breach.file) + ":" + std::to_string(lineNumber) + ": ";
        // The finding must start with "FILE:N: " followed exactly by the expected text; for
        // example, serial/portlock.cpp with the protocol include must contain
        // "serial/portlock.cpp:N: includes \"protocol/frame.h\" of protocol/".
        EXPECT_NE(run.output.find(where + breach.named), std::string::npos) << run.output;
        // The planted line is the only finding.
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 2) << run.output;
    }
}

// A line the layers allow and the file to plant it in; no expected text is needed, because a run
// that passes must report nothing.
struct Allowed {
    const char* file;
    const char* line;
};

// What the layers allow, planted the same way: the check must stay quiet.
const Allowed Alloweds[] = {
    {"protocol/linkage.cpp", "#include \"serial/portlock.h\""},
    {"protocol/CMakeLists.txt", "target_link_libraries(dalmora_protocol PRIVATE dalmora_serial)"},
    {"protocol/CMakeLists.txt",
     "target_include_directories(dalmora_protocol PRIVATE ${PROJECT_SOURCE_DIR}/serial)"},
    {"tools/sim/CMakeLists.txt",
     "target_include_directories(dalmora_simcore PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/..)"},
    {"tools/cli/cli.cpp", "#include \"../../settings/keys.h\""},
    {"tools/cli/CMakeLists.txt",
     "target_link_libraries(dalmora-cli PRIVATE dalmora_settings Qt6::Core)"},
    {"app/unit1.cpp", "#include \"settings/codeset.h\""},
    {"tests/app/CMakeLists.txt", "target_link_libraries(test_app PRIVATE dalmora_ui)"},
    {"tests/field/field_test.cpp", "#include \"app/unit1.h\""},
    {"tests/protocol/frame_test.cpp", "#include \"tools/sim/controller.h\""},
    {"fuzz/settings_fuzzer.cpp", "#include \"../serial/portlock.h\""},
    {"serial/portlock.cpp", "#include \"serial/serialport.h\""},
    {"serial/portlock.cpp", "#include \"../serial/../serial/portlock.h\""},
    {"settings/keys.h", "namespace dalmora::settings::ini {"},
    {"protocol/frame.h", "namespace dalmora::serial {"},
    {"serial/telnetcodec.h", "namespace telnet {"},
};

// Every allowed line is planted alone, in the same way as a breach; only the exit status is
// checked.
TEST_F(LayerCheck, WhatTheLayersAllowPasses) {
    for (const Allowed& allowed : Alloweds) {
        SCOPED_TRACE(std::string(allowed.file) + " + " + allowed.line);
        int lineNumber = 0;
        const CheckRun run = RunWith(allowed.file, allowed.line, &lineNumber);
        // Status 0 requires a normal exit with code 0; a popen failure or a signal leaves -1 and
        // fails here.
        EXPECT_EQ(run.status, 0) << run.output;
    }
}

} // namespace
} // namespace dalmora
