// dalmora-cli as a user runs it, against dalmora-sim on a pseudo-terminal.
// dalmora-cli in scripts: --quiet, loops over rooms, other programs on the
// line, and profiles that are no regular file.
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

// ------------------------------------------------------------------- --quiet

TEST_F(ApplyTest, QuietLeavesOnlyErrorsAndTheJson) {
    // The room profile written here is the room.ini that the download and apply runs below name
    // with --profile.
    writeRoom(RoomLinkage);
    SimProcess sim({});
    const QString port = QString::fromStdString(sim.devicePath());
    const QStringList q{QStringLiteral("--quiet")};
    // Each command is run three times: plainly, with --quiet, and with --quiet --json; all three
    // must exit 0. The plain run must print something, so an empty output in the second run comes
    // from --quiet alone.
    const std::vector<QStringList> quietSuccess{
        {"check", "7E 01"},
        {"set", "screen", "on", "--port", port},
        {"download", "--port", port, "--profile", "room.ini"},
        {"apply", "--port", port, "--profile", "room.ini"},
        {"profile", "show", "room.ini"},
        {"profile", "set", "room.ini", "Open", "7E 01"},
        {"profile", "init", "new.ini"},
    };
    for (const QStringList& args : quietSuccess) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        // Only profile init gets --force: mid(0) keeps the one-element list, mid(1) empties it.
        // Each of the three runs writes the same new.ini, which the run before it has already
        // created.
        const Result loud = cli(args + QStringList{QStringLiteral("--force")}.mid(
                                           args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(loud.exitCode, 0) << loud.err;
        EXPECT_FALSE(loud.out.isEmpty());
        const Result r = cli(args + q +
                             QStringList{QStringLiteral("--force")}.mid(
                                 args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(r.out.isEmpty()) << r.out;
        EXPECT_TRUE(r.err.isEmpty()) << r.err;
        // --quiet does not hold back the JSON: it still comes on standard output with "ok" set,
        // and standard error stays empty.
        const Result j = cli(args + q + QStringList{QStringLiteral("--json")} +
                             QStringList{QStringLiteral("--force")}.mid(
                                 args.contains(QStringLiteral("init")) ? 0 : 1));
        EXPECT_EQ(j.exitCode, 0) << j.err;
        EXPECT_TRUE(j.json()[QStringLiteral("ok")].toBool());
        EXPECT_TRUE(j.err.isEmpty()) << j.err;
    }

    // Errors still show, and nothing else: no steps done before the failure.
    SimProcess silent({"--no-answer", "projector"});
    const Result failed = apply(silent.devicePath(), q);
    EXPECT_EQ(failed.exitCode, 5);
    EXPECT_TRUE(failed.out.isEmpty()) << failed.out;
    // The error names the failing step as 4 of 4. The three steps that succeeded before it leave
    // no lines on standard output.
    EXPECT_TRUE(failed.err.startsWith(QStringLiteral("dalmora-cli: step 4 of 4, projector No: "
                                                     "no confirmation")))
        << failed.err;
    // Without --quiet, the same failure prints the two accepted settings before it. The download's
    // line reads "Download successful", so it is not counted here.
    const Result loudFailed = apply(silent.devicePath());
    EXPECT_EQ(loudFailed.out.count(QStringLiteral("Setting accepted")), 2) << loudFailed.out;
    // "7E 0" is refused before any port is needed: exit code 3 and its message still reach
    // standard error under --quiet.
    const Result badCode =
        cli({QStringLiteral("check"), QStringLiteral("7E 0"), QStringLiteral("--quiet")});
    EXPECT_EQ(badCode.exitCode, 3);
    EXPECT_TRUE(badCode.out.isEmpty());
    EXPECT_TRUE(badCode.err.contains(QStringLiteral("is not valid code text"))) << badCode.err;
}

// "for room ...; do dalmora-cli apply ... || break; done": a room that fails
// ends the loop, and so does Ctrl+C, which reaches the shell and the tool.
TEST_F(ApplyTest, ARoomLoopStopsOnAFailureAndOnCtrlC) {
    writeRoom(RoomLinkage);
    struct Case {
        const char* what;
        std::vector<std::string> simArgs;
        bool interrupt;
    };
    // A step with no answer fails the room through `|| break`. The Ctrl+C case uses a simulator
    // that answers nothing, so the tool is still waiting when the signal comes.
    for (const Case& c : {Case{"a failing room", {"--no-answer", "delay"}, false},
                          Case{"Ctrl+C", {"--silent"}, true}}) {
        SCOPED_TRACE(c.what);
        SimProcess sim(c.simArgs);
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
        env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
        env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(root());
        // Both streams are merged, so the tool's error lines ("step 2 of 4", "interrupted by
        // SIGINT") and the loop's echo lines are read together.
        shell.setProcessChannelMode(QProcess::MergedChannels);
        // Under setsid, bash leads a process group of its own. kill() with the negated PID then
        // signals that whole group, the shell and the tool in it, as a terminal's Ctrl+C does.
        shell.start(QStringLiteral("setsid"),
                    {QStringLiteral("bash"), QStringLiteral("-c"),
                     QStringLiteral("for room in a b c; do echo \"room $room\"; "
                                    "\"$CLI\" apply --port \"$PORT\" --profile room.ini "
                                    "--timeout 1 || break; done; echo 'loop ended'")});
        ASSERT_TRUE(shell.waitForStarted(5000));
        if (c.interrupt) {
            // The simulator logs this frame once it has received it, so the interrupt comes while
            // the tool waits for answers to frames already sent.
            ASSERT_TRUE(sim.waitForOutput("<- 7E 03 00 08"));
            ASSERT_EQ(::kill(-static_cast<pid_t>(shell.processId()), SIGINT), 0);
        }
        ASSERT_TRUE(shell.waitForFinished(10000));
        const QString out = QString::fromUtf8(shell.readAll());
        EXPECT_TRUE(out.contains(QLatin1String("room a"))) << out;
        EXPECT_FALSE(out.contains(QLatin1String("room b"))) << out;
        if (c.interrupt) {
            // bash ends by the signal too: nothing after the loop runs.
            EXPECT_EQ(shell.exitStatus(), QProcess::CrashExit) << out;
            EXPECT_FALSE(out.contains(QLatin1String("loop ended"))) << out;
            EXPECT_TRUE(out.contains(QLatin1String("interrupted by SIGINT"))) << out;
        } else {
            EXPECT_TRUE(out.contains(QLatin1String("step 2 of 4"))) << out;
            EXPECT_TRUE(out.contains(QLatin1String("loop ended"))) << out;
        }
        // One room's frames only: the download, and the delay after a failure.
        sim.waitForFrames(c.interrupt ? 5u : 6u);
        sim.waitForQuiet();
        EXPECT_EQ(FramesReceived(sim).size(), c.interrupt ? 5u : 6u);
    }
}

// ------------------------------------------------------ scripts and other programs

TEST_F(CliTest, ALateAnswerToAnEarlierRunIsNotTakenForTheNextConfirmation) {
    // The simulator answers 800 ms after each frame, well past the 0.3 s timeout, so the first run
    // gives up before its answer arrives.
    SimProcess sim({"--delay", "800"});
    const QStringList setDelay{QStringLiteral("set"),
                               QStringLiteral("delay"),
                               QStringLiteral("5"),
                               QStringLiteral("--port"),
                               QString::fromStdString(sim.devicePath()),
                               QStringLiteral("--timeout"),
                               QStringLiteral("0.3")};
    const Result first = cli(setDelay);
    EXPECT_EQ(first.exitCode, 5) << first.err;
    // The controller answers after the first run has given up.
    ASSERT_TRUE(sim.waitForOutput("-> reply 7E 01 00 09"));
    // Waiting for quiet makes sure the late reply is already on the line before the second run
    // opens the port.
    sim.waitForQuiet(); // its reply is written to the line

    // The second run sends the same frame, so the stale reply is exactly what a correct
    // confirmation would look like. Because it takes at least the full 300 ms and reports that
    // nothing came, the stale bytes did not count as an answer.
    const Result second = cli(setDelay);
    EXPECT_EQ(second.exitCode, 5) << second.out << second.err;
    EXPECT_TRUE(second.out.isEmpty()) << second.out;
    EXPECT_GE(second.ms, 300);
    EXPECT_TRUE(second.err.contains(QLatin1String("Nothing at all came from the controller")))
        << second.err;
}

TEST_F(CliTest, AcknowledgementsWaitingBeforeTheOpenDoNotMakeADownload) {
    WriteBytes(settingsPath(), OptionSection(CodeSet{}));
    PtyPair line; // a controller that does not answer
    // The acknowledgements are queued on the pseudo-terminal before the tool starts. The same
    // bytes, sent in answer, make a download succeed in the retry tests.
    line.Send(Bytes("7E 01 00 05 7E 01 00 04 7E 01 00 07 7E 01 00 06 7E 01 00 08"));
    const Result r = cli({QStringLiteral("download"), QStringLiteral("--port"),
                          QString::fromStdString(line.path()), QStringLiteral("--timeout"),
                          QStringLiteral("0.5")});
    EXPECT_EQ(r.exitCode, 5) << r.out << r.err;
    EXPECT_TRUE(r.out.isEmpty()) << r.out;
    // Bytes already waiting when the port opens must not count as acknowledgements, so none of the
    // five is taken as received.
    EXPECT_TRUE(r.err.contains(QLatin1String("0 of 5 acknowledgements came in order"))) << r.err;
    // 6 + 4 + 6 + 6 + 6 = 28 bytes, the five frames of one download try.
    EXPECT_EQ(line.Drain().size(), 6u + 4u + 6u + 6u + 6u); // the five frames went out
}

TEST_F(CliTest, APortThatAnotherProgramHasLockedIsBusyAndNothingIsSent) {
    // The lock files checked here live in /var/lock; where it cannot be written, the test cannot
    // place one.
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "/var/lock is not writable here";
    SimProcess sim({});
    const QString lockFile = SystemLockFile(sim.devicePath());
    // A running process whose PID goes into the lock file, so the lock belongs to a live program.
    FakeMinicom minicom(root());
    ASSERT_GT(minicom.pid(), 0);
    WriteBytes(lockFile, LockText(minicom.pid()).toStdString());

    const QStringList setScreen{QStringLiteral("set"), QStringLiteral("screen"),
                                QStringLiteral("on"), QStringLiteral("--port"),
                                QString::fromStdString(sim.devicePath())};
    const Result busy = cli(setScreen + QStringList{QStringLiteral("--json")});
    // Exit code 4 is the busy port. The JSON reason names the lock's owner by its process name and
    // PID.
    EXPECT_EQ(busy.exitCode, 4);
    const QString reason = busy.json()[QStringLiteral("reason")].toString();
    EXPECT_EQ(reason, QStringLiteral("%1 is busy: it is in use by minicom (PID %2).")
                          .arg(QString::fromStdString(sim.devicePath()))
                          .arg(minicom.pid()));
    EXPECT_TRUE(busy.err.contains(QStringLiteral("The serial port could not be opened")))
        << busy.err;
    // The other program's lock file is left exactly as it was, and the simulator received no
    // frame.
    EXPECT_EQ(QString::fromStdString(ReadBytes(lockFile)), LockText(minicom.pid()));
    EXPECT_TRUE(FramesReceived(sim).empty());

    // minicom has ended and left its lock behind: the lock is stale.
    minicom.stop();
    const Result after = cli(setScreen);
    // With the stale lock, the tool sends the setting and gets it accepted. The lock file is gone
    // once it ends.
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, QStringLiteral("Setting accepted\n"));
    EXPECT_FALSE(QFileInfo::exists(lockFile));
    // Removes the lock file even when the expectation above failed, so it does not stay in
    // /var/lock for later tests.
    QFile::remove(lockFile);
}

// Ctrl+C in a terminal reaches every process of the job: the shell running the
// loop and the tool inside it. The loop must stop, as it does for any program
// that ends by the signal.
TEST_F(CliTest, CtrlCOnAShellLoopStopsTheLoop) {
    SimProcess sim({"--silent"});
    const QString lockFile = SystemLockFile(sim.devicePath());
    // Where /var/lock is not writable, the checks on the lock's owner and its removal are skipped.
    const bool lockable = ::access("/var/lock", W_OK) == 0;
    QProcess shell;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir());
    env.insert(QStringLiteral("CLI"), QStringLiteral(DALMORA_CLI_PATH));
    env.insert(QStringLiteral("PORT"), QString::fromStdString(sim.devicePath()));
    shell.setProcessEnvironment(env);
    shell.setProcessChannelMode(QProcess::MergedChannels);
    // setsid: the shell leads a process group of its own, as a terminal's job does.
    shell.start(QStringLiteral("setsid"),
                {QStringLiteral("bash"), QStringLiteral("-c"),
                 QStringLiteral("for room in a b c; do echo \"room $room\"; "
                                "\"$CLI\" set delay 5 --port \"$PORT\" --timeout 5; done; "
                                "echo 'loop went on'")});
    ASSERT_TRUE(shell.waitForStarted(5000));
    // The set frame for a delay of 5 has reached the simulator, so the tool holds the port and
    // waits for the answer.
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 05"));
    if (lockable) {
        // The lock file holds the owner's PID; /proc/<pid>/comm gives that process's name,
        // followed by a newline.
        const QString owner = QString::fromStdString(ReadBytes(lockFile)).trimmed();
        EXPECT_EQ(QString::fromStdString(ReadBytes(QStringLiteral("/proc/%1/comm").arg(owner))),
                  QStringLiteral("dalmora-cli\n"))
            << "the lock holds " << owner;
    }

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(-static_cast<pid_t>(shell.processId()), SIGINT), 0);
    ASSERT_TRUE(shell.waitForFinished(3000));
    // Ending well inside 1.5 s, against the 5 s timeout, shows the tool stopped on the signal and
    // not on its timeout.
    EXPECT_LT(stopping.elapsed(), 1500);
    const QString out = QString::fromUtf8(shell.readAll());
    EXPECT_EQ(shell.exitStatus(), QProcess::CrashExit) << out;
    EXPECT_TRUE(out.contains(QLatin1String("room a"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("room b"))) << out;
    EXPECT_FALSE(out.contains(QLatin1String("loop went on"))) << out;
    EXPECT_TRUE(out.contains(QLatin1String("interrupted by SIGINT"))) << out;
    sim.waitForFrames(1);
    sim.waitForQuiet();
    // Only room a's single frame was sent before the interrupt.
    EXPECT_EQ(FramesReceived(sim).size(), 1u);
    if (lockable) {
        // The interrupted tool still removes the lock it took.
        EXPECT_FALSE(QFileInfo::exists(lockFile));
    }
}

TEST_F(CliTest, AProfileThatIsNoRegularFileOrTooLargeIsNotRead) {
    const QString fifo = root() + QStringLiteral("/fifo.ini");
    // Opening a FIFO for reading can block until a writer appears, so each run below is given at
    // most 5 s and must end within 3 s.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString large = root() + QStringLiteral("/large.ini");
    {
        QFile file(large);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(OptionSection(CodeSet{}).c_str());
        // Padding the file to 17 MiB (17 × 1024 × 1024 = 17825792 bytes) puts it past the 16 MiB
        // limit named in the expected message.
        ASSERT_TRUE(file.resize(17 * 1024 * 1024));
    }
    struct Case {
        QString profile;
        QString why;
    };
    const Case cases[] = {
        {fifo, QStringLiteral("it is a FIFO (named pipe), not a regular file")},
        {QStringLiteral("/dev/zero"), QStringLiteral("it is a device, not a regular file")},
        {large, QStringLiteral("it holds 17825792 bytes; a profile is read only up to 16 MiB")},
    };
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile.toStdString());
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        start(process,
              {QStringLiteral("download"), QStringLiteral("--port"),
               QString::fromStdString(sim.devicePath()), QStringLiteral("--profile"), c.profile});
        const Result r = finish(process, clock, 5000);
        // Exit code 1 for each case. The message names both the profile and why it was not read.
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_LT(r.ms, 3000);
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("cannot read the profile %1: %2").arg(c.profile, c.why)))
            << r.err;
        EXPECT_TRUE(r.err.contains(QLatin1String("The profile was not read"))) << r.err;
    }
    // Dalmora.ini itself as a FIFO.
    QDir().mkpath(configDir());
    ASSERT_EQ(::mkfifo(QFile::encodeName(settingsPath()).constData(), 0600), 0);
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    start(process, {QStringLiteral("download"), QStringLiteral("--port"),
                    QString::fromStdString(sim.devicePath())});
    const Result r = finish(process, clock, 5000);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(r.err.contains(QLatin1String("FIFO"))) << r.err;
    // No frame has reached the simulator, in this case or in the three above.
    EXPECT_TRUE(FramesReceived(sim).empty());
}

TEST_F(CliTest, BaudRateAndParityOutsideTheWindowsListsAreRefusedBeforeSending) {
    const QString bauds = QStringLiteral("4800, 9600, 19200, 38400, 57600, 76800, 115200");
    // The accepted parities are the texts of the Windows list plus the numbers 0, 1 and 2.
    const QString parities = QStringLiteral("无校验, 奇校验, 偶校验, 0, 1, 2");
    struct Case {
        std::string baud;
        std::string parity;
        QString says; // empty: accepted, with this serial-parameter frame
        std::string frame;
    };
    const std::vector<Case> cases{
        {"96000", NoParityGbk, QStringLiteral("BaudRate='96000'"), {}},
        {"", NoParityGbk, QStringLiteral("BaudRate=''"), {}},
        {"9600", "7", QStringLiteral("Parity='7'"), {}},
        // Half a list text (GBK 奇): none of the list's texts.
        {"9600", "\xC6\xE6", QStringLiteral("Parity='"), {}},
        // A profile saved as UTF-8 reads as UTF-8: its 奇校验 is the list's.
        {"9600", "\xE5\xA5\x87\xE6\xA0\xA1\xE9\xAA\x8C", {}, "7E 03 00 08 00 01"},
        {"9600", "1", {}, "7E 03 00 08 00 01"},
        {"115200", "2", {}, "7E 03 00 08 01 06"},
        {"4800", EvenParityGbk, {}, "7E 03 00 08 01 00"},
    };
    SimProcess sim({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud + " / " + c.parity);
        CodeSet set;
        set.baud = c.baud;
        set.parity = c.parity;
        WriteBytes(settingsPath(), OptionSection(set));
        // The frame count before the run lets a refused case check that nothing new was sent. The
        // same simulator is shared by all cases.
        const std::size_t before = FramesReceived(sim).size();
        const Result r = download(sim, {QStringLiteral("--json")});
        if (c.says.isEmpty()) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // For accepted values, the serial-parameter frame the simulator logs must carry the
            // bytes given in the case.
            ASSERT_TRUE(sim.waitForOutput("<- " + c.frame));
            continue;
        }
        EXPECT_EQ(r.exitCode, 3) << r.err;
        EXPECT_TRUE(r.err.contains(c.says)) << r.err;
        // The key is the text before '='. For "BaudRate='96000'" it is "BaudRate", which chooses
        // the list of baud rates for the message.
        const QString key = c.says.section(u'=', 0, 0);
        EXPECT_TRUE(
            r.err.contains(QStringLiteral("%1 takes one of: %2.")
                               .arg(key, key == QLatin1String("BaudRate") ? bauds : parities)))
            << r.err;
        EXPECT_EQ(r.json()[QStringLiteral("error")].toString(),
                  QStringLiteral("bad-serial-parameter"));
        EXPECT_EQ(r.json()[QStringLiteral("key")].toString(), key);
        // Waiting for quiet first lets any frame still in flight be counted, before checking that
        // none was sent.
        sim.waitForQuiet();
        EXPECT_EQ(FramesReceived(sim).size(), before) << "something was sent";
    }
}

} // namespace
} // namespace dalmora::test
