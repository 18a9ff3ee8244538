// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// `set`: one linkage setting and its confirmation.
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

// ------------------------------------------------------------------------ set

TEST_F(CliTest, SetSendsOneFrameAndWaitsForTheConfirmation) {
    // Each case pairs the words after "set" with the frame the simulator must log as received,
    // written as spaced uppercase hex.
    struct Case {
        QStringList args;
        std::string frame;
    };
    // The cases show the spellings accepted: a bare minute count or one followed by 分钟, and on/off
    // beside 是/否; in the frames the fourth byte follows the setting (09 delay, 0A screen, 0B
    // projector) and the fifth the value, so "9分钟" ends in 09 and "否" in 00.
    const std::vector<Case> cases{
        {{"delay", "5"}, "7E 02 00 09 05"},       {{"delay", "9分钟"}, "7E 02 00 09 09"},
        {{"delay", "1"}, "7E 02 00 09 01"},       {{"screen", "on"}, "7E 02 00 0A 01"},
        {{"screen", "否"}, "7E 02 00 0A 00"},     {{"projector", "是"}, "7E 02 00 0B 01"},
        {{"projector", "off"}, "7E 02 00 0B 00"},
    };
    // One simulator serves every case, so its received frames pile up across iterations; before
    // holds how many had arrived by the end of the previous case.
    SimProcess sim({});
    std::size_t before = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const Result r =
            cli(QStringList{QStringLiteral("set")} + c.args +
                QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath())});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, QStringLiteral("Setting accepted\n"));
        // The count is read only after the simulator has logged this frame, so a frame still in
        // transit is not missed.
        ASSERT_TRUE(sim.waitForOutput("<- " + c.frame));
        const auto frames = FramesReceived(sim);
        // Exactly one new frame per set: a repeated or extra frame would push the count past
        // before + 1.
        ASSERT_EQ(frames.size(), before + 1);
        EXPECT_EQ(frames.back(), c.frame);
        before = frames.size();
    }

    // The same command with --json: message and caption come back in Chinese, and sent lists the
    // frames written, here screen off ending in 00.
    const Result r = cli({QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("off"),
                          QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                          QStringLiteral("--json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject json = r.json();
    EXPECT_TRUE(json[QStringLiteral("ok")].toBool());
    EXPECT_EQ(json[QStringLiteral("setting")].toString(), QStringLiteral("screen"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("设置成功"));
    EXPECT_EQ(json[QStringLiteral("caption")].toString(), QStringLiteral("电动幕联动"));
    EXPECT_EQ(json[QStringLiteral("sent")].toArray(), QJsonArray{QStringLiteral("7E 02 00 0A 00")});
}

TEST_F(CliTest, SetReportsAMissingConfirmation) {
    // The simulator takes the delay frame but sends no confirmation, so the tool must give up
    // after the 0.5 s of --timeout.
    SimProcess sim({"--no-answer", "delay"});
    const Result r =
        cli({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("3分钟"),
             QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
             QStringLiteral("--timeout"), QStringLiteral("0.5"), QStringLiteral("--json")});
    // A missing confirmation ends with exit code 5.
    EXPECT_EQ(r.exitCode, 5);
    const QString says =
        QStringLiteral("no confirmation of the shutdown delay (type 9) within 0.5 s");
    EXPECT_TRUE(r.err.contains(says)) << r.err;
    // Because the simulator sent no byte at all, the error adds a line saying so.
    EXPECT_TRUE(r.err.contains(QLatin1String("Nothing at all came from the controller"))) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("error")].toString(), QStringLiteral("no-confirmation"));
    EXPECT_EQ(json[QStringLiteral("message")].toString(), says);
    // The run must last the whole half second, so the tool cannot give up before its timeout.
    EXPECT_GE(r.ms, 500);
    // The frame still went out, with 3分钟 carried as 03.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 03"));
}

} // namespace
} // namespace dalmora::test
