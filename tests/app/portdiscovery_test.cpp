// The port list's lookup in the kernel's device tree: which terminal devices
// count as ports, on a small device tree built in a scratch folder, and the
// same names as Qt's own lookup on the machine that runs the tests.

#include "app/portdiscovery.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    bool fellBack = false;
};

ScanResult Scan(const FakeDeviceTree& tree, const QStringList& uarts = {}) {
    ScanResult result;
    PortScan scan;
    scan.sysfs = tree.sysfs();
    scan.hasUart = [&](const std::string& node) {
        result.askedForUart.push_back(node);
        return uarts.contains(QString::fromStdString(node));
    };
    scan.fallback = [&] {
        result.fellBack = true;
        return QStringList{QStringLiteral("from-fallback")};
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
    EXPECT_FALSE(found.fellBack);
}

TEST(PortScan, QtsLookupAnswersOnlyWhenTheTreeListsNoTerminalDevice) {
    {
        FakeDeviceTree tree; // no class folder at all
        EXPECT_EQ(Scan(tree).names, std::vector<std::string>{"from-fallback"});
    }
    {
        FakeDeviceTree tree;
        tree.emptyClass();
        EXPECT_TRUE(Scan(tree).fellBack);
    }
    {
        FakeDeviceTree tree; // entries, but none of them a device
        tree.brokenTerminal(QStringLiteral("virtual/tty/tty1"));
        EXPECT_TRUE(Scan(tree).fellBack);
    }
    {
        FakeDeviceTree tree; // terminal devices, none of them a port
        tree.terminal(QStringLiteral("virtual/tty/tty1"));
        const ScanResult found = Scan(tree);
        EXPECT_FALSE(found.fellBack);
        EXPECT_TRUE(found.names.empty());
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
