// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `profile init|show|set`, and a profile made by them applied.
#include "tests/cli/cli_fixture.h"
#include "tests/support/build_slowdown.h"
#include "tests/support/fake_device_tree.h"
#include "tests/support/hex.h"
#include "tests/support/pty_pair.h"
#include "tests/support/simprocess.h"
#include "tests/support/test_main.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dalmora::test {
namespace {

// ------------------------------------------------------------------ profiles

TEST_F(ApplyTest, ProfileInitWritesEveryKeyWithItsDefaultAndAComment) {
    // roomFile() is the full path that room.ini resolves to in the test's folder, and the first
    // output line names it.
    const Result r = profile({QStringLiteral("init"), QStringLiteral("room.ini")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("wrote ") + roomFile())) << r.out;
    // Raw bytes, because the line ends and the text encoding are what is checked.
    const std::string bytes = ReadBytes(roomFile());
    // CRLF lines only, GBK texts.
    std::size_t lf = 0;
    // Every LF must follow a CR; the i > 0 test keeps a leading LF from reading bytes[-1].
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\n') {
            ++lf;
            EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "line end at " << i;
        }
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    // Texts are compared as the GBK byte constants of the support headers, not as UTF-8.
    const std::string expectedLines[] = {"[Option]\r\n",
                                         "Open=0\r\n",
                                         "Close=0\r\n",
                                         "Video=0\r\n",
                                         "Rgb=0\r\n",
                                         "BaudRate=9600\r\n",
                                         "Parity=0\r\n",
                                         "[Linkage]\r\n",
                                         "ShutdownDelay=2" + MinutesGbk + "\r\n",
                                         "ScreenLink=" + NoGbk + "\r\n",
                                         "ProjectorLink=" + NoGbk + "\r\n"};
    // The search resumes after each match, so the lines must appear in this order, though other
    // lines may stand between them.
    std::size_t at = 0;
    for (const std::string& expected : expectedLines) {
        const std::size_t found = bytes.find(expected, at);
        ASSERT_NE(found, std::string::npos) << expected;
        at = found + expected.size();
        // found is the start of the key line, and found - 2 is the CR LF ending the line above it.
        // Searching back from found - 3 finds the CR LF before that line, so the index + 2 is the
        // first byte of the line just above the key, which must be ';'.
        if (expected[0] != '[') { // a comment line stands above each key
            EXPECT_EQ(bytes[bytes.rfind("\r\n", found - 3) + 2], ';') << expected;
        }
    }
    // Two section headers, nine keys each with its comment line, and one more line: 1 + 2 + 18 =
    // 21 line ends.
    EXPECT_EQ(lf, 1u + 2u + 2u * 9u);

    // The window reads the file as its own: the code set with its defaults.
    const Result show =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    // The stored digit 0 is reported as the parity's text, the form the window shows.
    const QJsonObject option =
        show.json()[QStringLiteral("sections")].toObject()[QStringLiteral("Option")].toObject();
    EXPECT_EQ(option[QStringLiteral("Parity")].toObject()[QStringLiteral("value")].toString(),
              QStringLiteral("无校验"));
    EXPECT_TRUE(option[QStringLiteral("Parity")].toObject()[QStringLiteral("stored")].toBool());

    // An existing file only with --force.
    WriteBytes(roomFile(), "[Option]\r\nOpen=7E\r\n");
    const Result again = profile({QStringLiteral("init"), QStringLiteral("room.ini")});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("exists already; --force replaces it")))
        << again.err;
    EXPECT_EQ(ReadBytes(roomFile()), "[Option]\r\nOpen=7E\r\n");
    const Result forced =
        profile({QStringLiteral("init"), QStringLiteral("room.ini"), QStringLiteral("--force")});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    // With --force the file is byte for byte what the first init wrote.
    EXPECT_EQ(ReadBytes(roomFile()), bytes);
}

TEST_F(ApplyTest, ProfileRoundTripFromInitToApply) {
    ASSERT_EQ(profile({QStringLiteral("init"), QStringLiteral("room.ini")}).exitCode, 0);
    // The defaults of the four codes are no codes: show names each.
    const Result bad = profile({QStringLiteral("show"), QStringLiteral("room.ini")});
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_TRUE(bad.err.startsWith(
        QStringLiteral("dalmora-cli: 4 value(s) of %1 are not valid\n").arg(roomFile())))
        << bad.err;
    for (const char* key : {"Open", "Close", "Video", "Rgb"})
        EXPECT_TRUE(bad.err.contains(
            QStringLiteral("%1='0' in [Option] is not valid code text.").arg(QLatin1String(key))))
            << key << bad.err;
    // The text output still prints the bad value, marked INVALID.
    EXPECT_TRUE(bad.out.contains(QStringLiteral("  Open=0   INVALID\n"))) << bad.out;

    // before and after are whole lines with their CR LF, so the expected file can be built by
    // replacing bytes.
    struct Change {
        const char* key;
        const char* value;
        std::string before; // the line as it stood
        std::string after;  // the line as it is to stand
    };
    // Keys come bare, with a section prefix, and in lower case, so set takes all three forms. An
    // empty value writes an empty code. "是", passed as UTF-8, must be written as the GBK bytes, so
    // the file stays GBK.
    const std::vector<Change> changes{
        {"Open", "7E 01", "Open=0\r\n", "Open=7E 01\r\n"},
        {"option.close", "", "Close=0\r\n", "Close=\r\n"},
        {"Video", "A 0B", "Video=0\r\n", "Video=A 0B\r\n"},
        {"Option.Rgb", "12 34", "Rgb=0\r\n", "Rgb=12 34\r\n"},
        {"ShutdownDelay", "5", "ShutdownDelay=2" + MinutesGbk + "\r\n", "ShutdownDelay=5\r\n"},
        {"Linkage.ScreenLink", "是", "ScreenLink=" + NoGbk + "\r\n",
         "ScreenLink=" + YesGbk + "\r\n"},
    };
    // The expected bytes are built from the file as the earlier changes left it, replacing only
    // the first match of the old line.
    for (const Change& c : changes) {
        SCOPED_TRACE(c.key);
        std::string expected = ReadBytes(roomFile());
        const std::size_t at = expected.find(c.before);
        ASSERT_NE(at, std::string::npos);
        expected.replace(at, c.before.size(), c.after);
        // QLatin1String suffices for the keys, which are ASCII; the values go through fromUtf8
        // because one of them is not.
        const Result set = profile({QStringLiteral("set"), QStringLiteral("room.ini"),
                                    QLatin1String(c.key), QString::fromUtf8(c.value)});
        EXPECT_EQ(set.exitCode, 0) << set.err;
        // The one line changes, every other byte stays.
        EXPECT_EQ(ReadBytes(roomFile()), expected);
    }
    const Result good =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    EXPECT_TRUE(good.json()[QStringLiteral("problems")].toArray().isEmpty());

    // The profile made here is a room: the same frames as the window's file.
    SimProcess sim({});
    const Result r = apply(sim.devicePath());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    sim.waitForFrames(DefaultSetFrames.size() + 3);
    sim.waitForQuiet();
    EXPECT_EQ(FramesReceived(sim),
              Joined(DefaultSetFrames, {"7E 02 00 09 05", "7E 02 00 0A 01", "7E 02 00 0B 00"}));
}

TEST_F(ApplyTest, ProfileSetRefusesABadValueAndLeavesTheFileAsItWas) {
    // exitCode is 3 for a value the key refuses and 2 for a key no profile has.
    struct Case {
        const char* key;
        const char* value;
        int exitCode;
        const char* says;
    };
    // Parity takes its texts or the digits 0 to 2, and a switch takes on/off but not "yes". An
    // empty ProjectorLink is refused here, though show reads a missing one as unset. A known key
    // under the wrong section, Linkage.Open, counts as unknown.
    const std::vector<Case> cases{
        {"Open", "7E 0", 3, "Open='7E 0' is not valid code text."},
        {"Option.Close", "GG", 3, "Close='GG' is not valid code text."},
        {"Video", "7E 0X", 3, "Video='7E 0X' is not valid code text."},
        {"BaudRate", "9601", 3,
         "BaudRate='9601' is none of the baud list: 4800, 9600, 19200, 38400, 57600, 76800, "
         "115200."},
        {"Parity", "3", 3,
         "Parity='3' is none of the parity list: 无校验 (None), 奇校验 (Odd), 偶校验 (Even), 0, 1, "
         "2."},
        {"ShutdownDelay", "0", 3, "ShutdownDelay='0' is not a shutdown delay"},
        {"ShutdownDelay", "10分钟", 3, "ShutdownDelay='10分钟' is not a shutdown delay"},
        {"Linkage.ScreenLink", "yes", 3,
         "ScreenLink='yes' is neither 是 (Yes) nor 否 (No) (on or off)."},
        {"ProjectorLink", "", 3, "ProjectorLink='' is neither 是 (Yes) nor 否 (No)"},
        {"Port", "COM1", 2, "'Port' is no key of a profile"},
        {"Linkage.Open", "7E", 2, "'Linkage.Open' is no key of a profile"},
    };
    ASSERT_EQ(profile({QStringLiteral("init"), QStringLiteral("room.ini")}).exitCode, 0);
    // One snapshot for all cases: a partial write by any case fails the comparison.
    const std::string before = ReadBytes(roomFile());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        const Result r =
            profile({QStringLiteral("set"), QStringLiteral("room.ini"), QLatin1String(c.key),
                     QString::fromUtf8(c.value), QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err;
        // Each case runs with --json, and every failure must report ok false.
        EXPECT_FALSE(r.json()[QStringLiteral("ok")].toBool());
        EXPECT_EQ(ReadBytes(roomFile()), before);
    }
    // set on a file that does not exist exits 1 and does not create it.
    const Result missing = profile({QStringLiteral("set"), QStringLiteral("other.ini"),
                                    QStringLiteral("Open"), QStringLiteral("7E")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_FALSE(QFileInfo::exists(root() + QStringLiteral("/other.ini")));
}

TEST_F(ApplyTest, ProfileShowNamesEachBadValueOfAHandWrittenFile) {
    // As another editor may leave it: UTF-8, LF lines, a parity digit, a key missing.
    WriteBytes(roomFile(), "[Option]\nOpen=7E 01\nClose=\nVideo=A 0B\nRgb=12 34 5\n"
                           "BaudRate=14400\nParity=1\n[Linkage]\nShutdownDelay=12\n"
                           "ScreenLink=是\n");
    // Three values are bad, so show exits 3. Problems come in file order, each key qualified by
    // its section.
    const Result r =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 3);
    const QJsonArray problems = r.json()[QStringLiteral("problems")].toArray();
    QStringList keys;
    for (const QJsonValue& p : problems)
        keys.append(p.toObject()[QStringLiteral("key")].toString() + u'=' +
                    p.toObject()[QStringLiteral("value")].toString());
    // An empty Close and a single-digit "A" are accepted, while Rgb's lone "5", baud 14400 and
    // delay 12 are each reported once.
    EXPECT_EQ(keys, (QStringList{QStringLiteral("Option.Rgb=12 34 5"),
                                 QStringLiteral("Option.BaudRate=14400"),
                                 QStringLiteral("Linkage.ShutdownDelay=12")}));
    EXPECT_TRUE(r.err.contains(QStringLiteral("Rgb='12 34 5' in [Option] is not valid code text.")))
        << r.err;
    const QJsonObject sections = r.json()[QStringLiteral("sections")].toObject();
    // A parity digit reads as its text, as the window shows it.
    EXPECT_EQ(sections[QStringLiteral("Option")]
                  .toObject()[QStringLiteral("Parity")]
                  .toObject()[QStringLiteral("value")]
                  .toString(),
              QStringLiteral("奇校验"));
    // A missing key is a null value, not a problem; the text form says apply leaves it out.
    EXPECT_TRUE(sections[QStringLiteral("Linkage")]
                    .toObject()[QStringLiteral("ProjectorLink")]
                    .toObject()[QStringLiteral("value")]
                    .isNull());

    const Result text = profile({QStringLiteral("show"), QStringLiteral("room.ini")});
    EXPECT_TRUE(
        text.out.contains(QStringLiteral("  ProjectorLink: not set; apply does not send it\n")))
        << text.out;
    // The text form follows the parity's text with its English name.
    EXPECT_TRUE(text.out.contains(QStringLiteral("  Parity=奇校验   (Odd)\n"))) << text.out;
}

// Of duplicate sections only the first is read: a key in a second [Linkage]
// would never be sent, and even a misspelt one would pass. Every command that
// reads the section refuses such a profile before it sends or writes
// anything, naming the line of the second section (lines ending in CR LF, LF
// or a lone CR alike).
TEST_F(ApplyTest, AProfileWithASectionTwiceIsRefusedNamingTheLine) {
    // Seven lines; each multi-section case below counts its lines from these.
    const std::string codes = "[Option]\nOpen=7E 01\nClose=7E 02\nVideo=7E 03\nRgb=7E 04\n"
                              "BaudRate=9600\nParity=0\n";
    const std::string linkageTwice = codes + "[Linkage]\nShutdownDelay=5\n[Linkage]\n"
                                             "ShutdwnDelay=3\n";
    std::string crOnly = "; by hand\r" + codes + "[option]\rOpen=7E 09\r";
    // Every line end becomes a lone CR.
    std::replace(crOnly.begin(), crOnly.end(), '\n', '\r');
    std::string crlf;
    for (const char c : codes + "[Linkage]\nScreenLink=on\n[ Option ]\nRgb=7E 05\n")
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const QString room = QStringLiteral("room.ini");
    struct Case {
        const char* what;
        std::string text;
        QStringList args;
        const char* section;
        int line;
    };
    // apply and download use /dev/null as the port: the refusal must come before any port is
    // opened.
    const Case cases[] = {
        {"show, [Linkage] twice",
         linkageTwice,
         {QStringLiteral("profile"), QStringLiteral("show"), room},
         "Linkage",
         10},
        {"show, [Option] twice, CR lines",
         crOnly,
         {QStringLiteral("profile"), QStringLiteral("show"), room},
         "Option",
         9},
        {"show, [Option] twice, CR LF lines",
         crlf,
         {QStringLiteral("profile"), QStringLiteral("show"), room},
         "Option",
         10},
        {"set, [Linkage] twice",
         linkageTwice,
         {QStringLiteral("profile"), QStringLiteral("set"), room, QStringLiteral("ScreenLink"),
          QStringLiteral("on")},
         "Linkage",
         10},
        {"set, [Option] twice",
         crlf,
         {QStringLiteral("profile"), QStringLiteral("set"), room, QStringLiteral("Open"),
          QStringLiteral("7E 07")},
         "Option",
         10},
        {"apply, [Linkage] twice",
         linkageTwice,
         {QStringLiteral("apply"), QStringLiteral("--port"), QStringLiteral("/dev/null"),
          QStringLiteral("--profile"), room},
         "Linkage",
         10},
        {"apply, [Option] twice",
         crOnly,
         {QStringLiteral("apply"), QStringLiteral("--port"), QStringLiteral("/dev/null"),
          QStringLiteral("--profile"), room},
         "Option",
         9},
        {"download, [Option] twice",
         crlf,
         {QStringLiteral("download"), QStringLiteral("--port"), QStringLiteral("/dev/null"),
          QStringLiteral("--profile"), room},
         "Option",
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(roomFile(), c.text);
        const Result r = cli(c.args + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(r.exitCode, 3) << r.err;
        // The JSON names the section in its canonical case, "Option", even when the file wrote
        // "[option]".
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("repeated-section"));
        EXPECT_EQ(r.json()[QStringLiteral("section")].toString(), QLatin1String(c.section));
        EXPECT_EQ(r.json()[QStringLiteral("line")].toInt(), c.line);
        EXPECT_TRUE(r.err.contains(QStringLiteral("[%1] stands twice in %2, again at line %3")
                                       .arg(QLatin1String(c.section), roomFile())
                                       .arg(c.line)))
            << r.err;
        // The file is untouched after every case, set included.
        EXPECT_EQ(ReadBytes(roomFile()), c.text);
    }
    // Once in each, the same file is shown.
    WriteBytes(roomFile(), codes + "[Linkage]\nShutdownDelay=5\n");
    EXPECT_EQ(profile({QStringLiteral("show"), room}).exitCode, 0);
}

// A key name of 16 MiB: `profile show` reads it at little cost, and its
// warning quotes only the key's start, marked as cut.
TEST_F(ApplyTest, AHugeKeyNameIsQuotedByItsStartAndCostsLittle) {
    const std::string valid = "[Option]\r\nOpen=7E 01\r\nClose=7E 02\r\nVideo=7E 03\r\n"
                              "Rgb=7E 04\r\nBaudRate=9600\r\nParity=0\r\n";
    // valid plus the key plus "=1\r\n" makes 16 MiB less 4 bytes, just under the 16 MiB the tool
    // reads.
    const std::string key(16 * 1024 * 1024 - valid.size() - 8, 'K');
    WriteBytes(roomFile(), valid + key + "=1\r\n");
    // RUSAGE_CHILDREN covers only waited-for children; the CPU difference across the call is this
    // run's share. ru_maxrss is instead the largest child so far.
    rusage before{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &before), 0);
    const Result r =
        profile({QStringLiteral("show"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    rusage after{};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &after), 0);
    EXPECT_EQ(r.exitCode, 0) << r.err.left(300);
    // Under 1000 characters of errors: the key is never echoed whole.
    EXPECT_LT(r.err.size(), 1000) << r.err.left(300);
    // Only the first 64 characters of the key are quoted, then an ellipsis.
    EXPECT_TRUE(r.err.contains(QStringLiteral("holds the key '") + QString(64, u'K') +
                               QStringLiteral("…', which no tool reads")))
        << r.err.left(300);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) +
                       seconds(after.ru_stime) - seconds(before.ru_stime);
    // BuildSlowdown widens the bound for slower builds; the base is one CPU second.
    EXPECT_LT(cpu, 1.0 * BuildSlowdown);
    // The largest child so far: this one, the test's others being small.
    EXPECT_LT(after.ru_maxrss, static_cast<long>(100 * 1024 * BuildSlowdown));
}

} // namespace
} // namespace dalmora::test
