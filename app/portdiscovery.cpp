/*
 * Lists the system's serial ports by reading the kernel's device tree directly. ScanPortNames
 * follows each entry of the tty class folder to its device folder and drops it without a uevent
 * file. A port with a parent device is kept, with serial8250-driven ones probed for a UART; a port
 * without one is kept only for a few name types. Without a readable class folder it falls back to
 * matching names in the device folder. DiscoverPortNames scans with the defaults and sorts the
 * result.
 */
#include "app/portdiscovery.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora {

QStringList SortPortNames(QStringList names) {
    // The case-blind comparison decides first; only names equal apart from case fall back to a
    // case-sensitive one, so "ttyUSB1" ('U') comes before "ttyusb1" ('u'). stable_sort keeps fully
    // equal names in input order.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = QString::compare(a, b, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
    });
    return names;
}

namespace {

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> LinkTarget(const std::string& path) {
    // readlink neither null-terminates nor reports truncation, so a result that fills the buffer
    // may be cut; the buffer doubles (256, 512, ...) until the length is strictly smaller.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// `relative` taken from the folder `base`, with "." and ".." folded away.
// The device tree's class folders and device folders are real folders, so
// folding by name gives the folder that the link leads to.
std::string Resolve(const std::string& base, const std::string& relative) {
    std::vector<std::string_view> parts;
    const auto add = [&parts](std::string_view path) {
        while (!path.empty()) {
            const auto slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            if (slash == std::string_view::npos)
                break;
            path.remove_prefix(slash + 1);
        }
    };
    // A relative target is folded onto the base, while an absolute one replaces it: base
    // /sys/class/tty with ../../devices/x/tty/ttyS0 gives /sys/devices/x/tty/ttyS0.
    if (relative.empty() || relative.front() != '/')
        add(base);
    add(relative);
    std::string path;
    for (const std::string_view part : parts)
        (path += '/') += part;
    return path.empty() ? "/" : path;
}

std::string Folder(const std::string& path) {
    const auto slash = path.rfind('/');
    // The parent of "/x", or of a path with no slash, is "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The device that a device folder hangs under: the nearest enclosing folder
// that is a device itself (has a uevent file), as udev finds it.
std::optional<std::string> ParentDevice(const std::string& device, const std::string& sysfs) {
    // Stops once the folder is no longer than the mount point, so neither sysfs nor anything above
    // it is taken as a parent.
    for (std::string folder = Folder(device); folder.size() > sysfs.size() && folder != "/";
         folder = Folder(folder)) {
        if (Exists(folder + "/uevent"))
            return folder;
    }
    return std::nullopt;
}

// The value of KEY= in a device's uevent file ("" when absent).
std::string UeventValue(const std::string& device, std::string_view key) {
    const int handle = ::open((device + "/uevent").c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return {};
    std::string text;
    char buffer[4096];
    // Reads the whole file, retrying reads interrupted by a signal; any other error ends the text
    // where it stands.
    for (;;) {
        const ssize_t got = ::read(handle, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(handle);
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Matches only exactly KEY=: with DEVNAME, "DEVNAME=ttyS0" gives "ttyS0", while
        // "DEVNAMEX=1" or a bare "DEVNAME" does not match. The first match wins.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == '=')
            return std::string(line.substr(key.size() + 1));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return {};
}

// The device's node in /dev, from its DEVNAME ("" when it has none).
std::string DeviceNode(const std::string& device) {
    const std::string name = UeventValue(device, "DEVNAME");
    // A name already under /dev/ is kept, and "ttyS0" becomes "/dev/ttyS0".
    if (name.empty() || name.rfind("/dev/", 0) == 0)
        return name;
    return "/dev/" + name;
}

bool IsBluetoothPort(const QString& name) {
    if (!name.startsWith(QLatin1String("rfcomm")))
        return false;
    bool ok = false;
    // The rest must be a whole number from 0 to 255: "rfcomm7" qualifies, while "rfcomm" and
    // "rfcomm7a" do not.
    const int number = QStringView(name).mid(6).toInt(&ok);
    return ok && number >= 0 && number <= 255;
}

bool StandsAlone(const QString& name) {
    return IsBluetoothPort(name) || name.startsWith(QLatin1String("tnt")) ||
           name.startsWith(QLatin1String("ttyGS"));
}

bool HasUart(const std::string& node) {
    // The node is opened non-blocking, so the probe does not wait on the line, and without
    // becoming the controlling terminal. A node that cannot be opened counts as having no UART.
    const int handle = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return false;
    serial_struct settings{};
    const int result = ::ioctl(handle, TIOCGSERIAL, &settings);
    ::close(handle);
    return result != -1 && settings.type != PORT_UNKNOWN;
}

// The device nodes under `dev` named like serial ports.
QStringList NodesNamedLikePorts(const std::string& dev) {
    static const char* const prefixes[] = {"ttyS",   "ttyO",   "ttyUSB", "ttyACM",
                                           "ttyGS",  "ttyMI",  "ttymxc", "ttyAMA",
                                           "ttyTHS", "rfcomm", "ircomm", "tnt"};
    QStringList names;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dev.c_str()), ::closedir);
    if (!folder)
        return names;
    while (const dirent* entry = ::readdir(folder.get())) {
        const QString name = QString::fromLocal8Bit(entry->d_name);
        const bool named =
            std::any_of(std::begin(prefixes), std::end(prefixes), [&](const char* p) {
                return name.startsWith(QLatin1String(p), Qt::CaseInsensitive);
            });
        struct stat status {};
        if (!named ||
            ::fstatat(::dirfd(folder.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // fstatat with AT_SYMLINK_NOFOLLOW looks at a link itself, so folders and links are both
        // left out.
        if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
            names.append(name);
    }
    return names;
}

} // namespace

QStringList ScanPortNames(const PortScan& scan) {
    // The mount point is made absolute, so that ParentDevice's length comparison also holds for a
    // relative or dotted sysfs.
    const std::string sysfs = Resolve("/", scan.sysfs);
    const std::string classFolder = sysfs + "/class/tty";
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(classFolder.c_str()), ::closedir);
    if (!folder)
        return NodesNamedLikePorts(scan.dev);
    std::vector<std::string> entries;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            entries.emplace_back(name);
    }
    folder.reset();

    QStringList names;
    for (const std::string& entry : entries) {
        const std::string link = classFolder + '/' + entry;
        const std::optional<std::string> target = LinkTarget(link);
        // An entry that is not a link is taken as the device folder itself.
        const std::string device = target ? Resolve(classFolder, *target) : link;
        if (!Exists(device + "/uevent"))
            continue; // not a device

        QString name = QString::fromLatin1(Name(device));
        name.replace(QLatin1Char('!'), QLatin1Char('/'));
        if (const std::optional<std::string> parent = ParentDevice(device, sysfs)) {
            const std::optional<std::string> driver = LinkTarget(*parent + "/driver");
            // A port whose parent's driver is serial8250 stays only when its uevent names a node
            // and the probe (scan.hasUart when set, else HasUart) finds a UART there. Ports with
            // other drivers are kept without a probe.
            if (driver && Name(*driver) == "serial8250") {
                const std::string node = DeviceNode(device);
                const bool live =
                    !node.empty() && (scan.hasUart ? scan.hasUart(node) : HasUart(node));
                if (!live)
                    continue;
            }
        } else if (!StandsAlone(name)) {
            continue;
        }
        names.append(name);
    }
    return names;
}

QStringList DiscoverPortNames() {
    return SortPortNames(ScanPortNames({}));
}

} // namespace dalmora
