/*
 * Tests how the main window's seven boxes travel to and from two kinds of INI file: the settings
 * file, whose [COM] section holds the port choice and whose [Option] section holds the downloaded
 * code set, and profiles that are imported, exported or newly written. The helpers below act out
 * the window's operations. StartUp reads [COM] into the boxes and then loads the code set from the
 * settings file. Load shows any file's code set. StorePort, StoreDownload and Export write through
 * the settings functions. Each test runs in a TempConfig fixture that supplies a scratch folder,
 * the configuration folder and the settings path.
 */
#include "protocol/boxtexts.h"
#include "settings/codeset.h"
#include "settings/inifile.h"
#include "settings/profile.h"
#include "tests/support/temp_config.h"

#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace dalmora::settings {
namespace {

using test::EvenParityGbk;
using test::NoParityGbk;
using test::OddParityGbk;
using test::ReadBytes;
using test::WriteBytes;

using CodeSet = test::TempConfig;

// The main window's side of each operation: its boxes to and from the plain
// texts that the settings store.
std::string SettingsFile() {
    // A bare name, which IniFile places in the configuration folder; refusal messages repeat it as
    // it is, as RefusedStoresNameTheFileAsGiven checks.
    return SettingsFileName;
}

// Inside this namespace the fixture alias CodeSet hides the settings type for unqualified lookup,
// so the type is written settings::CodeSet in full.
settings::CodeSet CodeSetOf(const protocol::BoxTexts& boxes) {
    return protocol::CodesOf<settings::CodeSet>(boxes);
}

// Import or start-up: the code set of the file into the boxes.
void Load(protocol::BoxTexts& boxes, const std::string& fileName) {
    // Overwrites baud, parity and the four code boxes with the file's values or their defaults,
    // even for a missing file; the port box is not touched, as ParityLoadsFromDigitOrText checks.
    protocol::ShowCodes(boxes, LoadCodeSet(fileName));
}

// Import: the port choice into [COM] of the settings file.
void StorePort(const protocol::BoxTexts& boxes, const std::string& preFile) {
    // Only port, baud and parity reach [COM], along with the imported profile's path as PreFile.
    // The imported codes are not stored, which is why a restart shows the old [Option] again.
    StorePortChoice({boxes.text(protocol::Box::Port), boxes.text(protocol::Box::Baud),
                     boxes.text(protocol::Box::Parity)},
                    preFile, SettingsFile());
}

// Download: the code set into [Option] of the settings file.
void StoreDownload(const protocol::BoxTexts& boxes) {
    StoreCodeSet(CodeSetOf(boxes), SettingsFile());
}

void Export(const protocol::BoxTexts& boxes, const std::string& target) {
    ExportCodeSet(CodeSetOf(boxes), target);
}

// What the main window does at start-up: [COM] into the boxes, then [Option].
protocol::PlainBoxTexts StartUp() {
    protocol::PlainBoxTexts boxes;
    // ReadComSection supplies baud and parity, but Load then overwrites both from [Option]. A baud
    // stored in [COM] therefore never survives start-up (see ComBaudIsReplacedByTheOptionDefault).
    const ComSettings com = ReadComSection(SettingsFile());
    boxes.setText(protocol::Box::Port, com.port);
    boxes.setText(protocol::Box::Parity, com.parity);
    boxes.setText(protocol::Box::Baud, com.baud);
    Load(boxes, SettingsFile());
    return boxes;
}

std::vector<std::string> Texts(const protocol::BoxTexts& boxes) {
    std::vector<std::string> texts;
    // The fixed order matches the Seven alias below, so a failure can be read position by
    // position.
    for (protocol::Box box :
         {protocol::Box::Port, protocol::Box::Baud, protocol::Box::Parity, protocol::Box::Open,
          protocol::Box::Close, protocol::Box::Video, protocol::Box::Rgb})
        texts.push_back(boxes.text(box));
    return texts;
}

using Seven = std::vector<std::string>; // port, baud, parity, open, close, video, rgb

// Walks through one session: defaults with no settings file, an export of them, an import of that
// export, a download, then a restart.
TEST_F(CodeSet, DefaultsExportImportAndDownloadWriteTheExampleFiles) {
    // No settings file: defaults, and nothing is written.
    protocol::PlainBoxTexts boxes = StartUp();
    EXPECT_EQ(Texts(boxes), (Seven{"COM1", "9600", "无校验", "0", "0", "0", "0"}));
    // Reading alone must not create the configuration folder.
    EXPECT_FALSE(std::filesystem::exists(configDir()));

    // Export of the defaults.
    const std::string profile = path("codes.ini");
    Export(boxes, profile);
    EXPECT_EQ(ReadBytes(profile), "[Option]\r\n"
                                  "Open=0\r\n"
                                  "Close=0\r\n"
                                  "Video=0\r\n"
                                  "Rgb=0\r\n"
                                  "BaudRate=9600\r\n"
                                  "Parity=0\r\n");
    EXPECT_FALSE(std::filesystem::exists(configDir())) << "export leaves the settings alone";

    // Import of that profile: [COM] alone.
    boxes.setText(protocol::Box::Parity, "奇校验");
    Load(boxes, profile);
    StorePort(boxes, profile);
    // [COM] stores parity as its GBK text, not as the digit 0 the profile held, and PreFile keeps
    // the profile's path as given.
    const std::string com = "[COM]\r\n"
                            "COM=COM1\r\n"
                            "BaudRate=9600\r\n"
                            "Parity=" +
                            NoParityGbk +
                            "\r\n"
                            "PreFile=" +
                            profile + "\r\n";
    EXPECT_EQ(ReadBytes(settingsPath()), com);

    // A download stores the code set after it.
    boxes.setText(protocol::Box::Open, "7E 01");
    boxes.setText(protocol::Box::Close, "7E 02");
    boxes.setText(protocol::Box::Video, "A 0B");
    // The trailing blank in Rgb is what makes its stored value quoted below, while the other codes
    // are written bare.
    boxes.setText(protocol::Box::Rgb, "12 3 ");
    StoreDownload(boxes);
    EXPECT_EQ(ReadBytes(settingsPath()), com +
                                             "[Option]\r\n"
                                             "Open=7E 01\r\n"
                                             "Close=7E 02\r\n"
                                             "Video=A 0B\r\n"
                                             "Rgb=\"12 3 \"\r\n"
                                             "BaudRate=9600\r\n"
                                             "Parity=" +
                                             NoParityGbk + "\r\n");

    // A restart shows the download, trailing blank included.
    EXPECT_EQ(Texts(StartUp()),
              (Seven{"COM1", "9600", "无校验", "7E 01", "7E 02", "A 0B", "12 3 "}));
}

TEST_F(CodeSet, ImportChangesTheWindowOnlyUntilTheNextDownload) {
    // The settings file and the profile disagree on every code, so the restart check shows which
    // file won.
    writeSettings("[Option]\r\nOpen=01\r\nClose=02\r\nVideo=03\r\nRgb=04\r\nBaudRate=4800\r\n"
                  "Parity=" +
                  EvenParityGbk + "\r\n");
    WriteBytes(path("p.ini"), "[Option]\r\nOpen=11\r\nBaudRate=19200\r\nParity=1\r\n");

    protocol::PlainBoxTexts boxes = StartUp();
    boxes.setText(protocol::Box::Port, "COM7");
    Load(boxes, path("p.ini"));
    // Close, Video and Rgb, missing from p.ini, load as 0 rather than keeping the earlier boxes,
    // and Parity=1 shows as the odd-parity text.
    EXPECT_EQ(Texts(boxes), (Seven{"COM7", "19200", "奇校验", "11", "0", "0", "0"}));
    StorePort(boxes, path("p.ini"));

    // After StorePort, the restart shows the settings file's [Option] again; only the port comes
    // from the import.
    EXPECT_EQ(Texts(StartUp()), (Seven{"COM7", "4800", "偶校验", "01", "02", "03", "04"}));
}

// Profiles as installers save them in other editors import whole, and an
// export into one keeps its encoding and line ends.
TEST_F(CodeSet, ProfilesFromOtherEditorsImportAndExportInTheirOwnEncoding) {
    // The same text is saved four ways, and the export is checked against the same conversion. An
    // export into the profile must therefore keep its encoding, byte-order mark, line ends and
    // Chinese comment.
    const std::string text = "; 会议室\n[Option]\nOpen=7E 01\nClose=7E 02\nVideo=A 0B\n"
                             "Rgb=12 3\nBaudRate=4800\nParity=偶校验\n";
    // Writes the mark FF FE or FE FF, then each UTF-16 unit from Qt's conversion in the chosen
    // byte order.
    auto utf16 = [](const std::string& utf8, bool little) {
        std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
        for (const char16_t u : QString::fromStdString(utf8).toStdU16String()) {
            out += static_cast<char>(little ? u & 0xFF : u >> 8);
            out += static_cast<char>(little ? u >> 8 : u & 0xFF);
        }
        return out;
    };
    auto crlf = [](std::string s) {
        // Inserts a CR before each LF. Stepping i by 2 skips the inserted CR and its LF, so no LF
        // is found twice.
        for (std::size_t i = 0; (i = s.find('\n', i)) != std::string::npos; i += 2)
            s.insert(i, 1, '\r');
        return s;
    };
    struct Case {
        const char* what;
        std::function<std::string(const std::string&)> save; // UTF-8 text to file bytes
    };
    const std::vector<Case> cases = {
        {"UTF-8 without a mark, LF", [](const std::string& t) { return t; }},
        {"UTF-8 with a mark, CR LF",
         [&](const std::string& t) { return "\xEF\xBB\xBF" + crlf(t); }},
        {"UTF-16 LE, CR LF", [&](const std::string& t) { return utf16(crlf(t), true); }},
        {"UTF-16 BE, LF", [&](const std::string& t) { return utf16(t, false); }},
    };
    for (const Case& c : cases) {
        const std::string profile = path("mailed.ini");
        WriteBytes(profile, c.save(text));
        protocol::PlainBoxTexts boxes;
        boxes.setText(protocol::Box::Port, "COM2");
        Load(boxes, profile);
        // Rgb reads as "12 3" because the stored value has no trailing blank.
        EXPECT_EQ(Texts(boxes), (Seven{"COM2", "4800", "偶校验", "7E 01", "7E 02", "A 0B", "12 3"}))
            << c.what;

        // The export writes Parity as the digit 1 even though the file held text, and quotes Rgb
        // because of its new trailing blank.
        boxes.setText(protocol::Box::Rgb, "12 3 ");
        boxes.setText(protocol::Box::Parity, "奇校验");
        Export(boxes, profile);
        EXPECT_EQ(ReadBytes(profile), c.save("; 会议室\n[Option]\nOpen=7E 01\nClose=7E 02\n"
                                             "Video=A 0B\nRgb=\"12 3 \"\nBaudRate=4800\n"
                                             "Parity=1\n"))
            << c.what;
    }
}

TEST_F(CodeSet, ComBaudIsReplacedByTheOptionDefault) {
    // [COM] holds 4800, and ReadComSection returns it, but StartUp shows 9600 because there is no
    // [Option] and Load puts in the default.
    writeSettings("[COM]\r\nCOM=COM4\r\nBaudRate=4800\r\nParity=" + OddParityGbk + "\r\n");
    const ComSettings com = ReadComSection(SettingsFile());
    EXPECT_EQ(com.port, "COM4");
    EXPECT_EQ(com.baud, "4800");
    EXPECT_EQ(com.parity, "奇校验");
    EXPECT_EQ(Texts(StartUp()), (Seven{"COM4", "9600", "无校验", "0", "0", "0", "0"}));
}

// How a stored [Option] Parity loads into the parity box.
TEST_F(CodeSet, ParityLoadsFromDigitOrText) {
    // Only the digits 0 to 2 and the three GBK texts map to the parity names; a leading blank is
    // lost in reading, so " 1" matches. Anything else shows as stored, a trailing blank or leading
    // zero included. An empty value stays empty, while a missing key gives no parity.
    struct Case {
        std::optional<std::string> stored; // file bytes; nullopt: no Parity key
        std::string box;
    };
    const std::vector<Case> cases = {
        {"0", "无校验"},
        {"1", "奇校验"},
        {"2", "偶校验"},
        {"3", "3"},
        {NoParityGbk, "无校验"},
        {OddParityGbk, "奇校验"},
        {EvenParityGbk, "偶校验"},
        {" 1", "奇校验"},
        {"1 ", "1 "},
        {"01", "01"},
        {"", ""},
        {std::nullopt, "无校验"},
    };
    for (const Case& c : cases) {
        std::string file = "[Option]\r\nBaudRate=9600\r\n";
        if (c.stored)
            file += "Parity=" + *c.stored + "\r\n";
        WriteBytes(path("parity.ini"), file);
        protocol::PlainBoxTexts boxes;
        boxes.setText(protocol::Box::Port, "COM2");
        Load(boxes, path("parity.ini"));
        EXPECT_EQ(boxes.text(protocol::Box::Parity), c.box) << (c.stored ? *c.stored : "(none)");
        EXPECT_EQ(boxes.text(protocol::Box::Port), "COM2") << "the port box is not touched";
    }
}

// How the export writes the parity box's text.
TEST_F(CodeSet, ExportWritesParityDigitsOnly) {
    // Only the three exact parity names become a Parity line. A digit, a name with a trailing
    // blank or an empty box writes no Parity key, and the target is removed first so that no old
    // key can remain.
    struct Case {
        std::string box;
        std::string lastLine; // empty: no Parity line
    };
    const std::vector<Case> cases = {
        {"无校验", "Parity=0"}, {"奇校验", "Parity=1"},
        {"偶校验", "Parity=2"}, {"0", ""},
        {"无校验 ", ""},        {"", ""},
    };
    for (const Case& c : cases) {
        protocol::PlainBoxTexts boxes;
        for (protocol::Box box :
             {protocol::Box::Open, protocol::Box::Close, protocol::Box::Video, protocol::Box::Rgb})
            boxes.setText(box, "0");
        boxes.setText(protocol::Box::Baud, "9600");
        boxes.setText(protocol::Box::Parity, c.box);
        const std::string target = path("export.ini");
        std::filesystem::remove(target);
        Export(boxes, target);
        const std::string five =
            "[Option]\r\nOpen=0\r\nClose=0\r\nVideo=0\r\nRgb=0\r\nBaudRate=9600\r\n";
        EXPECT_EQ(ReadBytes(target), c.lastLine.empty() ? five : five + c.lastLine + "\r\n")
            << c.box;
    }
}

// Existing keys are found whatever their case and spacing, and are rewritten in place as Key=value
// in the caller's spelling. Keys not there yet go after the last entry of [Option], before its
// blank line. Open under [Notes] belongs to another section and stays as it is.
TEST_F(CodeSet, ExportIntoAnExistingProfileReplacesKeysWhereTheyStand) {
    const std::string target = path("mine.ini.ini");
    WriteBytes(target, "; my projector\n"
                       "[Option]\n"
                       "Parity=1\n"
                       "rgb = 99\n"
                       "Lamp=on\n"
                       "\n"
                       "[Notes]\n"
                       "Open=keep\n");
    protocol::PlainBoxTexts boxes;
    boxes.setText(protocol::Box::Open, "7E 01");
    boxes.setText(protocol::Box::Close, "0");
    boxes.setText(protocol::Box::Video, "");
    boxes.setText(protocol::Box::Rgb, "98");
    boxes.setText(protocol::Box::Baud, "38400");
    boxes.setText(protocol::Box::Parity, "typed"); // no Parity key: the old one stays
    Export(boxes, target);
    EXPECT_EQ(ReadBytes(target), "; my projector\n"
                                 "[Option]\n"
                                 "Parity=1\n"
                                 "Rgb=98\n"
                                 "Lamp=on\n"
                                 "Open=7E 01\n" // the file's own line ends
                                 "Close=0\n"
                                 "Video=\n"
                                 "BaudRate=38400\n"
                                 "\n"
                                 "[Notes]\n"
                                 "Open=keep\n");
}

// The [Linkage] section of a room's profile: read by the command line,
// ignored by the import, kept whole by an export over the file.
TEST_F(CodeSet, LinkageSectionIsReadAsStoredAndAnExportKeepsIt) {
    const std::string target = path("room.ini");
    // ShutdownDelay is stored in GBK and reads back as UTF-8. values holds the linkage keys in a
    // fixed order, and a key the section lacks is nullopt.
    const std::string linkage = "[Linkage]\r\n"
                                "; minutes\r\n"
                                "ShutdownDelay=5\xB7\xD6\xD6\xD3\r\n" // 5分钟
                                "ScreenLink=on\r\n";
    WriteBytes(target, "[Option]\r\nOpen=7E 01\r\nParity=2\r\n" + linkage);
    const LinkageTexts read = LoadLinkage(target);
    EXPECT_TRUE(read.section);
    EXPECT_EQ(read.values[0], std::optional<std::string>("5分钟"));
    EXPECT_EQ(read.values[1], std::optional<std::string>("on"));
    EXPECT_EQ(read.values[2], std::nullopt);
    // ReadKey returns the stored text without the parity mapping that Load applies.
    EXPECT_EQ(ReadKey(target, settings::OptionParity), std::optional<std::string>("2"));
    EXPECT_EQ(ReadKey(target, settings::OptionRgb), std::nullopt);

    protocol::PlainBoxTexts boxes;
    Load(boxes, target);
    EXPECT_EQ(boxes.text(protocol::Box::Parity), "偶校验");
    boxes.setText(protocol::Box::Rgb, "12 34");
    // Keys the profile lacks are appended after Parity=2, using the defaults that Load put into
    // the boxes.
    Export(boxes, target);
    // The export adds its keys to [Option] and leaves [Linkage] byte for byte.
    EXPECT_EQ(ReadBytes(target), "[Option]\r\nOpen=7E 01\r\nParity=2\r\nClose=0\r\n"
                                 "Video=0\r\nRgb=12 34\r\nBaudRate=9600\r\n" +
                                     linkage);

    const std::string none = path("none.ini");
    // A section whose name only starts like [Linkage] does not count, and neither does a missing
    // file.
    WriteBytes(none, "[Option]\r\nOpen=7E\r\n[Linkage2]\r\nScreenLink=on\r\n");
    EXPECT_FALSE(LoadLinkage(none).section);
    EXPECT_FALSE(LoadLinkage(path("missing.ini")).section);
}

// A new profile: GBK, CRLF, a comment above each key, every other
// private-profile reader's comment mark.
TEST_F(CodeSet, ANewProfileIsWrittenWholeInGbkWithCrLf) {
    // WriteNewProfile replaces old content instead of merging with it. Each line's key decides its
    // section, so the linkage key opens [Linkage] after [Option], and the comments are converted
    // to GBK like the values.
    const std::string target = path("new.ini");
    WriteBytes(target, "old content\n");
    const std::vector<ProfileLine> lines{
        {settings::OptionOpen, "7E 01", "Open code"},
        {settings::OptionParity, "0", "Parity: 0 无校验"},
        {settings::LinkageDelay, "2分钟", "delay"},
    };
    WriteNewProfile(target, "heading", lines);
    EXPECT_EQ(ReadBytes(target), "; heading\r\n[Option]\r\n; Open code\r\nOpen=7E 01\r\n"
                                 "; Parity: 0 \xCE\xDE\xD0\xA3\xD1\xE9\r\nParity=0\r\n"
                                 "[Linkage]\r\n; delay\r\nShutdownDelay=2\xB7\xD6\xD6\xD3\r\n");
    EXPECT_EQ(LoadCodeSet(target).parity, "无校验");
    EXPECT_EQ(LoadLinkage(target).values[0], std::optional<std::string>("2分钟"));
    // A missing folder is not created; the write throws EIniFileException instead.
    EXPECT_THROW(WriteNewProfile(path("no/such/folder/x.ini"), "h", lines), EIniFileException);
}

TEST_F(CodeSet, ImportOfAFileWithoutOptionLoadsDefaults) {
    WriteBytes(path("other.txt"), "just some text\nwith = signs\n");
    protocol::PlainBoxTexts boxes;
    // Every box, the port included, starts as x, so the checks show which boxes Load resets.
    for (protocol::Box box :
         {protocol::Box::Port, protocol::Box::Baud, protocol::Box::Parity, protocol::Box::Open,
          protocol::Box::Close, protocol::Box::Video, protocol::Box::Rgb})
        boxes.setText(box, "x");
    // A file with no [Option], and later an absent file, both reset every code box to its default,
    // while the port box keeps its x.
    Load(boxes, path("other.txt"));
    EXPECT_EQ(Texts(boxes), (Seven{"x", "9600", "无校验", "0", "0", "0", "0"}));
    Load(boxes, path("absent.ini"));
    EXPECT_EQ(Texts(boxes), (Seven{"x", "9600", "无校验", "0", "0", "0", "0"}));
}

// Returns the exception's message, or "(written)" when the operation did not throw, so a missing
// refusal fails with a readable value.
std::string RefusalOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const EIniFileException& e) {
        return e.what();
    }
    return "(written)";
}

TEST_F(CodeSet, RefusedStoresNameTheFileAsGiven) {
    // XDG_CONFIG_HOME now points below a regular file, so the configuration folder cannot be made.
    // The settings file is reported by its bare name, a profile by its full path.
    WriteBytes(path("plain"), "x");
    ::setenv("XDG_CONFIG_HOME", path("plain/config").c_str(), 1);
    protocol::PlainBoxTexts boxes;
    EXPECT_EQ(RefusalOf([&] { StorePort(boxes, "/p.ini"); }), "Unable to write to Dalmora.ini");
    EXPECT_EQ(RefusalOf([&] { StoreDownload(boxes); }), "Unable to write to Dalmora.ini");
    EXPECT_EQ(RefusalOf([&] { Export(boxes, path("plain/p.ini")); }),
              "Unable to write to " + path("plain/p.ini"));
}

// An operation stops at the refused key; the keys before it stay.
TEST_F(CodeSet, RefusedExportKeepsTheKeysWrittenBeforeIt) {
    const std::string target = path("full.ini");
    protocol::PlainBoxTexts boxes;
    boxes.setText(protocol::Box::Open, "7E 01");
    // 5000 bytes exceeds the 4096-byte file-size limit set below, so the export is refused at
    // Close.
    boxes.setText(protocol::Box::Close, std::string(5000, 'A')); // more than the disk takes
    boxes.setText(protocol::Box::Video, "02");
    boxes.setText(protocol::Box::Rgb, "03");
    boxes.setText(protocol::Box::Baud, "9600");
    boxes.setText(protocol::Box::Parity, "无校验");

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of ending the
    // process. The limit and the handler are put back right after the export.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string refusal = RefusalOf([&] { Export(boxes, target); });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(refusal, "Unable to write to " + target);
    // The target did not exist before; Open, written before the refusal, stays, and no later key
    // appears.
    EXPECT_EQ(ReadBytes(target), "[Option]\r\nOpen=7E 01\r\n");
}

} // namespace
} // namespace dalmora::settings
