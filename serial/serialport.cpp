// The serial port record over the SerialDevice seam: opening, polling and
// writing, the port names and the texts that say why an open failed.
#include "serial/serialport.h"

#include "serial/netport.h"
#include "serial/portlock.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace dalmora {

SerialPortRecord SerialPort;

namespace {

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

// Whether anything (a link included, even one that leads nowhere) has this name.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `name` below the current folder, as an absolute path; the name as it
// stands when the current folder cannot be named.
std::string InCurrentFolder(std::string_view name) {
    while (name.size() >= 2 && name[0] == '.' && name[1] == '/') {
        name.remove_prefix(2);
        while (!name.empty() && name.front() == '/')
            name.remove_prefix(1);
    }
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return std::string(name);
    folder.resize(std::strlen(folder.c_str()));
    if (name.empty() || name == ".")
        return folder;
    return (folder == "/" ? folder : folder + '/') + std::string(name);
}

// "scheme://" at the start: the form of a URL.
bool LooksLikeUrl(std::string_view name) {
    const auto colon = name.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (const char c : name.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

std::string DevicePathFor(std::string_view name) {
    if (name.empty())
        return {};
    // A NUL would end the path early at the system call, which would then
    // open another device than the one named: refused.
    if (name.find('\0') != std::string_view::npos)
        return {};
    // A gateway's URL is its own name; the network device reads it.
    if (IsNetworkPortName(name))
        return std::string(name);
    if (LooksLikeUrl(name))
        return {};
    if (name.front() == '/')
        return std::string(name);
    if (name.find('/') != std::string_view::npos)
        return InCurrentFolder(name);
    constexpr std::string_view com = "COM";
    if (name.size() > com.size() && name.substr(0, com.size()) == com) {
        const std::string_view digits = name.substr(com.size());
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size() && digits.front() != '0' &&
            digits.front() != '+' && n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    std::string device = "/dev/" + std::string(name);
    if (!Exists(device) && name != "." && name != "..") {
        std::string here = InCurrentFolder(name);
        if (Exists(here))
            return here;
    }
    return device;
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
    port.lockNotes.clear();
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
    ClearPortLockNotes();
    const int fd = device.Open(port.lastPath);
    const int openError = errno;
    port.lockNotes = PortLockNotes();
    errno = openError;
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
        return error == EINVAL
                   ? "Not a valid port name: give a device name (ttyUSB0), a path, or a "
                     "gateway as tcp://HOST:PORT or rfc2217://HOST:PORT."
                   : "No serial port was named.";
    if (IsNetworkPortName(path))
        return DescribeNetworkOpenError(error, path);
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
