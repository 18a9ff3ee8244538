// The settings file when the file system misbehaves: the file replaced by a
// folder, a full disk (a small tmpfs of the test's own), and the process
// killed in the middle of its writes.

#include "settings/inifile.h"
#include "tests/field/field_forms.h"
#include "tests/support/hex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace dalmora::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const QByteArray ProfileText = "[Option]\r\nOpen=11\r\nClose=22\r\nVideo=33\r\nRgb=44\r\n";
const std::string Unwritable = "Unable to write to Dalmora.ini";

// Names in the folder, sorted.
std::vector<std::string> Entries(const QString& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.toStdString()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SettingsFaults : public FieldForms {
protected:
    // An import of a good profile, then a download whose store is refused:
    // both show the error box, neither stops the tool.
    void ImportAndDownload(LoopPty& line, std::size_t errorsBefore) {
        dialogs.openAnswers.push_back(profile);
        form1->Button1->click();
        EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("11")); // the import itself worked
        OpenOn(line);
        form1->Button3->click();
        // Four frames of one-byte codes and the serial-parameter frame.
        EXPECT_EQ(line.Receive(200, 300ms).size(), 4u * 5u + 6u) << "the frames went out";
        EXPECT_EQ(errors.messages, std::vector<std::string>(errorsBefore + 2, Unwritable));
        // The tool carries on: the receiver confirms the download.
        ASSERT_TRUE(
            line.Send(Bytes("00 00 00 05 00 00 00 04 00 00 00 07 00 00 00 06 00 00 00 08")));
        EXPECT_TRUE(WaitUntil([&] { return Count(DownloadDone, DownloadCaption) == 1; }, 1000ms));
        form1->Button2->click();
    }
    void WriteProfile() {
        profile = profileDir.filePath(QStringLiteral("room.ini"));
        WriteBytes(profile, ProfileText);
    }
    QTemporaryDir profileDir;
    QString profile;
};

TEST_F(SettingsFaults, SettingsFileReplacedByAFolder) {
    const QString folder = config->settingsPath();
    ASSERT_TRUE(QDir().mkpath(folder));
    WriteBytes(folder + QStringLiteral("/inside"), "keep me");
    WriteProfile();
    MakeForms(); // reads the defaults: nothing to say
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(errors.messages.empty());
    EXPECT_EQ(form1->OpenEdit->text(), QStringLiteral("0"));

    LoopPty line;
    ImportAndDownload(line, 0);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"inside"});
    EXPECT_EQ(ReadBytes(folder + QStringLiteral("/inside")), QByteArray("keep me"));
    EXPECT_EQ(Entries(config->folder()), std::vector<std::string>{"Dalmora.ini"});
}

// Runs in a child of its own (see FullDiskOnASmallTmpfs below): the tmpfs is
// mounted in the child's private mount namespace and goes away with it.
TEST_F(SettingsFaults, DISABLED_FullDiskInAPrivateNamespace) {
    if (FieldMode() != PrivateMountsMode)
        GTEST_SKIP() << "runs only as a child with mounts of its own";
    if (!FieldModeError().empty())
        GTEST_SKIP() << "no private mounts here: " << FieldModeError();
    const std::string folder = config->folder().toStdString();
    if (::mount("field-tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
        GTEST_SKIP() << "mounting a tmpfs was refused: " << std::strerror(errno);

    const QByteArray old = "[COM]\r\nCOM=ttyUSB0\r\nBaudRate=4800\r\n\r\n[Option]\r\nOpen=7E 01\r\n"
                           "Close=7E 02\r\nVideo=7E 03\r\nRgb=7E 04\r\nBaudRate=19200\r\n";
    WriteBytes(config->settingsPath(), old);
    // Fill the disk to the last byte.
    {
        const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        char one = 'f';
        while (::write(fd, &one, 1) > 0) {
        }
        ::close(fd);
    }
    WriteProfile();
    MakeForms();
    EXPECT_EQ(form1->CloseEdit->text(), QStringLiteral("7E 02")); // reading still works

    LoopPty line;
    ImportAndDownload(line, 0);
    EXPECT_EQ(ReadBytes(config->settingsPath()), old) << "the old file is whole";
    EXPECT_EQ(Entries(config->folder()), (std::vector<std::string>{"Dalmora.ini", "filler"}))
        << "no temporary file left behind";

    // Once there is room again, the next import is stored.
    ASSERT_EQ(::unlink((folder + "/filler").c_str()), 0);
    dialogs.openAnswers.push_back(profile);
    form1->Button1->click();
    EXPECT_EQ(errors.messages.size(), 2u);
    EXPECT_EQ(settings::IniFile("Dalmora.ini").ReadString("COM", "PreFile", ""),
              profile.toStdString());
    form1.reset();
    ::umount2(folder.c_str(), MNT_DETACH);
}

TEST(SettingsFaultsFromOutside, FullDiskOnASmallTmpfs) {
    const ChildRun run =
        RunSelf("SettingsFaults.DISABLED_FullDiskInAPrivateNamespace", PrivateMountsMode);
    ASSERT_FALSE(run.timedOut) << run.output;
    ASSERT_TRUE(run.exited) << "killed by signal " << run.signal << "\n" << run.output;
    if (run.output.find("[  SKIPPED ] 1 test") != std::string::npos)
        GTEST_SKIP() << "the full disk could not be made here (the file-size limit stands in "
                        "for it in the settings suite):\n"
                     << run.output;
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test."), std::string::npos) << run.output;
}

// ---- Killed in the middle of a thousand writes ----------------------------

constexpr int Writes = 1000;
constexpr int Keys = 4;

// Write i sets key K(i mod 4); values alternate between a short and a long
// form, so that a cut-off file could not pass for a whole one.
std::string ValueOf(int i) {
    std::string v = "v" + std::to_string(i);
    if (i % 2 == 1)
        v += "-" + std::string(300, 'x');
    return v;
}

std::string FileAfter(const std::array<std::string, Keys>& values) {
    std::string text = "; written by hand\r\n[Option]\r\n";
    for (int k = 0; k < Keys; ++k)
        text += "K" + std::to_string(k) + "=" + values[static_cast<std::size_t>(k)] + "\r\n";
    text += "; keep this line\r\n[Other]\r\nX=1\r\n";
    return text;
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the thousand writes in a child; kills it after `delay` unless that is
// zero. Gives how long the child ran.
std::chrono::microseconds RunWriter(const QString& path, std::chrono::microseconds delay) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child < 0)
        return {};
    if (child == 0) {
        settings::IniFile ini(QFile::encodeName(path).toStdString());
        for (int i = 0; i < Writes; ++i)
            ini.WriteString("Option", "K" + std::to_string(i % Keys), ValueOf(i));
        ::_exit(0);
    }
    if (delay.count() > 0) {
        std::this_thread::sleep_for(delay);
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

TEST(KilledWriter, FileIsAlwaysWholeWithTheOldOrTheNewValueOfEachKey) {
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("Profile.ini")).toStdString();
    const QString qpath = QString::fromStdString(path);
    const std::array<std::string, Keys> initial{"init", "init", "init", "init"};
    auto reset = [&] {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << FileAfter(initial);
    };

    // How long the thousand writes would take here, from the first fifty.
    reset();
    const auto start = std::chrono::steady_clock::now();
    {
        settings::IniFile ini(QFile::encodeName(qpath).toStdString());
        for (int i = 0; i < 50; ++i)
            ini.WriteString("Option", "K" + std::to_string(i % Keys), ValueOf(i));
    }
    const auto fifty = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - start);
    const long whole = fifty.count() * (Writes / 50);
    RecordProperty("thousand_writes_ms", std::to_string(whole / 1000));
    // Kills within the writes, and within a tenth of a second. On a slow disk
    // (more than ten seconds for the thousand writes) both bounds are the
    // tenth of a second: a lower bound above the upper one would leave the
    // distribution undefined.
    std::mt19937 random(4242);
    const long latest = std::min<long>(whole * 9 / 10, 100000) + 2;
    std::uniform_int_distribution<long> delay(std::min<long>(whole / 100 + 1, latest), latest);
    constexpr int Rounds = 40;
    int interrupted = 0;
    int leftovers = 0;
    for (int round = 0; round < Rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        reset();
        RunWriter(qpath, std::chrono::microseconds(delay(random)));

        // The last write that landed is the highest one the file shows; the
        // file must be exactly what that write left.
        const std::string text = ReadAll(path);
        const settings::IniFile ini(QFile::encodeName(qpath).toStdString());
        int last = -1;
        std::array<std::string, Keys> values{};
        for (int k = 0; k < Keys; ++k) {
            const auto key = static_cast<std::size_t>(k);
            values[key] = ini.ReadString("Option", "K" + std::to_string(k), "(missing)");
            if (values[key] != "init") {
                ASSERT_EQ(values[key].front(), 'v') << values[key];
                last = std::max(last, std::stoi(values[key].substr(1)));
            }
        }
        std::array<std::string, Keys> expected = initial;
        for (int i = 0; i <= last; ++i)
            expected[static_cast<std::size_t>(i % Keys)] = ValueOf(i);
        ASSERT_EQ(text, FileAfter(expected)) << "after write " << last;
        EXPECT_EQ(ini.ReadString("Other", "X", ""), "1");
        if (last >= 0 && last < Writes - 1)
            ++interrupted;
        for (const auto& entry : fs::directory_iterator(dir.path().toStdString()))
            if (entry.path().filename() != "Profile.ini") {
                ++leftovers;
                fs::remove(entry.path());
            }
    }
    RecordProperty("rounds_killed_mid_way", interrupted);
    RecordProperty("temporary_files_left_by_kills", leftovers);
    // Most kills must have hit the writes, or the test proves nothing.
    EXPECT_GE(interrupted, Rounds / 2);
}

} // namespace
} // namespace dalmora::test
