/*
 * Lists serial ports from the kernel's device tree. Scan reads each entry of the tty class folder,
 * follows its link to a device folder, and keeps it when it has a parent device or is a
 * stand-alone kind. A port under the serial8250 driver is kept only when it has a device node and
 * a UART answers there. With details, it also fills the USB texts from the nearest USB ancestor,
 * and AddStableNames then adds the matching by-id and by-path links. When the class folder cannot
 * be opened, ports are instead the device nodes whose names match known prefixes. The Discover
 * functions sort by NameBefore, a stable case-folded order.
 */
#include "serial/portdiscovery.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b`, ASCII letter case aside.
int CompareFolded(std::string_view a, std::string_view b) {
    // Only the common prefix is compared. When that is equal, the shorter text sorts first, so
    // "tty" comes before "ttyS" and gives -1.
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int x = std::tolower(static_cast<unsigned char>(a[i]));
        const int y = std::tolower(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's size, so a text shorter than the prefix compares unequal rather
    // than throwing.
    return text.substr(0, prefix.size()) == prefix;
}

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           CompareFolded(text.substr(0, prefix.size()), prefix) == 0;
}

bool NameBefore(std::string_view a, std::string_view b) {
    const int folded = CompareFolded(a, b);
    // Names equal apart from case fall back to byte order, so "TTYS0" sorts before "ttyS0" ('T' is
    // below 't'). Only identical strings tie.
    return folded != 0 ? folded < 0 : a < b;
}

} // namespace

std::vector<std::string> SortPortNames(std::vector<std::string> names) {
    // stable_sort keeps equal names in their input order.
    std::stable_sort(names.begin(), names.end(), NameBefore);
    return names;
}

namespace {

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> LinkTarget(const std::string& path) {
    // readlink does not add a terminator and silently cuts a long target. A result that fills the
    // whole buffer may therefore be cut, so the buffer is doubled (256, then 512) and the call
    // retried. A shorter result proves the target is complete.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        // readlink fails on a missing path or on an entry that is not a link. Callers rely on
        // nullopt to tell links from plain entries.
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
            // A ".." above the root stays at the root. Resolve("/sys/class/tty",
            // "../../devices/a") gives the parts sys, class, tty; then tty and class are popped,
            // leaving sys, devices, a, which becomes "/sys/devices/a".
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
    // An absolute target ignores base.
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
    // A slash at index 0 ("/sys") or no slash at all gives "/".
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string Name(const std::string& path) {
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the name.
    return path.substr(path.rfind('/') + 1);
}

// The device that a device folder hangs under: the nearest enclosing folder
// that is a device itself (has a uevent file), as udev finds it.
std::optional<std::string> ParentDevice(const std::string& device, const std::string& sysfs) {
    // The walk stops before reaching sysfs itself. For /sys/devices/a/tty/ttyS0 it tests
    // /sys/devices/a/tty, then /sys/devices/a, then /sys/devices.
    for (std::string folder = Folder(device); folder.size() > sysfs.size() && folder != "/";
         folder = Folder(folder)) {
        if (Exists(folder + "/uevent"))
            return folder;
    }
    return std::nullopt;
}

// The whole content of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path) {
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(handle, buffer, sizeof buffer);
        // An interrupted read is retried. Any other error, or the end of the file, ends the loop
        // with the text read so far.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(handle);
    return text;
}

// The value of KEY= in a device's uevent file ("" when absent).
std::string UeventValue(const std::string& device, std::string_view key) {
    const std::string text = ReadFile(device + "/uevent");
    std::string_view rest(text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // The size test keeps line[key.size()] in range. The '=' test stops "DEVNAMEX=" from
        // matching DEVNAME. An empty value reads the same as an absent key.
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
    // rfind with a start of 0 tests for a prefix. Names already under /dev are kept as they are,
    // and "ttyUSB0" becomes "/dev/ttyUSB0".
    if (name.empty() || name.rfind("/dev/", 0) == 0)
        return name;
    return "/dev/" + name;
}

bool IsBluetoothPort(std::string_view name) {
    if (!StartsWith(name, "rfcomm"))
        return false;
    // The part after "rfcomm" may start with one '+'. It must then be 1 to 9 digits, which keeps
    // stoi within int range, and its value must be at most 255. So "rfcomm256" and a bare "rfcomm"
    // are rejected.
    std::string_view number = name.substr(6);
    if (!number.empty() && number.front() == '+')
        number.remove_prefix(1);
    if (number.empty() || number.size() > 9 ||
        !std::all_of(number.begin(), number.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    return std::stoi(std::string(number)) <= 255;
}

bool StandsAlone(std::string_view name) {
    // These kinds are kept even without a parent device.
    return IsBluetoothPort(name) || StartsWith(name, "tnt") || StartsWith(name, "ttyGS");
}

// A one-line attribute file's text, without the line end and surrounding
// blanks ("" when there is no such file).
std::string Attribute(const std::string& device, const char* name) {
    const std::string text = ReadFile(device + '/' + name);
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // find_last_not_of always succeeds here, since a non-blank character was found.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

std::string HexId(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The USB device that the terminal device hangs under, if any: the nearest
// enclosing folder with idVendor and idProduct files. Its texts describe
// the adapter.
void ReadUsbDetails(const std::string& device, const std::string& sysfs, PortDetails& port) {
    for (std::string folder = Folder(device); folder.size() > sysfs.size() && folder != "/";
         folder = Folder(folder)) {
        if (!Exists(folder + "/idVendor") || !Exists(folder + "/idProduct"))
            continue;
        port.description = Attribute(folder, "product");
        port.manufacturer = Attribute(folder, "manufacturer");
        port.vendorId = HexId(Attribute(folder, "idVendor"));
        port.productId = HexId(Attribute(folder, "idProduct"));
        port.serialNumber = Attribute(folder, "serial");
        return;
    }
}

bool HasUart(const std::string& node) {
    // O_NONBLOCK keeps the open from waiting for the line, and O_NOCTTY keeps the node from
    // becoming the controlling terminal. An open that fails for any reason counts as no UART.
    const int handle = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (handle < 0)
        return false;
    serial_struct settings{};
    const int result = ::ioctl(handle, TIOCGSERIAL, &settings);
    ::close(handle);
    // PORT_UNKNOWN means the driver has a slot with no UART detected behind it.
    return result != -1 && settings.type != PORT_UNKNOWN;
}

// The device nodes under `dev` named like serial ports.
std::vector<PortDetails> NodesNamedLikePorts(const std::string& dev) {
    static const char* const prefixes[] = {"ttyS",   "ttyO",   "ttyUSB", "ttyACM",
                                           "ttyGS",  "ttyMI",  "ttymxc", "ttyAMA",
                                           "ttyTHS", "rfcomm", "ircomm", "tnt"};
    std::vector<PortDetails> ports;
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(dev.c_str()), ::closedir);
    if (!folder)
        return ports;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        const bool named = std::any_of(std::begin(prefixes), std::end(prefixes),
                                       [&](const char* p) { return StartsWithFolded(name, p); });
        struct stat status {};
        // Only matching names are stat'ed. AT_SYMLINK_NOFOLLOW examines the entry itself, so links
        // are dropped on the next line rather than followed.
        if (!named ||
            ::fstatat(::dirfd(folder.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(status.st_mode) || S_ISLNK(status.st_mode))
            continue;
        PortDetails port;
        port.name = name;
        port.path = dev + '/' + name;
        ports.push_back(std::move(port));
    }
    return ports;
}

// `path` as a node name below the device node folder `dev` (or below /dev,
// where the tree names its nodes): "ttyUSB0"; "" for a path elsewhere.
std::string NodeBelow(const std::string& path, const std::string& dev) {
    for (const std::string& folder : {dev, std::string("/dev")}) {
        // A node folder of "/" gives the prefix "/" rather than "//".
        const std::string prefix = folder == "/" ? folder : folder + '/';
        // Requiring a longer path means the folder itself gives "".
        if (path.size() > prefix.size() && StartsWith(path, prefix))
            return path.substr(prefix.size());
    }
    return {};
}

// Adds to each port the links of dev/serial/by-id and dev/serial/by-path
// that lead to its node. udev makes them relative ("../../ttyUSB0"); they
// are followed by name, one step, as the node folder is a plain folder.
void AddStableNames(const std::string& devFolder, std::vector<PortDetails>& ports) {
    // dev is normalised so it compares equal to resolved link targets even when given as "/dev/"
    // or "/dev/./".
    const std::string dev = Resolve("/", devFolder);
    std::vector<std::string> nodes;
    nodes.reserve(ports.size());
    // Each port's node name is computed once. Ports outside dev get "", which the !node.empty()
    // test below never matches.
    for (const PortDetails& port : ports)
        nodes.push_back(NodeBelow(port.path, dev));
    for (const bool byId : {true, false}) {
        const std::string folderPath = dev + (byId ? "/serial/by-id" : "/serial/by-path");
        std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(folderPath.c_str()), ::closedir);
        if (!folder)
            continue;
        while (const dirent* entry = ::readdir(folder.get())) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string link = folderPath + '/' + name;
            const std::optional<std::string> target = LinkTarget(link);
            if (!target)
                continue; // not a link
            // A target is taken relative to the link's own folder. "../../ttyUSB0" read from
            // /dev/serial/by-id resolves to /dev/ttyUSB0, which gives "ttyUSB0".
            const std::string node = NodeBelow(Resolve(folderPath, *target), dev);
            for (std::size_t i = 0; i < ports.size(); ++i) {
                // Every port with that node name gets the link, so ports with duplicate names
                // share it.
                if (!node.empty() && node == nodes[i])
                    (byId ? ports[i].byId : ports[i].byPath).push_back(link);
            }
        }
    }
    for (PortDetails& port : ports) {
        // readdir gives no set order, hence the sort.
        std::sort(port.byId.begin(), port.byId.end());
        std::sort(port.byPath.begin(), port.byPath.end());
    }
}

} // namespace

namespace {

// The ports under `scan`; their paths and adapters' texts only with
// `details` (the port list needs the names alone).
std::vector<PortDetails> Scan(const PortScan& scan, bool details) {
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
    // All names are gathered and the folder closed first, so the handle is not held while each
    // entry opens further files.
    folder.reset();

    std::vector<PortDetails> ports;
    for (const std::string& entry : entries) {
        const std::string link = classFolder + '/' + entry;
        const std::optional<std::string> target = LinkTarget(link);
        // An entry that is not a link is taken as its own device folder.
        const std::string device = target ? Resolve(classFolder, *target) : link;
        if (!Exists(device + "/uevent"))
            continue; // not a device

        std::string name = Name(device);
        // For example, "a!b" becomes "a/b".
        std::replace(name.begin(), name.end(), '!', '/');
        std::string node;
        if (const std::optional<std::string> parent = ParentDevice(device, sysfs)) {
            const std::optional<std::string> driver = LinkTarget(*parent + "/driver");
            // Ports under other drivers are kept without reading their node. Only serial8250
            // children must prove a UART.
            if (driver && Name(*driver) == "serial8250") {
                node = DeviceNode(device);
                const bool live =
                    !node.empty() && (scan.hasUart ? scan.hasUart(node) : HasUart(node));
                if (!live)
                    continue;
            }
        } else if (!StandsAlone(name)) {
            continue;
        }
        // Without details, the node is read only for serial8250 ports. Other ports get the path
        // "/dev/" + name.
        if (details && node.empty())
            node = DeviceNode(device);
        PortDetails port;
        port.name = name;
        port.path = node.empty() ? "/dev/" + name : node;
        if (details)
            ReadUsbDetails(device, sysfs, port);
        ports.push_back(std::move(port));
    }
    return ports;
}

std::vector<std::string> Names(std::vector<PortDetails> ports) {
    std::vector<std::string> names;
    names.reserve(ports.size());
    for (PortDetails& port : ports)
        names.push_back(std::move(port.name));
    return names;
}

} // namespace

std::vector<PortDetails> ScanPorts(const PortScan& scan) {
    std::vector<PortDetails> ports = Scan(scan, true);
    // Stable names are looked up only here, after the scan, against each port's final path.
    AddStableNames(scan.dev, ports);
    return ports;
}

std::vector<std::string> ScanPortNames(const PortScan& scan) {
    return Names(Scan(scan, false));
}

std::vector<PortDetails> DiscoverPorts() {
    std::vector<PortDetails> ports = ScanPorts({});
    // The comparator uses NameBefore, the same order SortPortNames applies to bare names.
    std::stable_sort(ports.begin(), ports.end(), [](const PortDetails& a, const PortDetails& b) {
        return NameBefore(a.name, b.name);
    });
    return ports;
}

std::vector<std::string> DiscoverPortNames() {
    return SortPortNames(ScanPortNames({}));
}

} // namespace dalmora::serial
