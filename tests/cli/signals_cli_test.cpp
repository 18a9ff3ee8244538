// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// --trace, and the signals that end a command with its port closed.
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

// --------------------------------------------------------- trace and signals

TEST_F(CliTest, TraceShowsEveryFrameAndByteWithItsTime) {
    // An empty CodeSet in the settings file makes the download send the DefaultSetFrames that the
    // trace is compared with below.
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    SimProcess sim({});
    const Result r = download(sim, {QStringLiteral("--trace")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, QStringLiteral("Download successful\n"));

    // Each trace line is a right-aligned millisecond count, two spaces, then the event; "-> "
    // marks a frame sent and "<- " bytes received.
    static const QRegularExpression line(QStringLiteral("^ *(\\d+) ms  (.*)$"));
    std::vector<long> sentAt;
    QStringList sent;
    QString received;
    long last = 0;
    // The trace goes to standard error, while standard output keeps only the result line checked
    // above.
    const QStringList lines = r.err.split(u'\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    for (const QString& text : lines) {
        const auto m = line.match(text);
        ASSERT_TRUE(m.hasMatch()) << text;
        const long ms = m.captured(1).toLong();
        // Times never go backwards from one trace line to the next.
        EXPECT_GE(ms, last) << text;
        last = ms;
        const QString what = m.captured(2);
        if (what.startsWith(QLatin1String("-> "))) {
            sentAt.push_back(ms);
            // A sent line ends in a description opened by two spaces and a parenthesis; section
            // keeps only the hex before it, so it compares with the plain frames.
            sent.append(what.mid(3).section(QStringLiteral("  ("), 0, 0));
        } else if (what.startsWith(QLatin1String("<- "))) {
            // Received pieces are joined with single spaces, so bytes that arrived over several
            // reads still compare as one string.
            received += (received.isEmpty() ? QString() : QStringLiteral(" ")) + what.mid(3);
        }
    }
    // The trace starts by opening the port named by --port and ends with its close.
    EXPECT_TRUE(
        line.match(lines.front())
            .captured(2)
            .startsWith(QStringLiteral("open ") + QString::fromStdString(sim.devicePath())));
    EXPECT_EQ(line.match(lines.back()).captured(2), QStringLiteral("close"));
    QStringList expected;
    for (const std::string& frame : DefaultSetFrames)
        expected.append(QString::fromStdString(frame));
    EXPECT_EQ(sent, expected);
    // Five four-byte replies in the order the frames went out.
    EXPECT_EQ(received,
              QStringLiteral("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    // A pause stands after each code frame, the serial parameters included.
    ASSERT_EQ(sentAt.size(), 5u);
    // With five frames there are four gaps, each at least 240 ms, the last one after the serial
    // parameters frame.
    for (std::size_t i = 1; i < sentAt.size(); ++i)
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 240) << "between frames " << i << " and " << i + 1;
    // The trace also shows the controller's message text.
    EXPECT_TRUE(r.err.contains(QStringLiteral("message \"下传成功\""))) << r.err;
}

// Run directly, the tool ends by the signal itself once the port is closed.
TEST_F(CliTest, ASignalClosesThePortAndThenEndsTheToolBySignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        const char* name;
    };
    for (const Case& c :
         {Case{SIGINT, "SIGINT"}, Case{SIGTERM, "SIGTERM"}, Case{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        // With --silent the tool is still waiting for an answer when the signal comes, far inside
        // the 30 s timeout.
        SimProcess sim({"--silent"});
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                        QString::fromStdString(sim.devicePath()), QStringLiteral("--timeout"),
                        QStringLiteral("30"), QStringLiteral("--trace")});
        // Wait until the last frame has gone out and the wait has begun.
        QByteArray err;
        process.setReadChannel(QProcess::StandardError);
        // Standard error is polled in 100 ms steps, for at most 5 s, until the trace shows the
        // type 8 frame, the last one sent.
        while (!err.contains("(serial parameters, type 8)") && clock.elapsed() < 5000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("(serial parameters, type 8)")) << err.toStdString();
        // Timed from just before the signal, to show the tool stops promptly and not at its
        // timeout.
        QElapsedTimer stopping;
        stopping.start();
        ::kill(static_cast<pid_t>(process.processId()), c.signo);
        // The stderr already read is put back in front, so the checks see the whole trace.
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_LT(stopping.elapsed(), 1000);
        // crashed means the process ended by the signal and not with an exit code.
        EXPECT_TRUE(r.crashed) << "exited with " << r.exitCode << " instead";
        // The port was closed before the end, and the message names the signal that came.
        EXPECT_TRUE(r.err.contains(QStringLiteral("ms  close\n"))) << r.err;
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(QLatin1String(c.name))))
            << r.err;
    }
}

// The tool runs under a shell, which reports how it ended; the signal goes to
// the tool alone (kill PID). SIGHUP is the terminal closed.
TEST_F(CliTest, TheShellSees130Or143AfterASignal) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    struct Case {
        int signo;
        int exitCode;
        const char* name;
    };
    for (const Case& c : {Case{SIGINT, 130, "SIGINT"}, Case{SIGTERM, 143, "SIGTERM"},
                          Case{SIGHUP, 129, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--silent"});
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        // The tool path, the port and the config directory reach the shell as variables, so the
        // command string only quotes them.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
        env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
        process.setProcessEnvironment(env);
        // The echo runs after the tool has ended and prints the status bash saw in $?.
        process.start(QStringLiteral("bash"),
                      {QStringLiteral("-c"),
                       QStringLiteral("\"$CLI\" download --port \"$PORT\" --timeout 30 --trace; "
                                      "echo \"shell saw $?\"")});
        ASSERT_TRUE(process.waitForStarted(5000));
        // Wait until the last frame has gone out and the wait has begun.
        QByteArray err;
        process.setReadChannel(QProcess::StandardError);
        while (!err.contains("(serial parameters, type 8)") && clock.elapsed() < 5000) {
            process.waitForReadyRead(100);
            err += process.readAllStandardError();
        }
        ASSERT_TRUE(err.contains("(serial parameters, type 8)")) << err.toStdString();
        // The children file of bash's main thread holds the tool's PID, so the signal reaches the
        // tool and not the shell.
        const QString children = QString::fromStdString(
            ReadBytes(QStringLiteral("/proc/%1/task/%1/children").arg(process.processId())));
        const pid_t tool = children.trimmed().toInt();
        // A PID of 0 means the file was empty or unreadable.
        ASSERT_GT(tool, 0) << children;
        QElapsedTimer stopping;
        stopping.start();
        ::kill(tool, c.signo);
        Result r = finish(process, clock);
        r.err = QString::fromUtf8(err) + r.err;
        EXPECT_LT(stopping.elapsed(), 1000);
        // The tool ended by the signal after its clean-up; the shell sees 128 + signal.
        EXPECT_EQ(r.out, QStringLiteral("shell saw %1\n").arg(c.exitCode));
        EXPECT_TRUE(r.err.contains(QStringLiteral("ms  close\n"))) << r.err;
        EXPECT_TRUE(r.err.contains(QStringLiteral("interrupted by %1").arg(QLatin1String(c.name))))
            << r.err;
    }
}

TEST_F(CliTest, APortThatGoesAwayEndsTheWait) {
    // --silent leaves the set waiting for a confirmation that never comes.
    SimProcess sim({"--silent"});
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process, {QStringLiteral("set"), QStringLiteral("screen"), QStringLiteral("on"),
                    QStringLiteral("--port"), QString::fromStdString(sim.devicePath()),
                    QStringLiteral("--timeout"), QStringLiteral("30"), QStringLiteral("--json")});
    // The screen-on frame has reached the simulator, so the tool is now waiting.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 0A 01"));
    int simExit = -1;
    // Stopping the simulator takes the port away while the tool is still waiting.
    sim.stop(simExit);
    const Result r = finish(process, clock);
    // The loss ends the wait well within 5 s, not at the 30 s timeout.
    EXPECT_LT(r.ms, 5000);
    // A lost port gives exit code 7 and the error key port-lost.
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.json()[QStringLiteral("error")].toString(), QStringLiteral("port-lost"));
    EXPECT_TRUE(r.err.contains(QLatin1String("went away"))) << r.err;
}

} // namespace
} // namespace dalmora::test
