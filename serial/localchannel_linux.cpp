// The local channel over a Linux terminal device (termios): exclusive opens
// with a lock file, non-blocking reads and writes with a deadline.
#include "serial/localchannel.h"

#include "serial/portlock.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

// How long one write may wait for a stalled line before it gives up.
constexpr std::chrono::milliseconds WriteDeadline{1000};
// How long a read waits, with the receive queue at the terminal's limit, for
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

// Errors after which the open device is of no further use.
bool DeviceGone(int error) {
    return error == EIO || error == ENXIO || error == ENODEV || error == EBADF;
}

IoResult IoFailure(int error) {
    return IoResult::Failed(DeviceGone(error) ? PortError::Unplugged : PortError::Other, error);
}

speed_t SpeedOf(std::uint32_t baud) {
    struct Pair {
        std::uint32_t baud;
        speed_t code;
    };
    static constexpr Pair table[] = {
        {1200, B1200},   {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800},
    };
    for (const Pair& p : table)
        if (p.baud == baud)
            return p.code;
    return B0;
}

tcflag_t DataBitsOf(std::uint8_t bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

// `line` over the driver's own settings: raw in both directions, receiver
// on, modem lines ignored, no flow control of any kind; what the line does
// not depend on stays as the driver had it.
void Apply(const LineSettings& line, termios& tio) {
    ::cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | IGNPAR | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= DataBitsOf(line.dataBits) | CLOCAL | CREAD;
    switch (line.parity) {
    case Parity::None:
        break;
    case Parity::Odd:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case Parity::Even:
        tio.c_cflag |= PARENB;
        break;
    case Parity::Mark:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case Parity::Space:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
    }
    if (line.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, SpeedOf(line.baud));
    ::cfsetospeed(&tio, SpeedOf(line.baud));
}

class LocalChannel final : public Channel {
public:
    explicit LocalChannel(int fd) : fd_(fd) {}
    ~LocalChannel() override { LocalChannel::Close(); }
    LocalChannel(const LocalChannel&) = delete;
    LocalChannel& operator=(const LocalChannel&) = delete;

    PortFailure Configure(const LineSettings& line) override {
        if (SpeedOf(line.baud) == B0)
            return {PortError::SettingsRefused, EINVAL};
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0)
            tio = termios{};
        Apply(line, tio);
        if (::tcsetattr(fd_, TCSANOW, &tio) != 0)
            return LocalOpenFailure(errno);
        // tcsetattr succeeds when any part of the change was taken; the line
        // is only usable when the speed and the character frame were.
        termios now{};
        if (::tcgetattr(fd_, &now) != 0)
            return LocalOpenFailure(errno);
        constexpr tcflag_t frame = CSIZE | PARENB | CSTOPB;
        if (::cfgetospeed(&now) != ::cfgetospeed(&tio) ||
            (now.c_cflag & frame) != (tio.c_cflag & frame))
            return {PortError::SettingsRefused, EINVAL};
        return {};
    }

    IoResult BytesWaiting() override {
        int n = 0;
        if (::ioctl(fd_, FIONREAD, &n) != 0)
            return IoFailure(errno);
        return IoResult::Done(static_cast<std::size_t>(n < 0 ? 0 : n));
    }

    bool HungUp() override {
        pollfd p{fd_, 0, 0};
        if (::poll(&p, 1, 0) < 0)
            return false;
        return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void Purge() override { ::tcflush(fd_, TCIFLUSH); }

    bool MoreArriving() override {
        // The driver moves what it holds beyond the full queue in as soon as
        // the queue has room; that takes microseconds, so a short wait is
        // enough to tell a queue that was exactly full from a flood.
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const int ready = ::poll(&p, 1, static_cast<int>(FloodWait.count()));
            if (ready >= 0 || errno != EINTR)
                return ready > 0 && (p.revents & POLLIN) != 0;
        }
    }

    IoResult Read(std::uint8_t* buffer, std::size_t count) override {
        for (;;) {
            const ssize_t r = ::read(fd_, buffer, count);
            if (r >= 0)
                return IoResult::Done(static_cast<std::size_t>(r));
            if (errno != EINTR)
                return IoFailure(errno);
        }
    }

    IoResult Write(const std::uint8_t* bytes, std::size_t count) override {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + WriteDeadline;
        std::size_t done = 0;
        while (done < count) {
            const ssize_t w = ::write(fd_, bytes + done, count - done);
            if (w > 0) {
                done += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return IoFailure(errno);
            // The transmit queue is full: wait for room, but not past the deadline.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{fd_, POLLOUT, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left));
            if (ready < 0 && errno != EINTR)
                return IoFailure(errno);
            if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 &&
                (p.revents & POLLOUT) == 0)
                return IoFailure(EIO);
        }
        return IoResult::Done(done);
    }

    void Close() override {
        if (fd_ < 0)
            return;
        // A pseudo-terminal keeps its flags while the other side is open, so
        // the exclusive mode is taken back explicitly before the device is
        // released.
        ::ioctl(fd_, TIOCNXCL);
        ::flock(fd_, LOCK_UN);
        ReleasePortLockOf(fd_);
        ::close(fd_);
        fd_ = -1;
    }

    int WaitHandle() const override { return fd_; }

private:
    int fd_;
};

// Gives up an open that failed after the lock file was taken.
OpenedChannel Unlocked(const std::string& path, int fd, int error) {
    if (fd >= 0)
        ::close(fd);
    ReleasePortLock(path);
    return {nullptr, LocalOpenFailure(error)};
}

class LocalDevice final : public SerialDevice {
public:
    OpenedChannel Open(const std::string& path) override {
        if (path.empty())
            return {nullptr, {PortError::NoName}};
        // Only character devices are opened at all: a regular file, a FIFO or a
        // folder is refused before open() so that nothing can block or change.
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            return {nullptr, LocalOpenFailure(errno)};
        if (S_ISDIR(st.st_mode))
            return {nullptr, LocalOpenFailure(EISDIR)};
        if (!S_ISCHR(st.st_mode) || !MayBeTerminal(st.st_rdev))
            return {nullptr, LocalOpenFailure(ENOTTY)};
        // The lock file before the device: a program that holds the port by
        // its lock file (minicom) keeps it, and its terminal is not touched.
        if (!AcquirePortLock(path))
            return {nullptr, LocalOpenFailure(errno)};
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
        return {std::make_unique<LocalChannel>(fd), {}};
    }
};

} // namespace

PortFailure LocalOpenFailure(int error) {
    switch (error) {
    case 0:
        return {PortError::NotResponding, EIO};
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return {PortError::NoSuchPort, error};
    case ENOTDIR:
        return {PortError::PathNotFolder, error};
    case EACCES:
    case EPERM:
        return {PortError::PermissionDenied, error};
    case EBUSY:
    case EWOULDBLOCK:
        return {PortError::Busy, error};
    case ENOTTY:
        return {PortError::NotSerial, error};
    case EISDIR:
        return {PortError::IsFolder, error};
    case EIO:
        return {PortError::NotResponding, error};
    case EINVAL:
        return {PortError::SettingsRefused, error};
    default:
        return {PortError::Other, error};
    }
}

SerialDevice& LocalSerialDevice() {
    static LocalDevice device;
    return device;
}

} // namespace dalmora::serial
