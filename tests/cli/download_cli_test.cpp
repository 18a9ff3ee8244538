// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `download` against dalmora-sim: the code set, its checks before sending,
// and each way the acknowledgements can fail.
#include "tests/cli/cli_fixture.h"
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
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace dalmora::test {
namespace {

// ------------------------------------------------------------------- download

TEST_F(CliTest, DownloadSendsTheCodeSetOfDalmoraIniAndNeverWritesIt) {
    // The parity as a digit, as an export stores it: a store after the
    // download would put the parity text in its place.
    CodeSet digit;
    // The test compares the whole file byte for byte at the end, so any rewrite of this digit, or
    // of any other line, would be caught.
    digit.parity = "0";
    const std::string settings = "[COM]\r\nCOM=COM1\r\nBaudRate=4800\r\nParity=" + NoParityGbk +
                                 "\r\n\r\n" + OptionSection(digit);
    WriteBytes(settingsPath(), settings);
    // No fault options are given, so the simulator acknowledges every frame it receives.
    SimProcess sim({});

    // download() runs the CLI against the simulator's device and returns its exit code, stdout,
    // stderr and elapsed time in milliseconds.
    const Result r = download(sim);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("Download successful\n"));
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    // The serial-parameters frame (type 8) is sent last, so waiting for its prefix in the
    // simulator log makes sure every frame is logged before FramesReceived reads them.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    EXPECT_EQ(FramesReceived(sim), DefaultSetFrames);
    // Four pauses of 250 ms stand between the frames.
    EXPECT_GE(r.ms, 950);

    // The [COM] section and the digit parity must survive unchanged; download only reads the
    // profile.
    EXPECT_EQ(ReadBytes(settingsPath()), settings);
    // Hidden files are listed too, so a leftover temporary, backup or lock file next to
    // Dalmora.ini would also fail this check.
    EXPECT_EQ(QDir(configDir()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Dalmora.ini")});
}

TEST_F(CliTest, DownloadTakesTheNamedProfileFromTheWorkingFolder) {
    // The settings folder also holds a valid Dalmora.ini, so a wrong pick would still send frames;
    // only the frame contents tell which file was read.
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // The same bare name in the settings folder must not be the one read.
    CodeSet decoy;
    decoy.open = "EE";
    // Its Open code EE would show up as "7E 02 00 05 EE" if this file were read instead of the one
    // in the working folder.
    WriteBytes(configDir() + QStringLiteral("/room.ini"), OptionSection(decoy));
    CodeSet room;
    room.open = "01 02 03";
    room.close = "7e 7E";
    room.video = "";
    room.rgb = "F ";
    room.baud = "115200";
    room.parity = EvenParityGbk;
    // root() is the working folder the CLI runs in, so the bare name room.ini passed to --profile
    // resolves here.
    WriteBytes(root() + QStringLiteral("/room.ini"), OptionSection(room));
    SimProcess sim({});

    const Result r = download(
        sim, {QStringLiteral("--profile"), QStringLiteral("room.ini"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
    // Each frame is 7E, a length, 00, the type, then the code bytes. The length is the byte count
    // plus one: Open 01 02 03 gives 04, an empty Video gives 01, and Rgb "F " gives 02 with F
    // padded to 0F. Lower-case 7e is accepted.
    const std::vector<std::string> frames{"7E 04 00 05 01 02 03", "7E 03 00 04 7E 7E",
                                          "7E 01 00 07", "7E 02 00 06 0F", "7E 03 00 08 01 06"};
    EXPECT_EQ(FramesReceived(sim), frames);

    // One JSON object on one line.
    EXPECT_EQ(r.out.count(u'\n'), 1);
    const QJsonObject json = r.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("exitCode")].toInt(), 0);
    // The JSON message is the Chinese text, while plain output, as in the first test, is "Download
    // successful".
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("下传成功"));
    EXPECT_EQ(json[QStringLiteral("acknowledged")].toInt(), 5);
    const QJsonObject set = json[QStringLiteral("codeSet")].toObject();
    // The reported file is the absolute path, which shows how the relative --profile name was
    // resolved.
    EXPECT_EQ(set[QStringLiteral("file")].toString(), root() + QStringLiteral("/room.ini"));
    // The parity was written as EvenParityGbk and is reported back as decoded text.
    EXPECT_EQ(set[QStringLiteral("Parity")].toString(), QStringLiteral("偶校验"));
    QStringList sent;
    for (const QJsonValue& frame : json[QStringLiteral("sent")].toArray())
        sent.append(frame.toString());
    EXPECT_EQ(sent.size(), 5);
    EXPECT_EQ(sent.front(), QStringLiteral("7E 04 00 05 01 02 03"));
    QList<int> types;
    for (const QJsonValue& reply : json[QStringLiteral("replies")].toArray())
        types.append(reply.toObject()[QStringLiteral("type")].toInt());
    // Replies are listed in the order the frames were sent: Open 5, Close 4, Video 7, Rgb 6,
    // parameters 8.
    EXPECT_EQ(types, (QList<int>{5, 4, 7, 6, 8}));
}

TEST_F(CliTest, DownloadChecksAllFourCodesBeforeSendingAnything) {
    // message is the JSON message, error the error id, code the key at fault, and explains a piece
    // of the stderr explanation. dropCloseKey removes the Close line instead of changing a code.
    struct Case {
        CodeSet set;
        bool dropCloseKey;
        const char* message;
        const char* error;
        const char* code;
        const char* explains;
    };
    CodeSet badVideo;
    badVideo.video = "xyz";
    CodeSet badRgb; // the last code is checked too, before the first is sent
    badRgb.rgb = "1 2";
    CodeSet longOpen;
    // 255 bytes plus one for the type would need a length of 256, which does not fit in the length
    // byte. That is why 254 is the limit.
    longOpen.open = Repeat("00 ", 255);
    const std::vector<Case> cases{
        {badVideo, false, "数据有错，检查视频代码", "malformed-code", "Video",
         "The Video code (Video= in [Option] of"},
        {badRgb, false, "数据有错，检查电脑代码", "malformed-code", "Rgb",
         "'1 2' is not valid code text"},
        {longOpen, false, "数据有错，检查开代码", "code-too-long", "Open",
         "stands for 255 bytes; a frame carries at most 254"},
        {CodeSet{}, true, "数据有错，检查关代码", "malformed-code", "Close",
         "has no key Close in [Option]; the default '0' was used"},
    };
    // A single simulator serves all the cases, so the final check proves that no case sent any
    // frame.
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::string section = OptionSection(c.set);
        // This erases as many characters as "Close=\r\n" from where the key starts, so the key is
        // gone and the reader falls back to its default.
        if (c.dropCloseKey)
            section.erase(section.find("Close="), std::string("Close=\r\n").size());
        WriteBytes(settingsPath(), section);

        // --trace would log the port being opened, which the check on " open " relies on. Exit 3
        // marks malformed code data.
        const Result r = download(sim, {QStringLiteral("--json"), QStringLiteral("--trace")});
        EXPECT_EQ(r.exitCode, 3);
        const QJsonObject json = r.json();
        EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
        EXPECT_EQ(json[QStringLiteral("message")].toString(), QString::fromUtf8(c.message));
        EXPECT_EQ(json[QStringLiteral("code")].toString(), QLatin1String(c.code));
        // stderr carries the English form of the message, as English() derives it.
        EXPECT_TRUE(r.err.contains(English(c.message))) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.explains))) << r.err;
        // The port was not even opened.
        EXPECT_FALSE(r.err.contains(QLatin1String(" open "))) << r.err;
        // With no "sent" key in the JSON, no frame was produced at all.
        EXPECT_FALSE(json.contains(QStringLiteral("sent")));
    }
    EXPECT_TRUE(FramesReceived(sim).empty()) << sim.output();
}

TEST_F(CliTest, DownloadWithoutSettingsFileIsAnUnreadableProfile) {
    // Exit 1 as --help lists it for a missing Dalmora.ini, not 3: there is
    // no code text to be malformed.
    SimProcess sim({});
    const Result r = download(sim, {QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QLatin1String("profile-unreadable"));
    EXPECT_TRUE(r.err.contains(
        QStringLiteral("cannot read the profile %1: no such file").arg(settingsPath())))
        << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String("name a profile with --profile"))) << r.err;
    EXPECT_FALSE(r.err.contains(QStringLiteral("Invalid data"))) << r.err;
    EXPECT_TRUE(FramesReceived(sim).empty()) << sim.output();
    // A failed read must not create the settings file or even its folder.
    EXPECT_FALSE(QFileInfo::exists(settingsPath()));
    EXPECT_FALSE(QFileInfo::exists(configDir()));

    // The help says the same.
    const Result help = cli({QStringLiteral("--help")});
    // The regular expression allows any run of spaces after the exit code 1 in the help's
    // exit-code table.
    EXPECT_TRUE(help.out.contains(QRegularExpression(QStringLiteral(
        "\\n  1 +the profile \\(--profile, or Dalmora\\.ini\\) cannot be read: missing"))))
        << help.out;
}

// One fault of the controller and what the download says about it.
struct FaultCase {
    // name labels the test instance and is all that PrintTo prints.
    const char* name;
    std::vector<std::string> simArgs;
    int exitCode;
    const char* error;
    // expectedType is the acknowledgement type the CLI was waiting for when it gave up or saw the
    // wrong reply.
    int expectedType;
    // says must appear both in stderr and as the JSON message.
    const char* says;
};

// gtest calls this to print a parameter, so failures show the case name instead of raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class DownloadFault : public CliTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DownloadFault, SaysWhichAcknowledgementFailed) {
    const FaultCase& c = GetParam();
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim(c.simArgs);
    const Result r =
        download(sim, {QStringLiteral("--timeout"), QStringLiteral("1"), QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QLatin1String(c.says));
    EXPECT_EQ(json[QStringLiteral("expected")].toObject()[QStringLiteral("type")].toInt(),
              c.expectedType);
    // All five frames went out all the same.
    EXPECT_EQ(json[QStringLiteral("sent")].toArray().size(), 5);
    // Exit 5 means a wait ran out: about 1000 ms of pauses plus the 1000 ms timeout gives about
    // 2000 ms, bounded here by 1700 and 4000.
    if (c.exitCode == 5) {
        // The pauses, then the whole timeout.
        EXPECT_GE(r.ms, 1700);
        EXPECT_LT(r.ms, 4000);
    } else {
        // Every acknowledgement has come: nothing is left to wait for.
        EXPECT_LT(r.ms, 1800);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Simulator, DownloadFault,
    ::testing::Values(
        FaultCase{"Silent",
                  {"--silent"},
                  5,
                  "no-acknowledgement",
                  5,
                  "no acknowledgement of the Open code (type 5) within 1 s"},
        FaultCase{"NoVideoAnswer",
                  {"--no-answer", "video"},
                  5,
                  "no-acknowledgement",
                  7,
                  "no acknowledgement of the Video code (type 7) within 1 s"},
        FaultCase{"NoParamsAnswer",
                  {"--no-answer", "params"},
                  5,
                  "no-acknowledgement",
                  8,
                  "no acknowledgement of the serial parameters (type 8) within 1 s"},
        FaultCase{"PartialClose",
                  {"--partial", "close"},
                  5,
                  "no-acknowledgement",
                  4,
                  "no acknowledgement of the Close code (type 4) within 1 s"},
        FaultCase{"Reorder",
                  {"--reorder"},
                  6,
                  "out-of-order",
                  7,
                  "the acknowledgement of the Video code (type 7) came out of order, before that "
                  "of the Close code (type 4)"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(CliTest, DownloadAcceptsAcknowledgementsThatComeLateButInTime) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    // A 400 ms delay per reply stays inside the 1-second timeout.
    SimProcess sim({"--delay", "400"});
    const Result r = download(sim, {QStringLiteral("--timeout"), QStringLiteral("1")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("Download successful\n"));
}

TEST_F(CliTest, DownloadReportsAPortThatCannotBeOpened) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    const Result missing = cli({QStringLiteral("download"), QStringLiteral("--port"),
                                root() + QStringLiteral("/ttyNone")});
    // Exit 4 is the port-open failure, here for a path that does not exist.
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("The serial port could not be opened")))
        << missing.err;
    EXPECT_TRUE(missing.err.contains(QStringLiteral("No such device: %1/ttyNone").arg(root())))
        << missing.err;

    // A port that another program holds.
    SimProcess sim({"--silent"});
    const int holder = ::open(sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // Holding an exclusive non-blocking flock on the device makes the CLI's own open report the
    // port as busy.
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const Result busy = download(sim, {QStringLiteral("--json")});
    ::close(holder);
    EXPECT_EQ(busy.exitCode, 4);
    const QJsonObject json = busy.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("port-open-failed"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("串口打开错误"));
    EXPECT_TRUE(json[QStringLiteral("reason")].toString().contains(QLatin1String("is busy")))
        << json[QStringLiteral("reason")].toString();
    EXPECT_TRUE(FramesReceived(sim).empty());
}

// Run as a user without the right to the device, the error names the group
// that owns it. Needs root (to hand the device to a group and to drop to
// another user) and setpriv.
TEST_F(CliTest, APermissionErrorNamesTheGroupToJoin) {
    const group* dialout = ::getgrnam("dialout");
    // The test is skipped rather than failed when the host cannot set up another user and group.
    if (::geteuid() != 0 || dialout == nullptr || ::access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << "needs root, the group dialout and setpriv";
    // The CLI runs as uid and gid 65534 with no supplementary groups, so it has no access through
    // dialout.
    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral(DALMORA_CLI_PATH)};
    const auto runAsNobody = [&](const QStringList& args) {
        QProcess process;
        process.start(QStringLiteral("/usr/bin/setpriv"), asNobody + args);
        EXPECT_TRUE(process.waitForFinished(10000));
        // The result pairs the exit code with stderr; stdout is not read.
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    // If the build cannot be run as that user, for example because its folder is unreadable, a
    // failure would say nothing about permissions.
    if (runAsNobody({QStringLiteral("--version")}).first != 0)
        GTEST_SKIP() << "the build cannot be run by another user here";

    SimProcess sim({});
    const std::string device = sim.devicePath();
    // The device is owned by root and the group dialout with mode 0660, so a user outside dialout
    // is denied.
    ASSERT_EQ(::chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), 0660), 0);
    // Any command that opens the port works; set screen on is used here.
    const auto [exitCode, err] =
        runAsNobody({QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("on"),
                     QStringLiteral("--port"), QString::fromStdString(device)});
    EXPECT_EQ(exitCode, 4);
    EXPECT_TRUE(err.contains(QStringLiteral("The serial port could not be opened"))) << err;
    EXPECT_TRUE(err.contains(
        QStringLiteral("Permission denied for %1.").arg(QString::fromStdString(device))))
        << err;
    EXPECT_TRUE(err.contains(QLatin1String("not in the group 'dialout'"))) << err;
    EXPECT_TRUE(err.contains(QLatin1String("usermod -aG dialout"))) << err;
    EXPECT_TRUE(FramesReceived(sim).empty());
}

TEST_F(CliTest, DownloadReportsAProfileThatCannotBeRead) {
    // A folder named like a profile tests a path that exists but cannot be read as a file.
    QDir(root()).mkdir(QStringLiteral("folder.ini"));
    for (const char* name : {"absent.ini", "folder.ini"}) {
        const Result r =
            cli({QStringLiteral("download"), QStringLiteral("--port"), QStringLiteral("ttyS0"),
                 QStringLiteral("--profile"), QLatin1String(name)});
        // Exit 1 rather than 4, so the profile failure is reported even though a port is named.
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_TRUE(r.err.contains(
            QStringLiteral("cannot read the profile %1/%2").arg(root(), QLatin1String(name))))
            << r.err;
    }
}

} // namespace
} // namespace dalmora::test
