// Lock files of the port, on pseudo-terminals: other programs' live locks keep
// the port from us, stale ones do not, and our own lock lives exactly as long
// as we hold the port. Another process plays minicom: a copy of sleep named
// "minicom", so that the system shows it by that name.
#include "serial/portlock.h"
#include "serial/serialport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <pty.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora {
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

class PortLock : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/portlock-test-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        dir = name;
        locks = dir + "/lock";
        fs::create_directory(locks);
        SetLockFolder(locks);
        char device[128] = {};
        ASSERT_EQ(::openpty(&master, &slave, device, nullptr, nullptr), 0);
        path = device;
        lockFile = locks + "/LCK.." + path.substr(path.rfind('/') + 1);
    }
    void TearDown() override {
        if (port.closed == 0)
            TogglePort(port, "");
        SetLockFolder("/var/lock");
        if (master >= 0)
            ::close(master);
        ::close(slave);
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
    int master = -1;
    int slave = -1;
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
    EXPECT_EQ(second.lastError, EBUSY);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));

    TogglePort(port, "");
    EXPECT_EQ(port.closed, 1);
    EXPECT_FALSE(fs::exists(lockFile));

    // The adapter goes away: the lock goes with the port.
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0);
    ASSERT_TRUE(fs::exists(lockFile));
    ::close(master);
    master = -1;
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
    EXPECT_EQ(port.lastError, EBUSY);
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
        EXPECT_EQ(second.lastError, EBUSY);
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
    EXPECT_EQ(port.lastError, EBUSY);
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

TEST_F(PortLock, WithoutAWritableLockFolderThePortOpensWithoutALock) {
    SetLockFolder(dir + "/missing");
    TogglePort(port, path);
    ASSERT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_FALSE(fs::exists(dir + "/missing"));
    TogglePort(port, "");

    // A read-only folder (root may write anywhere, so only for other users).
    if (::geteuid() != 0) {
        SetLockFolder(locks);
        ::chmod(locks.c_str(), 0555);
        TogglePort(port, path);
        EXPECT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
        TogglePort(port, "");
        ::chmod(locks.c_str(), 0755);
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
    EXPECT_EQ(port.lastError, EBUSY);
    EXPECT_FALSE(fs::exists(lockFile));
    EXPECT_EQ(DescribeOpenError(port.lastError, port.lastPath),
              path + " is busy: it is in use by " + comm.substr(0, comm.size() - 1) + " (PID " +
                  std::to_string(holder) + ").");
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // Nobody to name: the cause says so as before.
    EXPECT_EQ(DescribeOpenError(EBUSY, path), path + " is busy: it is in use by another program.");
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
    int master = -1;
    int slave = -1;
    char device[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, device, nullptr, nullptr), 0);
    const std::string path = device;
    const std::string lockFile = "/var/lock/LCK.." + path.substr(path.rfind('/') + 1);
    ::unlink(lockFile.c_str()); // a stale one of an earlier pseudo-terminal of that number

    SerialPortRecord port;
    TogglePort(port, path);
    EXPECT_EQ(port.closed, 0) << DescribeOpenError(port.lastError, port.lastPath);
    EXPECT_EQ(ReadText(lockFile), LockText(::getpid()));
    TogglePort(port, "");
    EXPECT_FALSE(fs::exists(lockFile));
    ::close(master);
    ::close(slave);
}

} // namespace
} // namespace dalmora
