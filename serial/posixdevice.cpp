// The serial device over a Linux terminal device (termios): exclusive opens
// with a lock file, non-blocking reads and writes with a deadline.
#include "serial/serialdevice.h"

#include "serial/portlock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora {

namespace {

// How long one WritePort may wait for a stalled line before it gives up.
constexpr std::chrono::milliseconds WriteDeadline{1000};
// How long ReadPort waits, with the receive queue at the terminal's limit, for
// more bytes that the driver holds back.
constexpr std::chrono::milliseconds FloodWait{10};

// False when the kernel's table of terminal drivers lists no driver for the
// device number: the device is no terminal, and opening some such devices
// changes them (a watchdog starts counting, a tape rewinds). True when the
// table cannot be read or holds nothing, so that the open decides.
bool MayBeTerminal(dev_t device) {
    std::FILE* table = std::fopen("/proc/tty/drivers", "re");
    if (table == nullptr)
        return true;
    // Lines: driver name, device node, major number, minor number or range, type.
    int drivers = 0;
    bool listed = false;
    char line[512];
    while (!listed && std::fgets(line, sizeof line, table) != nullptr) {
        char name[128];
        char node[128];
        unsigned number = 0;
        unsigned first = 0;
        unsigned last = 0;
        const int fields =
            std::sscanf(line, "%127s %127s %u %u-%u", name, node, &number, &first, &last);
        if (fields < 4)
            continue;
        if (fields == 4)
            last = first;
        ++drivers;
        listed = number == major(device) && minor(device) >= first && minor(device) <= last;
    }
    std::fclose(table);
    return listed || drivers == 0;
}

class PosixDevice final : public SerialDevice {
public:
    int Open(const std::string& path) override {
        if (path.empty()) {
            errno = ENOENT;
            return -1;
        }
        // Only character devices are opened at all: a regular file, a FIFO or a
        // folder is refused before open() so that nothing can block or change.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return -1;
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (!S_ISCHR(st.st_mode) || !MayBeTerminal(st.st_rdev)) {
            errno = ENOTTY;
            return -1;
        }
        // The lock file before the device: a program that holds the port by
        // its lock file (minicom) keeps it, and its terminal is not touched.
        if (!AcquirePortLock(path))
            return -1;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return Unlocked(path, -1, errno);
        if (!::isatty(fd))
            return Unlocked(path, fd, ENOTTY);
        // Then the descriptor lock: another program that locks the port keeps
        // it, and we leave its terminal flags alone. TIOCEXCL then turns away
        // programs that open without locking.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
            return Unlocked(path, fd, errno == EWOULDBLOCK ? EBUSY : errno);
        if (::ioctl(fd, TIOCEXCL) != 0)
            return Unlocked(path, fd, errno);
        BindPortLock(path, fd);
        return fd;
    }

    bool GetCommState(int fd, termios& tio) override { return ::tcgetattr(fd, &tio) == 0; }

    bool SetCommState(int fd, const termios& tio) override {
        if (::tcsetattr(fd, TCSANOW, &tio) != 0)
            return false;
        // tcsetattr succeeds when any part of the change was taken; the line
        // is only usable when the speed and the character frame were.
        termios now{};
        if (::tcgetattr(fd, &now) != 0)
            return false;
        constexpr tcflag_t frame = CSIZE | PARENB | CSTOPB;
        if (::cfgetospeed(&now) != ::cfgetospeed(&tio) ||
            (now.c_cflag & frame) != (tio.c_cflag & frame)) {
            errno = EINVAL;
            return false;
        }
        return true;
    }

    long WaitingBytes(int fd) override {
        int n = 0;
        if (::ioctl(fd, FIONREAD, &n) != 0)
            return -1;
        return n;
    }

    bool HungUp(int fd) override {
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) < 0)
            return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void PurgeInput(int fd) override { ::tcflush(fd, TCIFLUSH); }

    bool MoreArriving(int fd) override {
        // The driver moves what it holds beyond the full queue in as soon as
        // the queue has room; that takes microseconds, so a short wait is
        // enough to tell a queue that was exactly full from a flood.
        pollfd p{fd, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, static_cast<int>(FloodWait.count()));
            if (ready >= 0 || errno != EINTR)
                return ready > 0 && (p.revents & POLLIN) != 0;
        }
    }

    long Read(int fd, std::uint8_t* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t r = ::read(fd, buffer, count);
            if (r >= 0 || errno != EINTR)
                return static_cast<long>(r);
        }
    }

    long Write(int fd, const std::uint8_t* bytes, std::size_t count) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + WriteDeadline;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t w = ::write(fd, bytes + done, count - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return -1;
            // The transmit queue is full: wait for room, but not past the deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR)
                return -1;
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
                (p.revents & POLLOUT) == 0) {
                errno = EIO;
                return -1;
            }
        }
        return static_cast<long>(done);
    }

    void Close(int fd) override {
        // A pseudo-terminal keeps its flags while the other side is open, so the
        // exclusive mode is taken back explicitly before the device is released.
        ::ioctl(fd, TIOCNXCL);
        ::flock(fd, LOCK_UN);
        ReleasePortLockOf(fd);
        ::close(fd);
    }

private:
    // Gives up an open that failed after the lock file was taken.
    static int Unlocked(const std::string& path, int fd, int error) {
        if (fd >= 0)
            ::close(fd);
        ReleasePortLock(path);
        errno = error;
        return -1;
    }
};

} // namespace

SerialDevice& PosixSerialDevice() {
    static PosixDevice device;
    return device;
}

} // namespace dalmora
