// The serial port channel over a Linux terminal device (termios).
#include "serial/serialport.h"

#include "serial/portlock.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace dalmora {

SerialPortRecord SerialPort;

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

// The line: 38400 baud, 8 data bits, no parity, one stop bit, raw in both
// directions, receiver on, modem lines ignored, no flow control of any kind.
void ConfigureLine(termios& tio) {
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B38400);
    ::cfsetospeed(&tio, B38400);
}

// Errors after which the open device is of no further use.
bool DeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

} // namespace

SerialDevice& PosixSerialDevice() {
    static PosixDevice device;
    return device;
}

std::string DevicePathFor(std::string_view name) {
    if (name.empty())
        return {};
    // A NUL would end the path early at the system call, which would then
    // open another device than the one named: refused.
    if (name.find('\0') != std::string_view::npos)
        return {};
    if (name.front() == '/')
        return std::string(name);
    // A relative name with a folder in it would lead out of /dev: refused.
    if (name.find('/') != std::string_view::npos)
        return {};
    constexpr std::string_view com = "COM";
    if (name.size() > com.size() && name.substr(0, com.size()) == com) {
        const std::string_view digits = name.substr(com.size());
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size() && digits.front() != '0' &&
            digits.front() != '+' && n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    return "/dev/" + std::string(name);
}

void TogglePort(SerialPortRecord& port, std::string_view name) {
    SerialDevice& device = *port.device;
    port.status = PortOk;
    port.lost = false;
    if (port.closed == 0) {
        port.closed = 1;
        device.Close(port.handle);
        port.handle = -1;
        return;
    }

    port.lastPath = DevicePathFor(name);
    const auto fail = [&port](int error) {
        port.closed = 1;
        port.handle = -1;
        port.status = PortOpenFailed;
        port.lastError = error != 0 ? error : EIO;
    };
    if (port.lastPath.empty()) {
        fail(name.empty() ? ENOENT : EINVAL);
        return;
    }

    errno = 0;
    const int fd = device.Open(port.lastPath);
    if (fd < 0) {
        fail(errno);
        return;
    }
    termios tio{};
    if (!device.GetCommState(fd, tio))
        tio = termios{};
    ConfigureLine(tio);
    errno = 0;
    if (!device.SetCommState(fd, tio)) {
        const int error = errno;
        device.Close(fd);
        fail(error);
        return;
    }
    // A freshly opened port starts with an empty receive queue: replies that
    // came while nobody listened (late answers to an earlier run) are not new.
    device.PurgeInput(fd);
    port.handle = fd;
    port.closed = 0;
    port.lastError = 0;
}

void ReadPort(SerialPortRecord& port) {
    port.rxCount = 0;
    if (port.closed == 1)
        return;
    SerialDevice& device = *port.device;
    const int fd = port.handle;

    errno = 0;
    const long waiting = device.WaitingBytes(fd);
    if (waiting < 0) {
        if (DeviceGone(errno) || device.HungUp(fd))
            port.lost = true;
        return;
    }
    if (waiting == 0) {
        if (device.HungUp(fd))
            port.lost = true;
        return;
    }
    if (static_cast<unsigned long>(waiting) >= RxBufferSize) {
        device.PurgeInput(fd);
        return;
    }

    const auto wanted = static_cast<std::size_t>(waiting);
    std::size_t got = 0;
    while (got < wanted) {
        errno = 0;
        const long r = device.Read(fd, port.rxBuffer.data() + got, wanted - got);
        if (r <= 0) {
            if ((r < 0 && DeviceGone(errno)) || device.HungUp(fd))
                port.lost = true;
            break;
        }
        got += static_cast<std::size_t>(r);
    }
    // A terminal reports at most MaxRxDelivered bytes waiting. At that limit,
    // more arriving at once means that 4096 or more were waiting: all of it
    // is discarded, what was read included.
    if (wanted == MaxRxDelivered && got == wanted && device.MoreArriving(fd)) {
        device.PurgeInput(fd);
        got = 0;
    }
    port.rxCount = static_cast<std::uint32_t>(got);
}

void WritePort(SerialPortRecord& port, std::uint32_t count, const std::uint8_t* bytes) {
    if (port.closed == 1 || count == 0)
        return;
    errno = 0;
    if (port.device->Write(port.handle, bytes, count) < 0 && DeviceGone(errno))
        port.lost = true;
}

namespace {

bool ProcessHasGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// The hint for a permission error: the group that owns the device, when the
// user is not in it (and it is not the superuser's own group).
std::string GroupHint(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 || ProcessHasGroup(st.st_gid))
        return {};
    const group* g = ::getgrgid(st.st_gid);
    if (g == nullptr || g->gr_name == nullptr)
        return {};
    const std::string name = g->gr_name;
    return " Your user is not in the group '" + name + "' that owns " + path +
           "; add it (sudo usermod -aG " + name + " $USER) and log out and in again.";
}

} // namespace

std::string DescribeOpenError(int error, const std::string& path) {
    if (error == 0)
        return {};
    if (path.empty())
        return error == EINVAL ? "Not a valid port name: give a plain device name or a full path."
                               : "No serial port was named.";
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "No such device: " + path + ".";
    case EACCES:
    case EPERM:
        return "Permission denied for " + path + "." + GroupHint(path);
    case EBUSY:
    case EWOULDBLOCK: {
        const std::string holder = PortHolder(path);
        return path + " is busy: it is in use by " +
               (holder.empty() ? std::string("another program") : holder) + ".";
    }
    case ENOTTY:
        return path + " is not a serial device.";
    case EISDIR:
        return path + " is a folder, not a serial device.";
    case ENOTDIR:
        return "No such device: " + path + " (a part of the path is not a folder).";
    case EIO:
        return path + " does not respond (input/output error).";
    case EINVAL:
        return path + " does not accept the line settings (38400 baud, 8 data bits, no parity, "
                      "one stop bit).";
    default:
        return "Cannot open " + path + ": " + std::strerror(error) + ".";
    }
}

} // namespace dalmora
