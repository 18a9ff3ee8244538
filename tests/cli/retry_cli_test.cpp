// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// --retries: a step sent again when its answer does not come, and the late
// answers of a try that timed out thrown away.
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

// ------------------------------------------------------------------ retries

struct RetryCase {
    const char* name;
    std::vector<std::string> simArgs;
    QStringList args; // after the command's own, before --json
    int exitCode;
    std::vector<int> tries; // of each step
    std::size_t framesSent;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class Retry : public ApplyTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(Retry, SendsAStepAgainWhenItsAnswerDoesNotCome) {
    const RetryCase& c = GetParam();
    writeRoom(RoomLinkage);
    const bool isApply = c.args.front() == QLatin1String("apply");
    QStringList args = c.args;
    if (c.args.front() != QLatin1String("set"))
        args += QStringList{QStringLiteral("--profile"), QStringLiteral("room.ini")};
    const auto tries = [](int n) {
        return n == 1 ? QStringLiteral("1 try") : QStringLiteral("%1 tries").arg(n);
    };
    const int last = c.tries.back();

    // Each run has a simulator of its own: the first frames it leaves
    // unanswered are counted from its start.
    {
        SimProcess sim(c.simArgs);
        const Result r = cli(
            args + QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"), QStringLiteral("0.5")});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        sim.waitForFrames(c.framesSent);
        sim.waitForQuiet();
        EXPECT_EQ(FramesReceived(sim).size(), c.framesSent);
        // The report says how many tries each step took.
        if (isApply) {
            const QStringList labels{QStringLiteral("download: Download successful"),
                                     QStringLiteral("delay 5 min: Setting accepted"),
                                     QStringLiteral("screen Yes: Setting accepted"),
                                     QStringLiteral("projector No: Setting accepted")};
            for (std::size_t i = 0; i < c.tries.size(); ++i)
                EXPECT_TRUE(r.out.contains(labels[qsizetype(i)] + QStringLiteral(" (") +
                                           tries(c.tries[i]) + QStringLiteral(", ")))
                    << r.out;
        } else if (c.exitCode == 0) {
            EXPECT_TRUE(r.out.endsWith(QStringLiteral("\n(%1)\n").arg(tries(last)))) << r.out;
        } else if (last > 1) {
            EXPECT_TRUE(
                r.err.contains(QStringLiteral("within 0.5 s (on each of %1 tries)\n").arg(last)))
                << r.err;
        } else {
            EXPECT_TRUE(r.err.contains(QStringLiteral("within 0.5 s\n"))) << r.err;
        }
    }
    SimProcess sim(c.simArgs);
    const Result j =
        cli(args + QStringList{QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"), QStringLiteral("0.5"),
                               QStringLiteral("--json")});
    EXPECT_EQ(j.exitCode, c.exitCode) << j.err;
    const QJsonObject json = j.json();
    if (isApply) {
        const QJsonArray steps = json[QStringLiteral("steps")].toArray();
        ASSERT_EQ(steps.size(), static_cast<qsizetype>(c.tries.size()));
        for (std::size_t i = 0; i < c.tries.size(); ++i)
            EXPECT_EQ(steps[qsizetype(i)].toObject()[QStringLiteral("tries")].toInt(), c.tries[i])
                << i;
    } else {
        EXPECT_EQ(json[QStringLiteral("tries")].toInt(), last);
        // Every try's frames are reported.
        EXPECT_EQ(json[QStringLiteral("sent")].toArray().size(),
                  static_cast<qsizetype>(c.framesSent));
    }
}

INSTANTIATE_TEST_SUITE_P(Simulator, Retry,
                         ::testing::Values(RetryCase{"SetSucceedsOnTheSecondTry",
                                                     {"--silent-first", "delay:1"},
                                                     {"set", "delay", "5", "--retries", "1"},
                                                     0,
                                                     {2},
                                                     2},
                                           RetryCase{"SetGivesUpAfterItsRetries",
                                                     {"--silent-first", "delay:2"},
                                                     {"set", "delay", "5", "--retries", "1"},
                                                     5,
                                                     {2},
                                                     2},
                                           RetryCase{"SetWithoutRetriesTriesOnce",
                                                     {"--silent-first", "delay:1"},
                                                     {"set", "delay", "5"},
                                                     5,
                                                     {1},
                                                     1},
                                           RetryCase{"DownloadAgainFromItsFirstFrame",
                                                     {"--silent-first", "params:1"},
                                                     {"download", "--retries", "3"},
                                                     0,
                                                     {2},
                                                     10},
                                           RetryCase{"ApplyRetriesOnlyTheStepThatNeedsIt",
                                                     {"--silent-first", "screen:1"},
                                                     {"apply", "--retries", "1"},
                                                     0,
                                                     {1, 1, 2, 1},
                                                     9}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.name);
                         });

// A controller played by the test on a pseudo-terminal, for answers at chosen
// moments; the tool runs with --trace, so the test sees when a try timed out.
class ControllerLine : public ApplyTest {
protected:
    // Reads the tool's standard error until `text` shows; false after 10 s.
    static bool waitForTrace(QProcess& process, QByteArray& err, const char* text) {
        QElapsedTimer clock;
        clock.start();
        while (!err.contains(text) && clock.elapsed() < 10000) {
            process.waitForReadyRead(20);
            err += process.readAllStandardError();
        }
        return err.contains(text);
    }
};

// An answer to the try that timed out, coming while the tool is about to try
// again, is thrown away: it does not confirm the next try.
TEST_F(ControllerLine, ALateAnswerToTheFirstTryDoesNotConfirmTheSecond) {
    struct Case {
        QStringList args;
        std::size_t frameBytes;  // of one try
        std::string lateAnswers; // to the first try
        const char* says;
    };
    const std::vector<Case> cases{
        {{"set", "delay", "5"},
         5,
         "7E 01 00 09",
         "no confirmation of the shutdown delay (type 9) within 0.5 s (on each of 2 tries)"},
        {{"download"},
         6 + 4 + 6 + 6 + 6,
         "7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08",
         "no acknowledgement of the Open code (type 5) within 0.5 s (on each of 2 tries)"},
    };
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front().toStdString());
        PtyPair line;
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process,
              c.args + QStringList{QStringLiteral("--port"), QString::fromStdString(line.path()),
                                   QStringLiteral("--timeout"), QStringLiteral("0.5"),
                                   QStringLiteral("--retries"), QStringLiteral("1"),
                                   QStringLiteral("--trace")});
        QByteArray err;
        ASSERT_TRUE(waitForTrace(process, err, ": send again")) << err.toStdString();
        // The first try has timed out: now its answers come, late.
        ASSERT_TRUE(line.Send(Bytes(c.lateAnswers)));
        // The second try goes out after them and is not answered.
        ASSERT_TRUE(waitForTrace(process, err, "sending again")) << err.toStdString();
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_EQ(r.exitCode, 5) << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String(c.says))) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_TRUE(r.err.contains(QStringLiteral("   %1 byte(s) that came after the timeout "
                                                  "thrown away; sending again")
                                       .arg(Bytes(c.lateAnswers).size())))
            << r.err;
        EXPECT_EQ(line.Drain().size(), 2 * c.frameBytes);
    }
}

// Three bytes of an answer to the first try must not join the bytes of the
// second try's answers: each try starts on a clean reply boundary.
TEST_F(ControllerLine, AnUnfinishedAnswerOfTheFirstTryIsForgottenBeforeTheSecond) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    PtyPair line;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process,
          {QStringLiteral("download"), QStringLiteral("--port"),
           QString::fromStdString(line.path()), QStringLiteral("--timeout"), QStringLiteral("0.5"),
           QStringLiteral("--retries"), QStringLiteral("1"), QStringLiteral("--json")});
    const std::size_t tryBytes = 6 + 4 + 6 + 6 + 6;
    const auto firstTry = line.Receive(tryBytes, std::chrono::seconds(5));
    ASSERT_EQ(firstTry.size(), tryBytes);
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00")));
    const auto secondTry = line.Receive(tryBytes, std::chrono::seconds(5));
    ASSERT_EQ(secondTry.size(), tryBytes);
    EXPECT_EQ(secondTry, firstTry);
    ASSERT_TRUE(line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08")));
    const Result r = finish(process, clock);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const QJsonObject json = r.json();
    EXPECT_EQ(json[QStringLiteral("tries")].toInt(), 2);
    EXPECT_EQ(json[QStringLiteral("message")].toString(), QStringLiteral("下传成功"));
}

} // namespace
} // namespace dalmora::test
