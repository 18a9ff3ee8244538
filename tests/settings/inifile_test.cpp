/*
 * Tests IniFile, which reads and writes Windows-style private-profile files. The tests cover where
 * a name resolves to, how hand-edited lines read, how a write changes one key while keeping every
 * other byte, encoding and line end, and how refused writes and odd file types behave. ReadString
 * takes a section, key and default and returns UTF-8 text. WriteString replaces the whole file, as
 * the inode checks and the full-disk test show, and throws EIniFileException naming the file when
 * it cannot. Tests use the TempConfig fixture's scratch root, and some change XDG_CONFIG_HOME,
 * resource limits or signal handlers.
 */
#include "settings/inifile.h"
#include "tests/support/temp_config.h"

#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace dalmora::settings {
namespace {

using namespace std::string_literals;
using test::NoParityGbk;
using test::ReadBytes;
using test::WriteBytes;

// No file in these tests holds this text, so a result equal to Missing means the key was not
// found.
const std::string Missing = "<default>";

// lstat reports a symbolic link as itself rather than its target. A failed call fails the test,
// and the zeroed struct is returned.
struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// ---- Where the file lives ------------------------------------------------

using IniPath = test::TempConfig;

// An absolute XDG_CONFIG_HOME, with or without a trailing slash, holds a bare name. An empty,
// relative or unset one falls back to .config under home. Any name containing a slash is used as
// given, even a relative one.
TEST_F(IniPath, BareNameGoesToTheConfigurationFolderAndPathsStayAsGiven) {
    struct Case {
        const char* xdg; // nullptr: unset
        std::string name;
        std::string expected;
    };
    // The expectations take root_ + "/home" as the home folder.
    const std::string home = root_ + "/home";
    const std::vector<Case> cases = {
        {"/srv/cfg", "Dalmora.ini", "/srv/cfg/Dalmora.ini"},
        {"/srv/cfg/", "Dalmora.ini", "/srv/cfg/Dalmora.ini"},
        {"", "Dalmora.ini", home + "/.config/Dalmora.ini"},
        {"relative/cfg", "Dalmora.ini", home + "/.config/Dalmora.ini"},
        {nullptr, "Dalmora.ini", home + "/.config/Dalmora.ini"},
        {"/srv/cfg", "/data/profiles/a.ini", "/data/profiles/a.ini"},
        {"/srv/cfg", "profiles/a.ini", "profiles/a.ini"},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        const IniFile ini(c.name);
        EXPECT_EQ(ini.path(), c.expected) << (c.xdg ? c.xdg : "(unset)");
        // nameAsGiven is the text that refusal messages report.
        EXPECT_EQ(ini.nameAsGiven(), c.name);
    }
}

TEST_F(IniPath, ReadingCreatesNothingAndTheFirstWriteCreatesTheFolder) {
    // Reading a settings file that is not there returns the default and creates nothing. The first
    // write creates the folder and then the file.
    IniFile ini{SettingsFileName};
    EXPECT_EQ(ini.ReadString("Option", "Open", "0"), "0");
    EXPECT_FALSE(std::filesystem::exists(configDir()));

    ini.WriteString("Option", "Open", "7E 01");
    EXPECT_EQ(ReadBytes(settingsPath()), "[Option]\r\nOpen=7E 01\r\n");
}

// ---- Reading hand-edited files -------------------------------------------

struct ReadCase {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string expected; // Missing: the default
};

// gtest calls this to name a parameter in its output, so a failure shows the case text instead of
// raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}

// Joins the fixture with a parameter, so each ReadCase runs in its own scratch folder.
class ReadRules : public test::TempConfig, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRules, ReadsAsDocumented) {
    const ReadCase& c = GetParam();
    WriteBytes(path("profile.ini"), c.file);
    const IniFile ini(path("profile.ini"));
    EXPECT_EQ(ini.ReadString(c.section, c.key, Missing), c.expected) << c.what;
}

// Rules these cases fix. Names ignore case and surrounding blanks. A value loses leading blanks
// but keeps trailing ones unless a matched pair of quotes surrounds it. ';' and '#' mark comments
// only at the start of a line. The first matching section and the first matching key win. A header
// ends at its last ']'. A bare key line before the value hides it. GBK is read in pairs, so ']' as
// a second byte ends no name. Bad bytes read as U+FFFD, and NUL bytes stay in values.
INSTANTIATE_TEST_SUITE_P(
    HandEdits, ReadRules,
    ::testing::Values(
        ReadCase{"plain entry", "[S]\r\nK=V\r\n", "S", "K", "V"},
        ReadCase{"blanks around key and value", "[S]\r\nK = V\r\n", "S", "K", "V"},
        ReadCase{"tabs and indent", "[S]\r\n\t K\t=\t V\r\n", "S", "K", "V"},
        ReadCase{"trailing blanks of a value kept", "[S]\r\nOpen=12 3 \r\n", "S", "Open", "12 3 "},
        ReadCase{"trailing tab kept", "[S]\r\nK=a\t\r\n", "S", "K", "a\t"},
        ReadCase{"empty value is no default", "[S]\r\nK=\r\n", "S", "K", ""},
        ReadCase{"blank value reads empty", "[S]\r\nK=   \r\n", "S", "K", ""},
        ReadCase{"double quotes removed", "[S]\r\nK=\"  a b \"\r\n", "S", "K", "  a b "},
        ReadCase{"single quotes removed", "[S]\r\nK='a'\r\n", "S", "K", "a"},
        ReadCase{"blanks after closing quote", "[S]\r\nK=\"a\"  \r\n", "S", "K", "a"},
        ReadCase{"one pair only", "[S]\r\nK=\"\"a\"\"\r\n", "S", "K", "\"a\""},
        ReadCase{"unmatched quotes stay", "[S]\r\nK=\"a'\r\n", "S", "K", "\"a'"},
        ReadCase{"lone quote stays", "[S]\r\nK=\"\r\n", "S", "K", "\""},
        ReadCase{"empty quotes", "[S]\r\nK=\"\"\r\n", "S", "K", ""},
        ReadCase{"split at first '='", "[S]\r\nRgb=a=b\r\n", "S", "Rgb", "a=b"},
        ReadCase{"';' inside a value", "[S]\r\nK=a;b #c\r\n", "S", "K", "a;b #c"},
        ReadCase{"key line without '='", "[S]\r\nK\r\n", "S", "K", Missing},
        ReadCase{"key without '=' hides a later value", "[S]\r\nOpen\r\nOpen=7E 01\r\n", "S",
                 "Open", Missing},
        ReadCase{"key without '=', blanks and case aside", "[S]\r\n\t open  \r\nOPEN=1\r\n", "S",
                 "Open", Missing},
        ReadCase{"key without '=' after the value counts not", "[S]\r\nK=1\r\nK\r\n", "S", "K",
                 "1"},
        ReadCase{"key without '=' in a later duplicate section", "[S]\r\nK=1\r\n[S]\r\nK\r\n", "S",
                 "K", "1"},
        ReadCase{"other lines without '=' hide nothing", "[S]\r\nOpen 7E\r\nOpen=7E 01\r\n", "S",
                 "Open", "7E 01"},
        ReadCase{"section name ends at the last ']'", "[Op]tion]\r\nK=1\r\n", "Op]tion", "K", "1"},
        ReadCase{"so it is not the first", "[Op]tion]\r\nK=1\r\n", "Op", "K", Missing},
        ReadCase{"a note with brackets after a section", "[Option] ; see [COM]\r\nK=1\r\n",
                 "Option", "K", Missing},
        ReadCase{"... names that section", "[Option] ; see [COM]\r\nK=1\r\n", "Option] ; see [COM",
                 "K", "1"},
        ReadCase{"last ']' past a GBK pair ending in ']'", "[\x81]]x]\r\nK=1\r\n", "乚]x", "K",
                 "1"},
        ReadCase{"spaced section, text after ]", "[ Spaced ] note\r\nK=1\r\n", "Spaced", "K", "1"},
        ReadCase{"'[' without ']' opens no section", "[S]\r\n[T\r\nK=1\r\n", "S", "K", "1"},
        ReadCase{"names ignore letter case", "[oPTION]\r\nbaudrate=4800\r\n", "Option", "BaudRate",
                 "4800"},
        ReadCase{"';' comment", "[S]\r\n;K=1\r\n", "S", "K", Missing},
        ReadCase{"'#' comment, indented", "[S]\r\n  #K=1\r\n", "S", "K", Missing},
        ReadCase{"commented section hides nothing", "[S]\r\n;[T]\r\nK=1\r\n", "S", "K", "1"},
        ReadCase{"first of duplicate sections", "[S]\r\nK=1\r\n[S]\r\nK=2\r\nL=3\r\n", "S", "K",
                 "1"},
        ReadCase{"later duplicate section not read", "[S]\r\nK=1\r\n[S]\r\nL=3\r\n", "S", "L",
                 Missing},
        ReadCase{"first of duplicate keys", "[S]\r\nK=1\r\nk=2\r\n", "S", "K", "1"},
        ReadCase{"key before any section", "K=1\r\n[S]\r\n", "S", "K", Missing},
        ReadCase{"key of another section", "[S]\r\n[T]\r\nK=1\r\n", "S", "K", Missing},
        ReadCase{"missing section", "[T]\r\nK=1\r\n", "S", "K", Missing},
        ReadCase{"LF-only lines", "[S]\nA=1\nK=2\n", "S", "K", "2"},
        ReadCase{"CR-only lines", "[S]\rA=1\rK=2\r", "S", "K", "2"},
        ReadCase{"no line end at the end", "[S]\r\nK=2", "S", "K", "2"},
        ReadCase{"GBK value", "[S]\r\nParity=" + NoParityGbk + "\r\n", "S", "Parity", "无校验"},
        ReadCase{"']' as second byte of a GBK pair", "[\x81]]\r\nK=1\r\n", "乚", "K", "1"},
        ReadCase{"GBK pairs differing in a letter byte",
                 "[S]\r\n\x81"
                 "a=1\r\n",
                 "S", "丄", Missing},
        ReadCase{"invalid GBK reads U+FFFD", "[S]\r\nK=\x81 x\xFF\r\n", "S", "K",
                 "\xEF\xBF\xBD x\xEF\xBF\xBD"},
        ReadCase{"lead byte at the end", "[S]\r\nK=a\x81", "S", "K", "a\xEF\xBF\xBD"},
        ReadCase{"NUL bytes", "[S]\0\r\nK=1\0 2\r\n\0"s, "S", "K", "1\0 2"s},
        ReadCase{"UTF-8 with byte-order mark", "\xEF\xBB\xBF[S]\r\nParity=无校验\r\n", "S",
                 "Parity", "无校验"},
        ReadCase{"invalid UTF-8 after the mark", "\xEF\xBB\xBF[S]\r\nK=\xCE\xDE\r\n", "S", "K",
                 "\xEF\xBF\xBD\xEF\xBF\xBD"},
        ReadCase{"empty file", "", "S", "K", Missing}));

// A value reads back as at most 2047 bytes of its stored form, never half a
// double-byte character.
TEST_F(IniPath, LongValuesAreCutAtACharacterBoundary) {
    // The cut is made on the value's stored bytes after its quotes are removed. With 2045 A's, the
    // two GBK bytes end at 2047 and stay; with 2046 A's, the pair would end at 2048, so only the
    // A's remain.
    struct Case {
        const char* what;
        std::string stored; // file bytes of the value
        std::string expected;
    };
    const std::string a2045(2045, 'A'), a2046(2046, 'A'), a2047(2047, 'A');
    const std::vector<Case> cases = {
        {"exactly 2047", a2047, a2047},
        {"3000 bytes", std::string(3000, 'B'), std::string(2047, 'B')},
        {"pair ends at 2047", a2045 + "\xCE\xDE", a2045 + "无"},
        {"pair straddles 2047", a2046 + "\xCE\xDE" + "xyz", a2046},
        {"quotes removed first", "\"" + a2047 + "\"", a2047},
    };
    for (const Case& c : cases) {
        WriteBytes(path("long.ini"), "[Option]\r\nOpen=" + c.stored + "\r\n");
        const IniFile ini(path("long.ini"));
        EXPECT_EQ(ini.ReadString("Option", "Open", "0"), c.expected) << c.what;
    }

    // UTF-8 profile: the same rule over its UTF-8 bytes.
    WriteBytes(path("long.ini"), "\xEF\xBB\xBF[Option]\r\nOpen=" + a2045 + "无\r\n");
    // The three UTF-8 bytes would end at 2048, so the character is dropped and the 2045 A's
    // remain.
    EXPECT_EQ(IniFile(path("long.ini")).ReadString("Option", "Open", "0"), a2045);

    // Writing keeps the whole text.
    IniFile ini(path("whole.ini"));
    ini.WriteString("Option", "Open", a2046 + "无");
    EXPECT_EQ(ReadBytes(path("whole.ini")), "[Option]\r\nOpen=" + a2046 + "\xCE\xDE\r\n");
    // The file holds the whole value; only reading cuts it, so 2046 A's come back.
    EXPECT_EQ(ini.ReadString("Option", "Open", "0"), a2046);
}

// ---- Writing -------------------------------------------------------------

TEST_F(IniPath, WritesKeepEveryOtherLineByteForByte) {
    // Each write below changes one key. The expected text shows that comments, blank lines,
    // unknown keys, spacing and each line's own line end stay as they were.
    const std::string original = "; Dalmora settings\r\n"
                                 "\r\n"
                                 "[COM]\r\n"
                                 "COM=COM3\r\n"
                                 "Extra = keep me \r\n"
                                 "\r\n"
                                 "; options follow\n"
                                 "[Option]\n"
                                 "  open = 7E 01\n"
                                 "Close=02\r"
                                 "Unknown=x\r\n"
                                 "[Empty]\r\n"
                                 "; nothing here\r\n"
                                 "[Other]\r\n"
                                 "Open=zz";
    WriteBytes(path("hand.ini"), original);
    IniFile ini(path("hand.ini"));
    ini.WriteString("Option", "Open", "7E 02"); // replaced, LF kept
    ini.WriteString("option", "CLOSE", "03");   // replaced, CR kept, caller's spelling
    ini.WriteString("COM", "BaudRate", "4800"); // after the last entry of [COM]
    ini.WriteString("Option", "Rgb", "05");     // after Unknown=x
    ini.WriteString("Empty", "K", "1");         // right after the header
    ini.WriteString("Other", "Video", "v");     // last line had no line end
    ini.WriteString("New", "Parity", "无校验"); // new section at the end, no blank line
    EXPECT_EQ(ReadBytes(path("hand.ini")), "; Dalmora settings\r\n"
                                           "\r\n"
                                           "[COM]\r\n"
                                           "COM=COM3\r\n"
                                           "Extra = keep me \r\n"
                                           "BaudRate=4800\r\n"
                                           "\r\n"
                                           "; options follow\n"
                                           "[Option]\n"
                                           "Open=7E 02\n"
                                           "CLOSE=03\r"
                                           "Unknown=x\r\n"
                                           "Rgb=05\r\n"
                                           "[Empty]\r\n"
                                           "K=1\r\n"
                                           "; nothing here\r\n"
                                           "[Other]\r\n"
                                           "Open=zz\r\n"
                                           "Video=v\r\n"
                                           "[New]\r\n"
                                           "Parity=" +
                                               NoParityGbk + "\r\n");
    EXPECT_EQ(Others(path("hand.ini")), "") << "no temporary file left behind";
}

TEST_F(IniPath, FirstOfDuplicatesIsWrittenAndLastLineGetsItsLineEnd) {
    // Only the first [S] and its first K are used. L exists only in the second [S], so it is not
    // found there, and a new L goes into the first.
    WriteBytes(path("dup.ini"), "[S]\r\nK=1\r\nK=2\r\n[S]\r\nK=3\r\nL=4");
    IniFile ini(path("dup.ini"));
    ini.WriteString("S", "K", "x");
    ini.WriteString("S", "L", "y"); // not in the first [S]: added there
    ini.WriteString("s", "l", "z"); // found whatever the case; written as given
    // L=4 was not replaced, so it keeps its missing line end.
    EXPECT_EQ(ReadBytes(path("dup.ini")), "[S]\r\nK=x\r\nK=2\r\nl=z\r\n[S]\r\nK=3\r\nL=4");

    // A replaced last line without a line end gets one.
    WriteBytes(path("end.ini"), "[S]\nK=1");
    IniFile(path("end.ini")).WriteString("S", "K", "2");
    EXPECT_EQ(ReadBytes(path("end.ini")), "[S]\nK=2\n");
}

TEST_F(IniPath, UtfEightProfileStaysUtfEightWithItsMark) {
    // A file with a UTF-8 mark is written back in UTF-8 with the mark, not converted to GBK.
    WriteBytes(path("utf8.ini"), "\xEF\xBB\xBF[Option]\nParity=0\n");
    IniFile ini(path("utf8.ini"));
    ini.WriteString("Option", "Parity", "奇校验");
    ini.WriteString("Option", "Open", "无");
    EXPECT_EQ(ReadBytes(path("utf8.ini")), "\xEF\xBB\xBF[Option]\nParity=奇校验\nOpen=无\n");
    EXPECT_EQ(ini.ReadString("Option", "Parity", ""), "奇校验");
}

// UTF-16 bytes of a UTF-8 text, by Qt's own conversion.
std::string Utf16(const std::string& utf8, bool little) {
    // The conversion goes through QString, so a character beyond 16 bits becomes a surrogate pair;
    // the callers add the byte-order mark.
    std::string out;
    for (const char16_t u : QString::fromStdString(utf8).toStdU16String()) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += little ? lo : hi;
        out += little ? hi : lo;
    }
    return out;
}
std::string Le(const std::string& utf8) {
    return "\xFF\xFE" + Utf16(utf8, true);
}
std::string Be(const std::string& utf8) {
    return "\xFE\xFF" + Utf16(utf8, false);
}

// Files as editors save them: each reads its Chinese value, and a write keeps
// the file's encoding, mark and line ends, every other line byte for byte.
TEST_F(IniPath, EditorsEncodingsAndLineEndsAreKept) {
    // Without a mark, a file that is valid UTF-8 and has non-ASCII bytes stays UTF-8. Any other
    // file, plain ASCII included, is treated as GBK. A mark selects UTF-8 or UTF-16, and new lines
    // take their line end from the file as each case shows.
    struct Case {
        const char* what;
        std::string before;
        std::string parity; // what [Option] Parity reads before and after
        std::string after;  // the file after Open is set to "7E 01" and Video to "无 1"
    };
    const std::string evenGbk = test::EvenParityGbk;
    const std::vector<Case> cases = {
        // GBK as the tool writes it, and what a new file is.
        {"GBK, CR LF", "[Option]\r\nParity=" + evenGbk + "\r\n", "偶校验",
         "[Option]\r\nParity=" + evenGbk + "\r\nOpen=7E 01\r\nVideo=\xCE\xDE 1\r\n"},
        {"GBK, LF", "[Option]\nParity=" + evenGbk + "\n", "偶校验",
         "[Option]\nParity=" + evenGbk + "\nOpen=7E 01\nVideo=\xCE\xDE 1\n"},
        {"GBK, CR", "[Option]\rParity=" + evenGbk + "\r", "偶校验",
         "[Option]\rParity=" + evenGbk + "\rOpen=7E 01\rVideo=\xCE\xDE 1\r"},
        {"plain ASCII, LF: GBK", "[Option]\nParity=2\n", "2",
         "[Option]\nParity=2\nOpen=7E 01\nVideo=\xCE\xDE 1\n"},
        {"UTF-8 but for one byte: GBK", "[Option]\nParity=\xC5\xBC\nX=\xFF\n", "偶",
         "[Option]\nParity=\xC5\xBC\nX=\xFF\nOpen=7E 01\nVideo=\xCE\xDE 1\n"},
        // UTF-8 without a mark, as Linux editors save it.
        {"UTF-8, LF", "[Option]\nParity=偶校验\n", "偶校验",
         "[Option]\nParity=偶校验\nOpen=7E 01\nVideo=无 1\n"},
        {"UTF-8, CR LF", "[Option]\r\nParity=偶校验\r\n", "偶校验",
         "[Option]\r\nParity=偶校验\r\nOpen=7E 01\r\nVideo=无 1\r\n"},
        {"UTF-8, CR, no end on the last line", "[Option]\rParity=偶校验", "偶校验",
         "[Option]\rParity=偶校验\rOpen=7E 01\rVideo=无 1\r"},
        {"UTF-8, the first line end counts", "; é\n[Option]\r\nParity=偶校验\r\n", "偶校验",
         "; é\n[Option]\r\nParity=偶校验\r\nOpen=7E 01\nVideo=无 1\n"},
        {"mixed, a first CR does not join the blank LF line after the section",
         "[Option]\rParity=2\r\n\n[COM]\r\n", "2",
         "[Option]\rParity=2\r\nOpen=7E 01\r\nVideo=\xCE\xDE 1\r\n\n[COM]\r\n"},
        // UTF-8 with its mark.
        {"UTF-8 mark, LF", "\xEF\xBB\xBF[Option]\nParity=偶校验\n", "偶校验",
         "\xEF\xBB\xBF[Option]\nParity=偶校验\nOpen=7E 01\nVideo=无 1\n"},
        {"UTF-8 mark, ASCII only, CR LF", "\xEF\xBB\xBF[Option]\r\nParity=2\r\n", "2",
         "\xEF\xBB\xBF[Option]\r\nParity=2\r\nOpen=7E 01\r\nVideo=无 1\r\n"},
        // UTF-16 with a mark, as Windows Notepad saves "Unicode".
        {"UTF-16 LE, exact bytes",
         "\xFF\xFE[\0O\0p\0t\0i\0o\0n\0]\0\r\0\n\0P\0a\0r\0i\0t\0y\0=\0\x76\x50\r\0\n\0"s, "偶",
         "\xFF\xFE[\0O\0p\0t\0i\0o\0n\0]\0\r\0\n\0P\0a\0r\0i\0t\0y\0=\0\x76\x50\r\0\n\0"
         "O\0p\0e\0n\0=\0"
         "7\0E\0 \0"
         "0\0"
         "1\0\r\0\n\0V\0i\0d\0e\0o\0=\0\xE0\x65 \0"
         "1\0\r\0\n\0"s},
        {"UTF-16 LE, CR LF", Le("[Option]\r\nParity=偶校验\r\n"), "偶校验",
         Le("[Option]\r\nParity=偶校验\r\nOpen=7E 01\r\nVideo=无 1\r\n")},
        {"UTF-16 LE, LF", Le("[Option]\nParity=偶校验\n"), "偶校验",
         Le("[Option]\nParity=偶校验\nOpen=7E 01\nVideo=无 1\n")},
        {"UTF-16 BE, CR LF", Be("[Option]\r\nParity=偶校验\r\n"), "偶校验",
         Be("[Option]\r\nParity=偶校验\r\nOpen=7E 01\r\nVideo=无 1\r\n")},
        {"UTF-16 BE, LF, no end on the last line", Be("[Option]\nParity=偶校验"), "偶校验",
         Be("[Option]\nParity=偶校验\nOpen=7E 01\nVideo=无 1\n")},
        {"UTF-16 LE, a character beyond 16 bits stays", Le("; 😀\r\n[Option]\r\nParity=😀\r\n"), "😀",
         Le("; 😀\r\n[Option]\r\nParity=😀\r\nOpen=7E 01\r\nVideo=无 1\r\n")},
        {"UTF-16 LE, a lone surrogate stays and reads U+FFFD",
         Le("; ") + "\x00\xD8"s + Le("\r\n[Option]\r\nParity=a").substr(2) + "\x00\xDC"s +
             Le("\r\n").substr(2),
         "a\xEF\xBF\xBD",
         Le("; ") + "\x00\xD8"s + Le("\r\n[Option]\r\nParity=a").substr(2) + "\x00\xDC"s +
             Le("\r\nOpen=7E 01\r\nVideo=无 1\r\n").substr(2)},
        {"UTF-16 BE, an odd last byte reads and is written as U+FFFD",
         Be("[Option]\nParity=a") + "\x41"s, "a\xEF\xBF\xBD",
         Be("[Option]\nParity=a\xEF\xBF\xBD\nOpen=7E 01\nVideo=无 1\n")},
    };
    // Each case reads, adds two keys, compares the bytes, then reads old and new keys back through
    // the same IniFile. This shows that what the object reads follows its own writes.
    for (const Case& c : cases) {
        const std::string file = path("editor.ini");
        WriteBytes(file, c.before);
        IniFile ini(file);
        EXPECT_EQ(ini.ReadString("Option", "Parity", Missing), c.parity) << c.what;
        ini.WriteString("Option", "Open", "7E 01");
        ini.WriteString("Option", "Video", "无 1");
        EXPECT_EQ(ReadBytes(file), c.after) << c.what;
        EXPECT_EQ(ini.ReadString("Option", "Parity", Missing), c.parity) << c.what;
        EXPECT_EQ(ini.ReadString("Option", "Video", Missing), "无 1") << c.what;
        // Replacing a value in place keeps the encoding too.
        ini.WriteString("Option", "Video", "偶");
        EXPECT_EQ(ini.ReadString("Option", "Video", Missing), "偶") << c.what;
        EXPECT_EQ(ini.ReadString("Option", "Open", Missing), "7E 01") << c.what;
    }

    // GBK bytes that as a whole would pass for UTF-8 ("偶" is C5 BC, "选" is
    // D1 A1; "无", CE DE, is no UTF-8) are stored as UTF-8, where they mean
    // what they meant.
    const std::string gbk = path("gbk.ini");
    WriteBytes(gbk, "[Option]\r\nX=\xD1\xA1\r\nVideo=\xCE\xDE\r\n");
    // The file as a whole passes for UTF-8, so the first read already takes these bytes as UTF-8.
    EXPECT_EQ(IniFile(gbk).ReadString("Option", "X", Missing), "选");
    IniFile(gbk).WriteString("Option", "Video", "偶");
    EXPECT_EQ(ReadBytes(gbk), "[Option]\r\nX=选\r\nVideo=偶\r\n");
    EXPECT_EQ(IniFile(gbk).ReadString("Option", "X", Missing), "选");
    EXPECT_EQ(IniFile(gbk).ReadString("Option", "Video", Missing), "偶");

    // A UTF-16 file keeps any character.
    const std::string file = path("snow.ini");
    // A UTF-16 file can hold characters that a GBK file stores as '?' (see
    // AwkwardValuesRoundTrip).
    WriteBytes(file, Le("[Option]\r\n"));
    IniFile(file).WriteString("Option", "Open", "☃ 😀");
    EXPECT_EQ(ReadBytes(file), Le("[Option]\r\nOpen=☃ 😀\r\n"));
    EXPECT_EQ(IniFile(file).ReadString("Option", "Open", Missing), "☃ 😀");
}

// Lines the Windows private-profile functions read otherwise than a plain
// "Key=value" are written as they read them.
TEST_F(IniPath, WritesFollowTheWindowsReading) {
    // A write goes to the line a read would take. A bare key line before the value is rewritten
    // with '=', and the later Open=7E 01 stays hidden. A header with a note gets a fresh [Option]
    // appended. Values with trailing blanks are quoted, but an already quoted line that reads the
    // same is left alone.
    struct Case {
        const char* what;
        std::string before;
        std::string section, key, value;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"a key without '=' is the key written", "[Option]\r\nOpen\r\nOpen=7E 01\r\n", "Option",
         "Open", "7E 02", "[Option]\r\nOpen=7E 02\r\nOpen=7E 01\r\n"},
        {"... also with an empty value", "[Option]\nopen \nClose=1\n", "Option", "Open", "",
         "[Option]\nOpen=\nClose=1\n"},
        {"a note with brackets makes another section", "[Option] ; see [COM]\r\nOpen=1\r\n",
         "Option", "Open", "2", "[Option] ; see [COM]\r\nOpen=1\r\n[Option]\r\nOpen=2\r\n"},
        {"a section name with ']' is written so that it reads back", "", "Op]tion", "K", "1",
         "[Op]tion]\r\nK=1\r\n"},
        {"trailing blanks are quoted", "[Option]\r\nVideo=1\r\n", "Option", "Video", "12 3 ",
         "[Option]\r\nVideo=\"12 3 \"\r\n"},
        {"a bare value with trailing blanks is quoted though it reads the same here",
         "[Option]\r\nVideo=12 3 \r\n", "Option", "Video", "12 3 ",
         "[Option]\r\nVideo=\"12 3 \"\r\n"},
        {"a quoted one is left alone", "[Option]\r\nVideo = \"12 3 \" \r\n", "Option", "Video",
         "12 3 ", "[Option]\r\nVideo = \"12 3 \" \r\n"},
    };
    for (const Case& c : cases) {
        const std::string file = path("win.ini");
        // Removing the file first lets the empty before case start with no file at all.
        std::filesystem::remove(file);
        if (!c.before.empty())
            WriteBytes(file, c.before);
        IniFile ini(file);
        ini.WriteString(c.section, c.key, c.value);
        EXPECT_EQ(ReadBytes(file), c.after) << c.what;
        // Each written value must read back exactly, which is why the quoting rules exist.
        EXPECT_EQ(ini.ReadString(c.section, c.key, Missing), c.value) << c.what;
    }
}

// Every value the tool writes reads back exactly, or as documented.
TEST_F(IniPath, AwkwardValuesRoundTrip) {
    struct Case {
        std::string value;
        std::string line;     // the stored line, in file bytes
        std::string readBack; // empty: the value itself
    };
    // Writing keeps a value on one line: each CR and each LF becomes a blank, so CR LF gives two.
    // Leading or trailing blanks get quotes, as does a value already wrapped in quotes. A lone or
    // unmatched quote stays bare, since reading keeps it. Characters GBK lacks, and bad UTF-8,
    // become '?', which is what reads back.
    const std::vector<Case> cases = {
        {"7E 01", "Open=7E 01", ""},
        {"12 3 ", "Open=\"12 3 \"", ""},
        {"7E\t", "Open=\"7E\t\"", ""},
        {"two\nlines\n", "Open=\"two lines \"", "two lines "},
        {"  7E 01", "Open=\"  7E 01\"", ""},
        {"\t7E", "Open=\"\t7E\"", ""},
        {"\"q\"", "Open=\"\"q\"\"", ""},
        {"'x'  ", "Open=\"'x'  \"", ""},
        {"\"", "Open=\"", ""},
        {"'a\"", "Open='a\"", ""},
        {"", "Open=", ""},
        {" ", "Open=\" \"", ""},
        {"a=b;c #d", "Open=a=b;c #d", ""},
        {"[x]", "Open=[x]", ""},
        {"无校验", "Open=" + NoParityGbk, ""},
        {"€", "Open=\x80", ""},
        {"☃ snow", "Open=? snow", "? snow"},
        {"😀", "Open=?", "?"},
        {"bad \xFF utf", "Open=bad ? utf", "bad ? utf"},
        {"two\r\nlines", "Open=two  lines", "two  lines"},
    };
    for (const Case& c : cases) {
        const std::string file = path("round.ini");
        std::filesystem::remove(file);
        IniFile(file).WriteString("Option", "Open", c.value);
        EXPECT_EQ(ReadBytes(file), "[Option]\r\n" + c.line + "\r\n") << c.value;
        const std::string expected = c.readBack.empty() ? c.value : c.readBack;
        EXPECT_EQ(IniFile(file).ReadString("Option", "Open", Missing), expected) << c.value;
    }
}

TEST_F(IniPath, WritingTheStoredValueLeavesTheFileUntouched) {
    // The quoted value reads as 7E 01, so the write below must see that nothing changes and leave
    // the file alone.
    const std::string hand = "[Option]\nOpen = \"7E 01\"  \n";
    WriteBytes(path("same.ini"), hand);
    // A fixed timestamp in the past shows a rewrite even within the same second.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path("same.ini").c_str(), old, 0), 0);
    const struct stat before = StatOf(path("same.ini"));

    IniFile ini(path("same.ini"));
    // Section and key match whatever their case, so this is the same key with the same value.
    ini.WriteString("OPTION", "open", "7E 01");
    const struct stat after = StatOf(path("same.ini"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(ReadBytes(path("same.ini")), hand);

    // A changed value does replace the file.
    ini.WriteString("Option", "Open", "7E 02");
    // A new inode shows that the file is replaced rather than changed in place.
    EXPECT_NE(StatOf(path("same.ini")).st_ino, before.st_ino);
}

// The write reaches the link's target and keeps its 0640 mode, and the link stays a link. A
// dangling absolute link gets its target created.
TEST_F(IniPath, WritesKeepModeAndFollowSymbolicLinks) {
    std::filesystem::create_directories(path("real"));
    WriteBytes(path("real/target.ini"), "[Option]\r\nOpen=1\r\n");
    ASSERT_EQ(::chmod(path("real/target.ini").c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real/target.ini", path("link.ini").c_str()), 0);

    IniFile(path("link.ini")).WriteString("Option", "Open", "2");
    EXPECT_TRUE(S_ISLNK(StatOf(path("link.ini")).st_mode));
    EXPECT_EQ(ReadBytes(path("real/target.ini")), "[Option]\r\nOpen=2\r\n");
    EXPECT_EQ(StatOf(path("real/target.ini")).st_mode & 07777, 0640u);

    // A link to a file not yet there creates the file at the link's end.
    ASSERT_EQ(::symlink(path("real/new.ini").c_str(), path("dangling.ini").c_str()), 0);
    IniFile(path("dangling.ini")).WriteString("S", "K", "v");
    EXPECT_EQ(ReadBytes(path("real/new.ini")), "[S]\r\nK=v\r\n");
    EXPECT_TRUE(S_ISLNK(StatOf(path("dangling.ini")).st_mode));
}

// ---- Refused writes ------------------------------------------------------

std::string RefusalOf(IniFile& ini) {
    try {
        ini.WriteString("Option", "Open", "7E 01");
    } catch (const EIniFileException& e) {
        return e.what();
    }
    return "(written)";
}

TEST_F(IniPath, RefusedWritesNameTheFileAsGiven) {
    // A regular file where a folder is needed makes every path below it unwritable.
    WriteBytes(path("plain"), "not a folder");

    // The configuration folder would have to live under a regular file.
    ::setenv("XDG_CONFIG_HOME", path("plain/config").c_str(), 1);
    IniFile settings{SettingsFileName};
    EXPECT_EQ(RefusalOf(settings), "Unable to write to Dalmora.ini");

    IniFile underFile(path("plain/profile.ini"));
    EXPECT_EQ(RefusalOf(underFile), "Unable to write to " + path("plain/profile.ini"));

    IniFile noFolder(path("absent/profile.ini")); // a profile's folder is not created
    EXPECT_EQ(RefusalOf(noFolder), "Unable to write to " + path("absent/profile.ini"));

    // A folder and a FIFO at the file's name are both refused; the FIFO is still a FIFO
    // afterwards.
    std::filesystem::create_directories(path("folder.ini"));
    IniFile folder(path("folder.ini"));
    EXPECT_EQ(RefusalOf(folder), "Unable to write to " + path("folder.ini"));

    ASSERT_EQ(::mkfifo(path("fifo.ini").c_str(), 0644), 0);
    IniFile fifo(path("fifo.ini"));
    EXPECT_EQ(RefusalOf(fifo), "Unable to write to " + path("fifo.ini"));
    EXPECT_TRUE(S_ISFIFO(StatOf(path("fifo.ini")).st_mode));

    // None of the refused writes changed the regular file in the way.
    EXPECT_EQ(ReadBytes(path("plain")), "not a folder");
}

TEST_F(IniPath, ReadOnlyFileIsRefusedAndKept) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write any file";
    WriteBytes(path("ro.ini"), "[Option]\r\nOpen=1\r\n");
    // Mode 0444 makes the write fail while the old content stays; the test skips for root, which
    // can write anyway.
    ASSERT_EQ(::chmod(path("ro.ini").c_str(), 0444), 0);
    IniFile ini(path("ro.ini"));
    EXPECT_EQ(RefusalOf(ini), "Unable to write to " + path("ro.ini"));
    EXPECT_EQ(ReadBytes(path("ro.ini")), "[Option]\r\nOpen=1\r\n");
}

// A full disk, as the file-size limit of the process makes it for root too.
TEST_F(IniPath, FullDiskKeepsTheOldFileWhole) {
    // The first write fits within 4096 bytes and is kept. The second is refused, and the file then
    // holds exactly the first result with no temporary file beside it, so the refused rewrite left
    // nothing half-written.
    const std::string old = "[Option]\r\nOpen=1\r\n; keep\r\n";
    WriteBytes(path("full.ini"), old);
    IniFile ini(path("full.ini"));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string refusal = "(written)";
    try {
        ini.WriteString("Option", "Close", "7E 02"); // fits
        ini.WriteString("Option", "Video", std::string(5000, 'A'));
    } catch (const EIniFileException& e) {
        refusal = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(refusal, "Unable to write to " + path("full.ini"));
    EXPECT_EQ(ReadBytes(path("full.ini")), "[Option]\r\nOpen=1\r\nClose=7E 02\r\n; keep\r\n");
    EXPECT_EQ(Others(path("full.ini")), "") << "no temporary file left behind";
}

// ---- Strange files -------------------------------------------------------

TEST_F(IniPath, StrangeFilesReadAsMissingPromptly) {
    // A folder, a FIFO, a link to /dev/zero, a 17 MiB file, a socket, a path below a regular file
    // and an absent file all read as the default. The two-second bound checks that none of them
    // blocks or is read to its end.
    const std::string valid = "[Option]\r\nOpen=7E 01\r\n";
    std::filesystem::create_directories(path("folder.ini"));
    ASSERT_EQ(::mkfifo(path("fifo.ini").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("/dev/zero", path("zero.ini").c_str()), 0);
    WriteBytes(path("plain"), valid);
    std::string big = valid;
    // Padding with blanks keeps valid [Option] lines at the start, so a default result can only
    // come from the size.
    big.resize(17u * 1024u * 1024u, ' ');
    WriteBytes(path("big.ini"), big);
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string name = path("socket.ini");
        // sun_path must hold the whole name; bind creates the socket file, which stays after
        // close.
        ASSERT_LT(name.size(), sizeof addr.sun_path);
        name.copy(addr.sun_path, name.size());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }

    const auto start = std::chrono::steady_clock::now();
    for (const char* name : {"folder.ini", "fifo.ini", "zero.ini", "big.ini", "socket.ini",
                             "plain/x.ini", "absent.ini"}) {
        const IniFile ini(path(name));
        EXPECT_EQ(ini.ReadString("Option", "Open", "0"), "0") << name;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

    // Too large to rewrite whole: refused, untouched.
    IniFile bigIni(path("big.ini"));
    EXPECT_EQ(RefusalOf(bigIni), "Unable to write to " + path("big.ini"));
    EXPECT_EQ(std::filesystem::file_size(path("big.ini")), big.size());

    // Right at the limit it still reads.
    big.resize(IniFileSizeLimit);
    WriteBytes(path("big.ini"), big);
    EXPECT_EQ(IniFile(path("big.ini")).ReadString("Option", "Open", "0"), "7E 01");
}

} // namespace
} // namespace dalmora::settings
