// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `apply`: a whole room, step by step, and where it stops.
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

// Runs apply twice on one slow simulator, first as plain text and then with --json, and checks
// that the steps come in order, each after the one before was answered.
TEST_F(ApplyTest, SendsTheCodeSetThenEachSettingOnceTheOneBeforeIsConfirmed) {
    writeRoom(RoomLinkage);
    // A slow controller: a setting sent without waiting would arrive before
    // the answer to the one before.
    SimProcess sim({"--delay", "150"});
    const Result r = apply(sim.devicePath());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(r.err.isEmpty()) << r.err;
    // One line per step; SkipEmptyParts drops the empty piece after the final newline.
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // The download comes first and then the three settings in the order delay, screen, projector;
    // each line must begin with its text followed by " (".
    const QStringList expected{QStringLiteral("download: Download successful"),
                               QStringLiteral("delay 5 min: Setting accepted"),
                               QStringLiteral("screen Yes: Setting accepted"),
                               QStringLiteral("projector No: Setting accepted")};
    ASSERT_EQ(lines.size(), expected.size()) << r.out;
    // Every step needed exactly one try; the milliseconds may be any count of digits.
    static const QRegularExpression tail(QStringLiteral(" \\(1 try, \\d+ ms\\)$"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].startsWith(expected[i] + QStringLiteral(" ("))) << lines[i];
        EXPECT_TRUE(tail.match(lines[i]).hasMatch()) << lines[i];
    }
    // The projector frame is the last one the apply sends, so once the log shows it, the whole
    // apply has been read.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0B 00"));
    // The simulator read the code set's frames and then the room's setting frames, in that order
    // and with no extras.
    EXPECT_EQ(FramesReceived(sim), Joined(DefaultSetFrames, RoomSettingFrames));
    // Each setting left only after the answer to the one before had gone out.
    const std::string out = sim.output();
    // Each pair is an answer as the simulator logs it and the setting frame that must come after
    // it in the log.
    const std::vector<std::pair<std::string, std::string>> order{
        {"-> reply 7E 01 00 08", "<- 7E 02 00 09 05"},
        {"-> reply 7E 01 00 09", "<- 7E 02 00 0A 01"},
        {"-> reply 7E 01 00 0A", "<- 7E 02 00 0B 00"}};
    for (const auto& [answer, next] : order) {
        // The answer must be found, because npos would break the comparison; the frames themselves
        // were already checked to be present just above.
        ASSERT_NE(out.find(answer), std::string::npos) << answer;
        EXPECT_LT(out.find(answer), out.find(next)) << answer << " / " << next;
    }

    // The same simulator again: the --json run sends the whole apply a second time.
    const Result j = apply(sim.devicePath(), {QStringLiteral("--json")});
    ASSERT_EQ(j.exitCode, 0) << j.err;
    const QJsonObject json = j.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("command")].toString(), QStringLiteral("apply"));
    const QJsonArray steps = json[QStringLiteral("steps")].toArray();
    // One JSON step for each plain line above.
    ASSERT_EQ(steps.size(), 4);
    const QStringList names{"download", "delay", "screen", "projector"};
    // The download step carries all the code set's frames, and each setting carries one frame.
    const std::vector<QStringList> sent{
        Frames(DefaultSetFrames), {"7E 02 00 09 05"}, {"7E 02 00 0A 01"}, {"7E 02 00 0B 00"}};
    qint64 total = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps[i].toObject();
        EXPECT_EQ(step[QStringLiteral("name")].toString(), names[i]);
        EXPECT_TRUE(step[QStringLiteral("confirmed")].toBool()) << names[i];
        EXPECT_EQ(step[QStringLiteral("tries")].toInt(), 1) << names[i];
        EXPECT_EQ(Texts(step[QStringLiteral("sent")].toArray()), sent[std::size_t(i)]);
        // The answer comes 150 ms after its frame.
        EXPECT_GE(step[QStringLiteral("ms")].toInteger(), 150) << names[i];
        // The steps' times are summed so that their total can be compared with the run's own time.
        total += step[QStringLiteral("ms")].toInteger();
    }
    // Four pauses of 250 ms and more stand in the download.
    EXPECT_GE(steps[0].toObject()[QStringLiteral("ms")].toInteger(), 1000);
    // The steps' times added together must fit within the time of the whole run.
    EXPECT_LE(total, j.ms);
    // The JSON gives the screen link in its on/off form.
    EXPECT_EQ(json[QStringLiteral("linkage")].toObject()[QStringLiteral("ScreenLink")].toString(),
              QStringLiteral("on"));
}

// One apply that fails: how the simulator misbehaves or which profile values are bad, and
// everything that must show in the output and in the simulator's log.
struct ApplyFaultCase {
    // Used as the test's name and as its printed form.
    const char* name;
    // Passed to the simulator as its arguments.
    std::vector<std::string> simArgs;
    // The [Linkage] text written into the room's profile.
    std::string linkage;
    int exitCode;
    // The JSON's "error" code.
    const char* error;
    // FILE in this text stands for the profile's path and is replaced at run time.
    const char* says; // the first line on standard error, after "dalmora-cli: "
    // Frames the simulator read in all, the failing one included. For example, 8 for the projector
    // (the code set's five plus three settings) and 7 for the screen.
    std::size_t framesSent;
    // Index into the JSON's steps of the step that failed.
    int failedStep; // -1: refused before anything was sent
    // The JSON's message, where it differs from `says`: the JSON keeps the
    // stored values as the file stores them, the person reads them in English.
    const char* message = nullptr;
};

// gtest prints a parameter with this, so a failure names the case instead of dumping its bytes.
void PrintTo(const ApplyFaultCase& c, std::ostream* os) {
    *os << c.name;
}

class ApplyFault : public ApplyTest, public ::testing::WithParamInterface<ApplyFaultCase> {};

// Each case writes its profile, runs apply --json against its own simulator, and checks the exit
// code, both messages, the frames read and the state of every step.
TEST_P(ApplyFault, StopsAtTheFailingStepWithItsExitCode) {
    const ApplyFaultCase& c = GetParam();
    writeRoom(c.linkage);
    SimProcess sim(c.simArgs);
    const Result r = apply(sim.devicePath(), {QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    const QString says = QString::fromUtf8(c.says).replace(QStringLiteral("FILE"), roomFile());
    // The first line on standard error must be the prefix and the message, exactly.
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("dalmora-cli: ") + says + u'\n')) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QLatin1String(c.error));
    // Where the case gives no separate JSON message, the JSON must match standard error.
    const QString message =
        c.message == nullptr
            ? says
            : QString::fromUtf8(c.message).replace(QStringLiteral("FILE"), roomFile());
    EXPECT_EQ(json[QStringLiteral("message")].toString(), message);

    // Anything the tool sent has reached the simulator, and no more comes.
    sim.waitForFrames(c.framesSent);
    sim.waitForQuiet();
    EXPECT_EQ(FramesReceived(sim).size(), c.framesSent);
    const QJsonArray steps = json[QStringLiteral("steps")].toArray();
    // A refused profile never reaches the controller, so there are no steps at all.
    if (c.failedStep < 0) {
        EXPECT_TRUE(steps.isEmpty());
        EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was sent."))) << r.err;
        return;
    }
    // Otherwise all four steps are listed, even the ones never sent.
    ASSERT_EQ(steps.size(), 4);
    EXPECT_EQ(json[QStringLiteral("failedStep")].toObject()[QStringLiteral("name")].toString(),
              steps[c.failedStep].toObject()[QStringLiteral("name")].toString());
    for (int i = 0; i < steps.size(); ++i) {
        const QJsonObject step = steps[i].toObject();
        SCOPED_TRACE(step[QStringLiteral("name")].toString().toStdString());
        // Only the steps before the failing one were confirmed.
        EXPECT_EQ(step[QStringLiteral("confirmed")].toBool(), i < c.failedStep);
        // The steps after the failing one are not sent at all.
        EXPECT_EQ(step[QStringLiteral("tries")].toInt(), i <= c.failedStep ? 1 : 0);
        EXPECT_EQ(step[QStringLiteral("sent")].toArray().isEmpty(), i > c.failedStep);
    }
}

// Four cases fail on the controller's answers and exit with 5 or 6. Two fail on profile values and
// exit with 3 before anything is sent.
INSTANTIATE_TEST_SUITE_P(
    Simulator, ApplyFault,
    ::testing::Values(
        ApplyFaultCase{"NoConfirmationOfTheSecondSetting",
                       {"--no-answer", "screen"},
                       RoomLinkage,
                       5,
                       "no-confirmation",
                       "step 3 of 4, screen Yes: no confirmation of the screen linkage (type 10) "
                       "within 0.5 s",
                       7,
                       2,
                       "step 3 of 4, screen 是: no confirmation of the screen linkage (type 10) "
                       "within 0.5 s"},
        ApplyFaultCase{"NoConfirmationOfTheLastSetting",
                       {"--no-answer", "projector"},
                       RoomLinkage,
                       5,
                       "no-confirmation",
                       "step 4 of 4, projector No: no confirmation of the projector linkage "
                       "(type 11) within 0.5 s",
                       8,
                       3,
                       "step 4 of 4, projector 否: no confirmation of the projector linkage "
                       "(type 11) within 0.5 s"},
        ApplyFaultCase{"NoAcknowledgementInTheDownload",
                       {"--no-answer", "video"},
                       RoomLinkage,
                       5,
                       "no-acknowledgement",
                       "step 1 of 4, download: no acknowledgement of the Video code (type 7) "
                       "within 0.5 s",
                       5,
                       0},
        ApplyFaultCase{"DownloadOutOfOrder",
                       {"--reorder"},
                       RoomLinkage,
                       6,
                       "out-of-order",
                       "step 1 of 4, download: the acknowledgement of the Video code (type 7) "
                       "came out of order, before that of the Close code (type 4)",
                       5,
                       0},
        ApplyFaultCase{
            "ScreenLinkNeitherYesNorNo",
            {},
            LinkageSection("5", "maybe", "off"),
            3,
            "bad-linkage-value",
            "ScreenLink='maybe' in [Linkage] of FILE is neither 是 (Yes) nor 否 (No) (on or off).",
            0,
            -1,
            "ScreenLink='maybe' in [Linkage] of FILE is neither 是 nor 否 (on or off)."},
        ApplyFaultCase{"DelayOutOfRange",
                       {},
                       LinkageSection("10" + MinutesGbk, YesGbk, NoGbk),
                       3,
                       "bad-linkage-value",
                       "ShutdownDelay='10分钟' in [Linkage] of FILE is not a shutdown delay: "
                       "1分钟 (1 min) to 9分钟 (9 min), or 1 to 9.",
                       0,
                       -1,
                       "ShutdownDelay='10分钟' in [Linkage] of FILE is not a shutdown delay: "
                       "1分钟 to 9分钟, or 1 to 9."}),
    [](const ::testing::TestParamInfo<ApplyFaultCase>& info) {
        // The case's name becomes the test's name, so it must stay a valid gtest name.
        return std::string(info.param.name);
    });

// A profile without some linkage keys sends only the frames for the keys it has and notes what it
// left out.
TEST_F(ApplyTest, AProfileWithoutTheSectionAppliesTheCodeSetAloneAndSaysSo) {
    struct Case {
        const char* what;
        std::string linkage;
        std::vector<std::string> settingFrames;
        QString note;
    };
    const std::vector<Case> cases{
        {"no section",
         "",
         {},
         QStringLiteral("%1 has no [Linkage] section: the code set alone was applied.")},
        {"one key",
         "[Linkage]\r\nScreenLink=" + YesGbk + "\r\n",
         {"7E 02 00 0A 01"},
         QStringLiteral("%1 has no ShutdownDelay in [Linkage]: the shutdown delay is not sent.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRoom(c.linkage);
        SimProcess sim({});
        const Result r = apply(sim.devicePath(), {});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.startsWith(QStringLiteral("download: Download successful (1 try, ")))
            << r.out;
        // The note names the profile's path and ends its line.
        EXPECT_TRUE(r.out.contains(c.note.arg(roomFile()) + u'\n')) << r.out;
        sim.waitForFrames(DefaultSetFrames.size() + c.settingFrames.size());
        sim.waitForQuiet();
        EXPECT_EQ(FramesReceived(sim), Joined(DefaultSetFrames, c.settingFrames));
    }
    // A fresh simulator; the room file still holds the last case's profile.
    SimProcess sim({});
    const Result j = apply(sim.devicePath(), {QStringLiteral("--json")});
    // The last case's profile: one step per key present.
    EXPECT_EQ(j.json()[QStringLiteral("steps")].toArray().size(), 2);
    // The missing delay shows as null in the JSON's linkage.
    EXPECT_TRUE(
        j.json()[QStringLiteral("linkage")].toObject()[QStringLiteral("ShutdownDelay")].isNull());
}

// Exit codes for a missing profile argument (2), a missing profile file (1) and a port that cannot
// be opened (4).
TEST_F(ApplyTest, NeedsAProfileThatIsThere) {
    SimProcess sim({});
    // Called without a profile argument at all.
    const Result none = cli({QStringLiteral("apply"), QStringLiteral("--port"),
                             QString::fromStdString(sim.devicePath())});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_TRUE(none.err.contains(QStringLiteral("'apply' needs the profile"))) << none.err;
    // No room has been written yet, so the profile file does not exist.
    const Result missing = apply(sim.devicePath());
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains(QStringLiteral("no such file"))) << missing.err;
    writeRoom(RoomLinkage);
    // Now the profile is there, so only the port can fail.
    const Result noPort = apply(root().toStdString() + "/no-such-port");
    EXPECT_EQ(noPort.exitCode, 4) << noPort.err;
    // None of the three runs sent anything to the simulator.
    EXPECT_TRUE(FramesReceived(sim).empty());
}

} // namespace
} // namespace dalmora::test
