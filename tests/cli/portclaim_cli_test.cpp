// dalmora-cli beside other programs and its terminal: the terminal closed
// under it, a reader of its output that goes away, standard output closed,
// lock files it may not remove or write, other programs' locks under the
// device's other names, and port names as people type them.
#include "tests/cli/cli_fixture.h"
#include "tests/support/simprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace dalmora::test {
namespace {

// A room: its code set (parity 无校验 in GBK) and its three linkage settings.
const std::string RoomProfile = "[Option]\r\nOpen=7E 01\r\nClose=\r\nVideo=A 0B\r\nRgb=12 34\r\n"
                                "BaudRate=9600\r\nParity=\xCE\xDE\xD0\xA3\xD1\xE9\r\n"
                                "[Linkage]\r\nShutdownDelay=5\r\nScreenLink=on\r\n"
                                "ProjectorLink=off\r\n";
const std::vector<std::string> DownloadFrames{"7E 03 00 05 7E 01", "7E 01 00 04",
                                              "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
                                              "7E 03 00 08 02 01"};
const std::vector<std::string> ApplyFrames{
    "7E 03 00 05 7E 01", "7E 01 00 04",    "7E 03 00 07 0A 0B", "7E 03 00 06 12 34",
    "7E 03 00 08 02 01", "7E 02 00 09 05", "7E 02 00 0A 01",    "7E 02 00 0B 00"};
const std::vector<std::string> DelayFrame{"7E 02 00 09 05"};

std::string ReadFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const QString& path, const std::string& bytes) {
    std::ofstream out(path.toStdString(), std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Every line the simulator received, as "<- BYTES": frames and anything else.
std::vector<std::string> Received(SimProcess& sim) {
    std::vector<std::string> lines;
    static const QRegularExpression line(QStringLiteral("^<- ([0-9A-F ]+?)( = |$)"),
                                         QRegularExpression::MultilineOption);
    auto it = line.globalMatch(QString::fromStdString(sim.output()));
    while (it.hasNext())
        lines.push_back(it.next().captured(1).toStdString());
    return lines;
}

class CliField : public CliTest {
protected:
    static bool LockFolderWritable() { return ::access("/var/lock", W_OK) == 0; }
};

// ------------------------------------------------------------------ signals

// The terminal that runs the tool is closed (a terminal window shut, an SSH
// link that dropped): the kernel sends SIGHUP. The tool closes the port,
// removes its lock and ends by the signal, as on Ctrl+C.
TEST_F(CliField, ClosingItsTerminalRemovesTheLockAndEndsTheToolBySighup) {
    if (!LockFolderWritable())
        GTEST_SKIP() << "/var/lock is not writable here";
    SimProcess sim({"--silent"});
    const std::string device = sim.devicePath();
    ASSERT_FALSE(device.empty()) << sim.errorOutput();
    const QString lockFile = SystemLockFile(device);

    int master = -1;
    int terminal = -1;
    ASSERT_EQ(::openpty(&master, &terminal, nullptr, nullptr, nullptr), 0);
    const std::string settings = configDir().toStdString();
    const pid_t tool = ::fork();
    if (tool == 0) {
        // A session of its own, with the pseudo-terminal as its controlling
        // terminal: what a terminal emulator gives the program it runs.
        ::setsid();
        ::ioctl(terminal, TIOCSCTTY, 0);
        ::dup2(terminal, 0);
        ::dup2(terminal, 1);
        ::dup2(terminal, 2);
        ::close(master);
        ::close(terminal);
        ::setenv("XDG_CONFIG_HOME", settings.c_str(), 1);
        ::execl(DALMORA_CLI_PATH, "dalmora-cli", "set", "delay", "5", "--port", device.c_str(),
                "--timeout", "30", "--trace", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(terminal);
    ASSERT_TRUE(sim.waitForOutput("<- 7E 02 00 09 05"));
    EXPECT_EQ(QString::fromStdString(ReadFile(lockFile)), LockText(tool));

    // The terminal goes away.
    ::close(master);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 300 && ended == 0; ++i) {
        ended = ::waitpid(tool, &status, WNOHANG);
        if (ended == 0)
            QThread::msleep(10);
    }
    if (ended == 0) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, &status, 0);
        FAIL() << "the tool went on after its terminal closed";
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP)
        << "ended with status " << status;
    EXPECT_FALSE(QFileInfo::exists(lockFile)) << "the lock file was left behind";
    QFile::remove(lockFile);
}

// A reader of the output that goes away (`| head -1`) does not cut the
// command between frames: it runs to its end, the port is closed and its
// lock removed, then the tool ends as a writer to a closed pipe ends.
TEST_F(CliField, AReaderThatGoesAwayDoesNotCutTheCommand) {
    WriteFile(root() + QStringLiteral("/room.ini"), RoomProfile);
    struct Case {
        const char* command;
        const std::vector<std::string>& frames;
    };
    for (const Case& c : {Case{"download", DownloadFrames}, Case{"apply", ApplyFrames}}) {
        SCOPED_TRACE(c.command);
        SimProcess sim({});
        const std::string device = sim.devicePath();
        ASSERT_FALSE(device.empty()) << sim.errorOutput();
        const Result r = shell(QStringLiteral("\"$CLI\" %1 --port \"$PORT\" --profile room.ini "
                                              "--trace 2>&1 | head -1; "
                                              "echo \"status ${PIPESTATUS[*]}\"")
                                   .arg(QLatin1String(c.command)),
                               {{QStringLiteral("PORT"), QString::fromStdString(device)}});
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << r.out.toStdString() << r.err.toStdString();
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("ms  open ") + QString::fromStdString(device)))
            << lines[0].toStdString();
        EXPECT_EQ(lines[1], QStringLiteral("status 141 0"));
        EXPECT_EQ(Received(sim), c.frames);
        EXPECT_FALSE(QFileInfo::exists(SystemLockFile(device))) << "the lock file was left behind";
    }
}

// Standard output or standard error closed by the caller (`>&-`): the
// command runs to its end, no text meant for the terminal reaches the line,
// and the tool ends by SIGPIPE: the output was lost.
TEST_F(CliField, OutputThatCannotBeWrittenIsNotTakenForSuccess) {
    struct Case {
        const char* how;
        const char* out; // what still reaches standard output
    };
    const Case cases[] = {{">&-", ""},
                          {"--json >&-", ""},
                          {"--trace 2>&-", "Setting accepted\n"},
                          {"--trace >&- 2>&-", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        SimProcess sim({});
        const std::string device = sim.devicePath();
        ASSERT_FALSE(device.empty()) << sim.errorOutput();
        const Result r =
            shell(QStringLiteral("\"$CLI\" set delay 5 --port \"$PORT\" %1; echo \"status $?\"")
                      .arg(QLatin1String(c.how)),
                  {{QStringLiteral("PORT"), QString::fromStdString(device)}});
        EXPECT_EQ(r.out, QString::fromUtf8(c.out) + QStringLiteral("status 141\n"))
            << r.err.toStdString();
        sim.waitForFrames(DelayFrame.size());
        sim.waitForQuiet();
        EXPECT_EQ(Received(sim), DelayFrame);
        EXPECT_FALSE(QFileInfo::exists(SystemLockFile(device))) << "the lock file was left behind";
    }
}

// ------------------------------------------------------------------ locks

// A lock that a `sudo` run left in the sticky lock folder, of a process that
// has ended: the user may not remove it, but it holds no one's port. The
// command goes on (the exclusive open still guards the line) and says how to
// remove it. Needs root, to leave root's lock and to run as another user.
TEST_F(CliField, AStaleLockThisUserCannotRemoveIsNamedAndTheCommandGoesOn) {
    struct stat folder {};
    if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0 ||
        ::stat("/var/lock/", &folder) != 0 || (folder.st_mode & S_ISVTX) == 0 ||
        (folder.st_mode & S_IWOTH) == 0)
        GTEST_SKIP() << "needs root, setpriv and a sticky lock folder that all may write to";
    const QStringList asNobody{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                               QStringLiteral("--clear-groups"), QStringLiteral(DALMORA_CLI_PATH)};
    const auto runAsNobody = [&](const QStringList& args) {
        QProcess process;
        QElapsedTimer clock;
        clock.start();
        process.start(QStringLiteral("/usr/bin/setpriv"), asNobody + args);
        return finish(process, clock);
    };
    if (runAsNobody({QStringLiteral("--version")}).exitCode != 0)
        GTEST_SKIP() << "the build cannot be run by another user here";

    SimProcess sim({});
    const std::string device = sim.devicePath();
    ASSERT_FALSE(device.empty()) << sim.errorOutput();
    ASSERT_EQ(::chown(device.c_str(), 65534, static_cast<gid_t>(-1)), 0);
    const QString lockFile = SystemLockFile(device);
    const pid_t dead = DeadPid();
    WriteFile(lockFile, LockText(dead).toStdString()); // root's own, mode 0644
    struct Cleanup {
        QString path;
        ~Cleanup() { QFile::remove(path); }
    } cleanup{lockFile};

    const Result r =
        runAsNobody({QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5"),
                     QStringLiteral("--port"), QString::fromStdString(device)});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, QStringLiteral("Setting accepted\n"));
    EXPECT_EQ(r.err, QStringLiteral("dalmora-cli: stale lock %1 found: its program (PID %2) has "
                                    "ended, but this user may not remove it (Operation not "
                                    "permitted); the port is used without a lock file. Remove it "
                                    "with: sudo rm %1\n")
                         .arg(lockFile)
                         .arg(dead));
    EXPECT_EQ(Received(sim), DelayFrame);
    EXPECT_EQ(QString::fromStdString(ReadFile(lockFile)), LockText(dead));

    // The same note for a Chinese reader; the system's reason as it says it.
    const Result zh =
        runAsNobody({QStringLiteral("--lang"), QStringLiteral("zh"), QStringLiteral("set"),
                     QStringLiteral("delay"), QStringLiteral("5"), QStringLiteral("--port"),
                     QString::fromStdString(device)});
    EXPECT_EQ(zh.exitCode, 0) << zh.err.toStdString();
    EXPECT_EQ(zh.out, QStringLiteral("设置成功\n"));
    EXPECT_EQ(zh.err,
              QStringLiteral("dalmora-cli: 发现过期的锁文件 %1：它的程序（PID %2）已经结束，"
                             "但当前用户无权删除它（Operation not permitted）；串口在没有锁"
                             "文件的情况下使用。请用 sudo rm %1 删除它。\n")
                  .arg(lockFile)
                  .arg(dead));
    EXPECT_EQ(QString::fromStdString(ReadFile(lockFile)), LockText(dead));
}

// The private mount namespace of a run: `setup` (shell commands) runs in it
// before the tool, with SCRATCH and PORT in the environment.
class CliNamespace : public CliField {
protected:
    Result inNamespace(const QString& setup, const QStringList& args,
                       const QMap<QString, QString>& vars = {}) {
        QMap<QString, QString> all = vars;
        all.insert(QStringLiteral("SETUP"), setup);
        return shell(QStringLiteral("exec unshare -rm sh -c 'eval \"$SETUP\" && exec \"$CLI\" "
                                    "\"$@\"' sh \"$@\""),
                     all, args);
    }
    bool namespacesWork() {
        const Result probe = inNamespace(QStringLiteral("true"), {QStringLiteral("--version")});
        return probe.exitCode == 0;
    }
};

// Where the lock folder may not be written to, the port is used without a
// lock file, and the user hears of it once: on standard error, or among the
// lines of --trace.
TEST_F(CliNamespace, ALockFolderThatCannotBeWrittenIsSaidOnce) {
    if (!namespacesWork())
        GTEST_SKIP() << "no private mount namespace here";
    const QString readOnly =
        QStringLiteral("mount -t tmpfs -o ro none \"$(readlink -f /var/lock)\"");
    const QString note = QStringLiteral(
        "the lock folder /var/lock is not writable (Read-only file system): the port "
        "is used without a lock file, and other programs cannot see that it is in "
        "use.");
    for (const bool trace : {false, true}) {
        SCOPED_TRACE(trace ? "--trace" : "plain");
        SimProcess sim({});
        const std::string device = sim.devicePath();
        ASSERT_FALSE(device.empty()) << sim.errorOutput();
        QStringList args{QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5"),
                         QStringLiteral("--port"), QString::fromStdString(device)};
        if (trace)
            args.append(QStringLiteral("--trace"));
        const Result r = inNamespace(readOnly, args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Setting accepted\n"));
        EXPECT_EQ(r.err.count(QStringLiteral("is not writable")), 1) << r.err.toStdString();
        if (trace)
            EXPECT_TRUE(r.err.contains(
                QRegularExpression(QStringLiteral("ms     ") + QRegularExpression::escape(note))))
                << r.err.toStdString();
        else
            EXPECT_EQ(r.err, QStringLiteral("dalmora-cli: ") + note + u'\n');
        EXPECT_EQ(Received(sim), DelayFrame);
    }
}

// A program that opened the adapter by its stable name locks it under that
// name (minicom -D /dev/serial/by-id/...). The port is busy by any of its
// names; the system here has udev's links of the test's making, in a private
// mount namespace.
TEST_F(CliNamespace, ALiveLockUnderAStableNameMakesThePortBusy) {
    if (!LockFolderWritable())
        GTEST_SKIP() << "/var/lock is not writable here";
    if (!namespacesWork())
        GTEST_SKIP() << "no private mount namespace here";
    SimProcess sim({});
    const std::string device = sim.devicePath();
    ASSERT_FALSE(device.empty()) << sim.errorOutput();
    ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << device;
    // Names of this run alone: the lock folder is the system's.
    const QString tag = QString::number(::getpid());
    const QString byId = QStringLiteral("usb-Dalmora_Test_%1-if00-port0").arg(tag);
    const QString byPath = QStringLiteral("pci-0000:00:14.0-usb-0:%1:1.0-port0").arg(tag);
    const QString scratch = root() + QStringLiteral("/dev");
    QDir().mkpath(scratch + QStringLiteral("/pts"));
    QDir().mkpath(scratch + QStringLiteral("/serial/by-id"));
    QDir().mkpath(scratch + QStringLiteral("/serial/by-path"));
    WriteFile(scratch + QStringLiteral("/null"), "");
    const QString target =
        QStringLiteral("../../pts/") + QString::fromStdString(device).section(u'/', -1);
    ASSERT_TRUE(QFile::link(target, scratch + QStringLiteral("/serial/by-id/") + byId));
    ASSERT_TRUE(QFile::link(target, scratch + QStringLiteral("/serial/by-path/") + byPath));
    const QString devTree = QStringLiteral("mount --bind /dev/pts \"$SCRATCH/pts\" && "
                                           "mount --bind /dev/null \"$SCRATCH/null\" && "
                                           "mount --rbind \"$SCRATCH\" /dev");
    const QStringList setScreen{QStringLiteral("set"), QStringLiteral("screen"),
                                QStringLiteral("on"), QStringLiteral("--port"),
                                QString::fromStdString(device)};
    const QMap<QString, QString> vars{{QStringLiteral("SCRATCH"), scratch}};

    FakeMinicom minicom(root());
    ASSERT_GT(minicom.pid(), 0);
    for (const QString& name : {byId, byPath}) {
        SCOPED_TRACE(name.toStdString());
        const QString lockFile = QStringLiteral("/var/lock/LCK..") + name;
        WriteFile(lockFile, LockText(minicom.pid()).toStdString());
        struct Cleanup {
            QString path;
            ~Cleanup() { QFile::remove(path); }
        } cleanup{lockFile};
        const Result busy = inNamespace(devTree, setScreen, vars);
        EXPECT_EQ(busy.exitCode, 4) << busy.out.toStdString() << busy.err.toStdString();
        EXPECT_TRUE(
            busy.err.contains(QStringLiteral("%1 is busy: it is in use by minicom (PID %2).")
                                  .arg(QString::fromStdString(device))
                                  .arg(minicom.pid())))
            << busy.err.toStdString();
        EXPECT_EQ(QString::fromStdString(ReadFile(lockFile)), LockText(minicom.pid()));
        EXPECT_TRUE(Received(sim).empty());
    }
    // Without those locks the same run goes through: the tree is sound.
    const Result free = inNamespace(devTree, setScreen, vars);
    EXPECT_EQ(free.exitCode, 0) << free.err.toStdString();
    EXPECT_EQ(free.out, QStringLiteral("Setting accepted\n"));
}

// ------------------------------------------------------------------ names

// A port named as picocom, stty and socat take it: a path from the current
// folder, or a bare name that only the current folder has (a link of
// dalmora-sim --link), given as --port or as DALMORA_PORT.
TEST_F(CliField, RelativePortNamesAreTakenFromTheCurrentFolder) {
    SimProcess sim({"--link", (root() + QStringLiteral("/room12")).toStdString()});
    ASSERT_FALSE(sim.devicePath().empty()) << sim.errorOutput();
    ASSERT_TRUE(QFile::link(root(), root() + QStringLiteral("/links")));
    struct Case {
        const char* port;     // --port, when not empty
        const char* default_; // DALMORA_PORT, when not empty
    };
    const Case cases[] = {
        {"./room12", ""}, {"links/room12", ""}, {"room12", ""}, {"", "room12"}, {"", "./room12"},
    };
    int sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.port) + "|" + c.default_);
        QStringList args{QStringLiteral("set"), QStringLiteral("delay"), QStringLiteral("5")};
        if (*c.port != '\0')
            args += QStringList{QStringLiteral("--port"), QString::fromLatin1(c.port)};
        env_.remove(QStringLiteral("DALMORA_PORT"));
        if (*c.default_ != '\0')
            env_.insert(QStringLiteral("DALMORA_PORT"), QString::fromLatin1(c.default_));
        const Result r = cli(args);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QStringLiteral("Setting accepted\n"));
        ++sent;
    }
    sim.waitForFrames(static_cast<std::size_t>(sent));
    sim.waitForQuiet();
    EXPECT_EQ(Received(sim),
              std::vector<std::string>(static_cast<std::size_t>(sent), DelayFrame[0]));
}

} // namespace
} // namespace dalmora::test
