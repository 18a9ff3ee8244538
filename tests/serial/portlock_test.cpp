// Lock files of the port, on pseudo-terminals: other programs' live locks keep
// the port from us, stale ones do not, and our own lock lives exactly as long
// as we hold the port. Another process plays minicom: a copy of sleep named
// "minicom", so that the system shows it by that name.
#include "serial/localchannel.h"
#include "serial/portlock.h"
#include "serial/serialport.h"
#include "tests/support/pty_pair.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::serial {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string LockText(pid_t pid) {
    char text[32];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// A process under a name of the test's choice, as long as the object lives.
class NamedProcess {
public:
    NamedProcess(const std::string& folder, const std::string& name) {
        const std::string program = folder + "/" + name;
        fs::copy_file("/bin/sleep", program, fs::copy_options::overwrite_existing);
        ::chmod(program.c_str(), 0755);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::execl(program.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Wait until the exec has happened, so that the system shows the name.
        for (int i = 0;
             i < 200 && ReadText("/proc/" + std::to_string(pid_) + "/comm") != name + "\n"; ++i)
            ::usleep(5000);
    }
    ~NamedProcess() { Stop(); }
    pid_t pid() const { return pid_; }
    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// A PID that no process has: one of a child that has ended and been reaped.
pid_t DeadPid() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// What an open of the port, made by the unprivileged user nobody in a child
// process, came to.
struct OpenedAsNobody {
    bool ran = false;        // the child could become nobody
    bool opened = false;     // the port opened
    int error = 0;           // else why not
    std::string notes;       // the open's lock notes, one a line
    bool secondBusy = false; // a second open of the same device failed EBUSY
};

// Opens `path` as nobody (uid and gid 65534, no other groups): needs root.
OpenedAsNobody OpenAsNobody(const std::string& path) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string report = "-";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
            ::setresuid(65534, 65534, 65534) == 0) {
            SerialPortRecord port;
            TogglePort(port, path);
            SerialPortRecord second;
            TogglePort(second, path);
            report = (port.closed == 0 ? "1" : "0") + std::to_string(port.lastError.system) + "|" +
                     (second.closed == 1 && second.lastError.kind == PortError::Busy ? "1" : "0");
            for (const PortLockNote& note : port.lockNotes)
                report += "|" + note.english;
            if (port.closed == 0)
                TogglePort(port, "");
        }
        (void)::write(out[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    ::waitpid(child, nullptr, 0);
    OpenedAsNobody result;
    if (report.empty() || report == "-")
        return result;
    result.ran = true;
    result.opened = report[0] == '1';
    result.error = std::atoi(report.c_str() + 1);
    std::size_t bar = report.find('|');
    result.secondBusy = report.compare(bar + 1, 1, "1") == 0;
    bar = report.find('|', bar + 1);
    while (bar != std::string::npos) {
        const std::size_t next = report.find('|', bar + 1);
        result.notes += report.substr(bar + 1, next == std::string::npos ? next : next - bar - 1);
        result.notes += '\n';
        bar = next;
    }
    return result;
}

class PortLock : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/portlock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        locks = dir + "/lock";
        fs::create_directory(locks);
        SetLockFolder(locks);
        slave = pty.toolEnd();
        path = pty.path();
        lockFile = locks + "/LCK.." + path.substr(path.rfind('/') + 1);
    }
    void TearDown() override {
        if (port.closed == 0)
            TogglePort(port, "");
        SetLockFolder("/var/lock");
        fs::remove_all(dir);
    }
    int Exclusive() {
        int on = -1;
        EXPECT_EQ(::ioctl(slave, TIOCGEXCL, &on), 0);
        return on;
    }

    std::string dir;
    std::string locks;
    std::string path;
    std::string lockFile;
    test::PtyPair pty;
    int slave = -1; // the tool's end, as the test holds it
    SerialPortRecord port;
};

TEST_F(PortLock, OurLockLivesAsLongAsThePortIsOpen) {
    EXPECT_EQ(LockFilePath(path), lockFile);
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid())); // "%10d\n", as minicom writes it
    EXPECT_EQ(fs::status(lockFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(locks), fs::directory_iterator()), 1);

    // A second open of the same device in this process fails and leaves the
    // first one's lock in place.
    SerialPortRecord second;
    TogglePort(second, path);
    EXPECT_EQ(second.lastError.kind, PortError::Busy);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));

    TogglePort(port, "");
    EXPECT_EQ(port.closed, 1);
    EXPECT_FALSE(fs::exists(lockFile));

    // The adapter goes away: the lock goes with the port.
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0);
    ASSERT_TRUE(fs::exists(lockFile));
    pty.CloseMaster();
    ReadPort(port);
    ASSERT_TRUE(port.lost);
    TogglePort(port, "");
    EXPECT_FALSE(fs::exists(lockFile));
}

TEST_F(PortLock, ALiveLockOfAnotherProgramMakesThePortBusyAndNamesIt) {
    NamedProcess minicom(dir, "minicom");
    ASSERT_GT(minicom.pid(), 0);
    WriteText(lockFile, LockText(minicom.pid()));

    TogglePort(port, path);
    EXPECT_EQ(port.status, PortOpenFailed);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.lastError.kind, PortError::Busy);
    EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
              path + " is busy: it is in use by minicom (PID " + std::to_string(minicom.pid()) +
                  ").");
    // Its lock and its terminal are left as they were.
    EXPECT_EQ(ReadText(lockFile), LockText(minicom.pid()));
    EXPECT_EQ(Exclusive(), 0);

    // Once it has ended, its lock is stale: ignored, and replaced by ours.
    minicom.Stop();
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
    TogglePort(port, "");
    EXPECT_FALSE(fs::exists(lockFile));
}

// A stable name (/dev/serial/by-id/...) is a link to the device: its lock is
// the device's, so that the program that opened the port by the device's
// own name and the one that opened it by the link see each other, both ways
// round, and through a chain of links.
TEST_F(PortLock, AStableNameAndTheDeviceItLeadsToShareOneLock) {
    const fs::path byId = fs::path(dir) / "serial/by-id";
    fs::create_directories(byId);
    const std::string link = (byId / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0").string();
    fs::create_symlink(path, link);
    const std::string chained = (byId / "usb-chained").string();
    fs::create_symlink("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", chained);
    for (const std::string& name : {link, chained})
        EXPECT_EQ(LockFilePath(name), lockFile) << name;

    struct Case {
        std::string first;
        std::string second;
    };
    const Case cases[] = {{link, path}, {path, link}, {chained, link}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " then " + c.second);
        TogglePort(port, c.first);
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
        EXPECT_EQ(std::distance(fs::directory_iterator(locks), fs::directory_iterator()), 1);
        SerialPortRecord second;
        TogglePort(second, c.second);
        EXPECT_EQ(second.closed, 1);
        EXPECT_EQ(second.lastError.kind, PortError::Busy);
        TogglePort(port, "");
        EXPECT_FALSE(fs::exists(lockFile));
    }

    // Another program holds the device by its own name: the link is busy
    // and the message names that program.
    NamedProcess minicom(dir, "minicom");
    ASSERT_GT(minicom.pid(), 0);
    WriteText(lockFile, LockText(minicom.pid()));
    TogglePort(port, link);
    EXPECT_EQ(port.closed, 1);
    EXPECT_EQ(port.lastError.kind, PortError::Busy);
    EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
              link + " is busy: it is in use by minicom (PID " + std::to_string(minicom.pid()) +
                  ").");
    EXPECT_EQ(ReadText(lockFile), LockText(minicom.pid()));
}

TEST_F(PortLock, StaleAndUnreadableLocksAreIgnored) {
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"a dead PID", LockText(DeadPid())},
        {"a dead PID without padding", std::to_string(DeadPid()) + "\n"},
        {"no PID at all", ""},
        {"garbage", "minicom\n"},
        {"our own PID, left by an earlier open", LockText(::getpid())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(lockFile, c.text);
        TogglePort(port, path);
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
        TogglePort(port, "");
        EXPECT_FALSE(fs::exists(lockFile));
    }
}

// The port opens without a lock file, and the open says so (once: the window
// and the command line pass it on to the user).
TEST_F(PortLock, WithoutAWritableLockFolderThePortOpensWithoutALockAndSaysSo) {
    SetLockFolder(dir + "/missing");
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    ASSERT_EQ(port.lockNotes.size(), 1u);
    EXPECT_EQ(port.lockNotes[0].english,
              "the lock folder " + dir +
                  "/missing is not writable (No such file or directory): the port is used "
                  "without a lock file, and other programs cannot see that it is in use.");
    // The same words for a Chinese reader: the folder and the system's reason.
    EXPECT_EQ(port.lockNotes[0].chinese,
              "锁文件夹 " + dir +
                  "/missing 不可写（No such file or directory）：串口在没有锁文件的情况下使用，"
                  "其他程序看不到它正在使用。");
    TogglePort(port, "");

    // A writable folder again: a plain lock, nothing to say.
    SetLockFolder(locks);
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0);
    EXPECT_TRUE(port.lockNotes.empty());
    EXPECT_TRUE(fs::exists(lockFile));
    TogglePort(port, "");

    // A folder that exists but that this user may not write to (root may
    // write anywhere: then the open is made by nobody).
    ::chmod(dir.c_str(), 0755);
    ::chmod(locks.c_str(), 0755);
    if (::geteuid() != 0) {
        ::chmod(locks.c_str(), 0555);
        TogglePort(port, path);
        EXPECT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        ASSERT_EQ(port.lockNotes.size(), 1u);
        EXPECT_NE(port.lockNotes[0].english.find("the lock folder " + locks + " is not writable"),
                  std::string::npos)
            << port.lockNotes[0].english;
        TogglePort(port, "");
        ::chmod(locks.c_str(), 0755);
        return;
    }
    ASSERT_EQ(::fchown(slave, 65534, static_cast<gid_t>(-1)), 0);
    const OpenedAsNobody nobody = OpenAsNobody(path);
    ASSERT_TRUE(nobody.ran);
    EXPECT_TRUE(nobody.opened) << DescribeOpenError(LocalOpenFailure(nobody.error), path);
    EXPECT_TRUE(nobody.secondBusy);
    EXPECT_EQ(nobody.notes, "the lock folder " + locks +
                                " is not writable (Permission denied): the port is used without "
                                "a lock file, and other programs cannot see that it is in use.\n");
    EXPECT_TRUE(fs::is_empty(locks));
}

// A stale lock that a `sudo` run left in the sticky lock folder: this user
// may not remove it, but it holds nobody's port. The port opens (the
// exclusive open still guards it), and the open says how to clear the lock.
TEST_F(PortLock, AStaleLockThisUserCannotRemoveIsNamedAndThePortOpens) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a lock of another user needs root to make";
    ::chmod(dir.c_str(), 0755);
    ASSERT_EQ(::chmod(locks.c_str(), 01777), 0); // as /run/lock: sticky, writable by all
    const pid_t dead = DeadPid();
    WriteText(lockFile, LockText(dead)); // root's, as sudo leaves it
    ASSERT_EQ(::fchown(slave, 65534, static_cast<gid_t>(-1)), 0);

    const OpenedAsNobody nobody = OpenAsNobody(path);
    ASSERT_TRUE(nobody.ran);
    EXPECT_TRUE(nobody.opened) << DescribeOpenError(LocalOpenFailure(nobody.error), path);
    EXPECT_TRUE(nobody.secondBusy) << "the exclusive open no longer guards the line";
    EXPECT_EQ(nobody.notes, "stale lock " + lockFile + " found: its program (PID " +
                                std::to_string(dead) +
                                ") has ended, but this user may not remove it (Operation not "
                                "permitted); the port is used without a lock file. Remove it "
                                "with: sudo rm " +
                                lockFile + "\n");
    EXPECT_EQ(ReadText(lockFile), LockText(dead)); // left as it was

    // A live process in that lock keeps the port, whoever owns the file.
    NamedProcess minicom(dir, "minicom");
    WriteText(lockFile, LockText(minicom.pid()));
    const OpenedAsNobody busy = OpenAsNobody(path);
    ASSERT_TRUE(busy.ran);
    EXPECT_FALSE(busy.opened);
    EXPECT_EQ(busy.error, EBUSY);
    EXPECT_EQ(busy.notes, "");
}

// Other programs lock a port under the name they were given, which need not
// be the device's own: a link, a link on the way to the device, or (some
// locking libraries) the device numbers. A live lock under any of them makes
// the port busy; a stale one is ignored and left alone.
TEST_F(PortLock, ALiveLockUnderAnyNameOfTheDeviceMakesThePortBusy) {
    // room12 -> the device; first -> middle -> the device.
    const std::string room = dir + "/room12";
    const std::string first = dir + "/first";
    fs::create_symlink(path, room);
    fs::create_symlink(path, dir + "/middle");
    fs::create_symlink("middle", first);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "LCK.%03u.%03u", major(st.st_rdev), minor(st.st_rdev));

    struct Case {
        const char* what;
        std::string openAs;
        std::string lockName;
    };
    const Case cases[] = {
        {"the name given", room, "LCK..room12"},
        {"a link on the way", first, "LCK..middle"},
        {"the first of the links", first, "LCK..first"},
        {"the device numbers", path, numbers},
    };
    NamedProcess minicom(dir, "minicom");
    ASSERT_GT(minicom.pid(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string alias = locks + "/" + c.lockName;
        WriteText(alias, LockText(minicom.pid()));
        TogglePort(port, c.openAs);
        EXPECT_EQ(port.closed, 1);
        EXPECT_EQ(port.lastError.kind, PortError::Busy);
        EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
                  c.openAs + " is busy: it is in use by minicom (PID " +
                      std::to_string(minicom.pid()) + ").");
        EXPECT_FALSE(fs::exists(lockFile)) << "a lock was taken beside the other program's";
        EXPECT_EQ(Exclusive(), 0);

        // The same lock of a program that has ended: stale, ignored.
        WriteText(alias, LockText(DeadPid()));
        TogglePort(port, c.openAs);
        ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
        TogglePort(port, "");
        EXPECT_FALSE(fs::exists(lockFile));
        fs::remove(alias);
    }
}

TEST_F(PortLock, ABusyPortWithoutALockNamesTheProgramThatHasItOpen) {
    // Another program opens and locks the device, but writes no lock file.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(ok, 'y');
    const std::string comm = ReadText("/proc/" + std::to_string(holder) + "/comm");

    TogglePort(port, path);
    EXPECT_EQ(port.lastError.kind, PortError::Busy);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
              path + " is busy: it is in use by " + comm.substr(0, comm.size() - 1) + " (PID " +
                  std::to_string(holder) + ").");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // Nobody to name: the cause says so as before.
    EXPECT_EQ(DescribeOpenError(LocalOpenFailure(EBUSY), path),
              path + " is busy: it is in use by another program.");
}

TEST_F(PortLock, TheSignalCleanupRemovesOurLockAndOnlyOurs) {
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0);
    ASSERT_TRUE(fs::exists(lockFile));

    // A child made by fork() inherits the table of locks, not the locks.
    const pid_t child = ::fork();
    if (child == 0) {
        RemoveHeldPortLocks();
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(fs::exists(lockFile));

    RemoveHeldPortLocks();
    EXPECT_FALSE(fs::exists(lockFile));
    TogglePort(port, "");
    EXPECT_EQ(port.closed, 1);
}

// The real lock folder, where this system lets the test write to it.
TEST(PortLockDefault, TheDefaultFolderIsVarLock) {
    EXPECT_EQ(LockFolder(), "/var/lock");
    if (::access("/var/lock", W_OK) != 0)
        GTEST_SKIP() << "/var/lock is not writable here";
    const test::PtyPair pty;
    const std::string path = pty.path();
    const std::string lockFile = "/var/lock/LCK.." + path.substr(path.rfind('/') + 1);
    ::unlink(lockFile.c_str()); // a stale one of an earlier pseudo-terminal of that number

    SerialPortRecord port;
    TogglePort(port, path);
    EXPECT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
    TogglePort(port, "");
    EXPECT_FALSE(fs::exists(lockFile));
}

} // namespace
} // namespace dalmora::serial
