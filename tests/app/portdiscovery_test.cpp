// The port list's lookup in the kernel's device tree: which terminal devices
// count as ports and when device node names count instead, on small trees
// built in a scratch folder, and the same names as Qt's own lookup on the
// machine that runs the tests.

#include "app/portdiscovery.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

namespace dalmora::test {
namespace {

// A device tree as the kernel shows it: device folders under devices/ with
// their uevent files and driver links, and the terminal class folder
// class/tty whose entries link to the terminal devices.
class FakeDeviceTree {
public:
    FakeDeviceTree() { EXPECT_TRUE(dir_.isValid()); }

    std::string sysfs() const { return (dir_.path() + QStringLiteral("/sys")).toStdString(); }
    std::string dev() const { return (dir_.path() + QStringLiteral("/dev")).toStdString(); }

    // A device (a folder with a uevent file) at devices/PATH, bound to
    // `driver` when one is named.
    void device(const QString& path, const QString& driver = {}, const QByteArray& uevent = {}) {
        const QString folder = root() + QStringLiteral("/devices/") + path;
        ASSERT_TRUE(QDir().mkpath(folder));
        Write(folder + QStringLiteral("/uevent"), uevent);
        if (!driver.isEmpty()) {
            const QString drivers = root() + QStringLiteral("/bus/some/drivers/") + driver;
            ASSERT_TRUE(QDir().mkpath(drivers));
            ASSERT_TRUE(QFile::link(drivers, folder + QStringLiteral("/driver")));
        }
    }
    // A terminal device at devices/PATH (its node named after its folder),
    // listed in class/tty the way the kernel lists it: by a relative link.
    void terminal(const QString& path, bool withNode = true) {
        const QString name = path.section(QLatin1Char('/'), -1);
        device(path, {},
               withNode ? "MAJOR=4\nMINOR=64\nDEVNAME=" + name.toLatin1() + "\n" : "MAJOR=4\n");
        Link(path);
    }
    // A class entry whose folder is not a device (no uevent file).
    void brokenTerminal(const QString& path) {
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/devices/") + path));
        Link(path);
    }
    void emptyClass() { ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/class/tty"))); }

    // Entries of the device node folder: a node (a named pipe stands in for
    // a device node, which takes privileges to make), a plain file, a folder
    // and a link.
    void node(const char* name) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dev())));
        ASSERT_EQ(::mkfifo((dev() + '/' + name).c_str(), 0600), 0);
    }
    void file(const char* name) { Write(QString::fromStdString(dev() + '/' + name), "x"); }
    void folder(const char* name) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dev() + '/' + name)));
    }
    void link(const char* name, const char* target) {
        ASSERT_TRUE(QDir().mkpath(QString::fromStdString(dev())));
        ASSERT_TRUE(
            QFile::link(QString::fromLatin1(target), QString::fromStdString(dev() + '/' + name)));
    }

private:
    QString root() const { return dir_.path() + QStringLiteral("/sys"); }
    static void Write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void Link(const QString& path) {
        const QString name = path.section(QLatin1Char('/'), -1);
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/class/tty")));
        ASSERT_TRUE(QFile::link(QStringLiteral("../../devices/") + path,
                                root() + QStringLiteral("/class/tty/") + name));
    }

    QTemporaryDir dir_;
};

std::vector<std::string> Std(const QStringList& names) {
    std::vector<std::string> out;
    for (const QString& name : names)
        out.push_back(name.toStdString());
    return out;
}

struct ScanResult {
    std::vector<std::string> names;
    std::vector<std::string> askedForUart;
};

ScanResult Scan(const FakeDeviceTree& tree, const QStringList& uarts = {}) {
    ScanResult result;
    PortScan scan;
    scan.sysfs = tree.sysfs();
    scan.dev = tree.dev();
    scan.hasUart = [&](const std::string& node) {
        result.askedForUart.push_back(node);
        return uarts.contains(QString::fromStdString(node));
    };
    result.names = Std(SortPortNames(ScanPortNames(scan)));
    return result;
}

TEST(PortScan, WhichTerminalDevicesArePorts) {
    FakeDeviceTree tree;
    // Virtual terminals have no parent device: only the three kinds of
    // stand-alone serial ports count among them.
    for (const char* name : {"tty0", "tty63", "console", "ptmx", "rfcomm0", "rfcomm255",
                             "rfcomm256", "rfcommX", "rfcomm-1", "tnt0", "tnt1", "ttyGS0"})
        tree.terminal(QStringLiteral("virtual/tty/") + QLatin1String(name));
    // A port on the serial core's own port device: listed as it is.
    tree.device(QStringLiteral("pnp0/00:00"), QStringLiteral("port"));
    tree.terminal(QStringLiteral("pnp0/00:00/tty/ttyS0"));
    // 8250-type ports: listed only with a UART behind the node.
    tree.device(QStringLiteral("platform/serial8250"), QStringLiteral("serial8250"));
    tree.terminal(QStringLiteral("platform/serial8250/tty/ttyS1"));
    tree.terminal(QStringLiteral("platform/serial8250/tty/ttyS2"));
    tree.terminal(QStringLiteral("platform/serial8250/tty/ttyS3"), /*withNode=*/false);
    // A USB adapter: the nearest enclosing device is the parent, however far
    // up it is; a parent bound to no driver still counts.
    tree.device(QStringLiteral("pci0/usb1/1-1"), QStringLiteral("usb"));
    tree.device(QStringLiteral("pci0/usb1/1-1/1-1:1.0"), QStringLiteral("cdc_acm"));
    tree.terminal(QStringLiteral("pci0/usb1/1-1/1-1:1.0/tty/ttyACM0"));
    tree.device(QStringLiteral("pci0/usb1/1-2/1-2:1.0/ttyUSB0"));
    tree.terminal(QStringLiteral("pci0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0"));
    // A '!' in a device's folder name stands for a '/' in its name.
    tree.device(QStringLiteral("platform/multi"), QStringLiteral("multi"));
    tree.terminal(QStringLiteral("platform/multi/tty/ttyMI!1"));
    // An entry that leads to no device.
    tree.brokenTerminal(QStringLiteral("platform/multi/tty/ttyMI2"));

    const ScanResult found = Scan(tree, {QStringLiteral("/dev/ttyS1")});
    EXPECT_EQ(found.names,
              (std::vector<std::string>{"rfcomm0", "rfcomm255", "tnt0", "tnt1", "ttyACM0", "ttyGS0",
                                        "ttyMI/1", "ttyS0", "ttyS1", "ttyUSB0"}));
    // Only the 8250-type ports with a node are asked about, by their node.
    auto asked = found.askedForUart;
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<std::string>{"/dev/ttyS1", "/dev/ttyS2"}));
}

// Where the terminal class cannot be read, the names of the device nodes
// tell; where it can, they never do, even when it lists no port.
TEST(PortScan, DeviceNodeNamesOnlyWithoutATerminalClass) {
    const auto fillDev = [](FakeDeviceTree& tree) {
        for (const char* name : {"ttyS0", "ttyO1", "ttyUSB0", "ttyACM2", "ttyGS0", "ttyMI3",
                                 "ttymxc0", "ttyAMA0", "ttyTHS1", "rfcomm0", "ircomm0", "tnt0",
                                 "TTYusb7", "tty0", "console", "ttyprintk", "pts"})
            tree.node(name);
        tree.file("ttyS9");       // not a device node, but not a folder or link either
        tree.folder("ttyUSBdir"); // folders and links never count
        tree.link("ttyACM9", "ttyACM2");
    };
    {
        FakeDeviceTree tree;
        fillDev(tree);
        EXPECT_EQ(Scan(tree).names,
                  (std::vector<std::string>{"ircomm0", "rfcomm0", "tnt0", "ttyACM2", "ttyAMA0",
                                            "ttyGS0", "ttyMI3", "ttymxc0", "ttyO1", "ttyS0",
                                            "ttyS9", "ttyTHS1", "ttyUSB0", "TTYusb7"}));
    }
    {
        FakeDeviceTree tree; // neither folder
        EXPECT_TRUE(Scan(tree).names.empty());
    }
    {
        FakeDeviceTree tree;
        fillDev(tree);
        tree.emptyClass();
        EXPECT_TRUE(Scan(tree).names.empty());
    }
    {
        FakeDeviceTree tree;
        fillDev(tree);
        tree.brokenTerminal(QStringLiteral("virtual/tty/ttyS0")); // an entry, but no device
        tree.terminal(QStringLiteral("virtual/tty/tty1"));        // a device, but no port
        EXPECT_TRUE(Scan(tree).names.empty());
    }
}

TEST(PortScan, TheSystemsPortsAreThoseThatQtFinds) {
    QStringList qt;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        qt.append(port.portName());
    EXPECT_EQ(Std(DiscoverPortNames()), Std(SortPortNames(qt)));
}

} // namespace
} // namespace dalmora::test
