// The port list's lookup in the kernel's device tree: which terminal devices
// count as ports and when device node names count instead, what it tells of
// a USB adapter, on small trees built in a scratch folder.

#include "serial/portdiscovery.h"
#include "tests/support/fake_device_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dalmora::test {
namespace {

namespace fs = std::filesystem;

struct ScanResult {
    std::vector<std::string> names;
    std::vector<std::string> askedForUart;
};

serial::PortScan ScanOf(const FakeDeviceTree& tree) {
    serial::PortScan scan;
    scan.sysfs = tree.sysfs();
    scan.dev = tree.dev();
    return scan;
}

ScanResult Scan(const FakeDeviceTree& tree, const std::vector<std::string>& uarts = {}) {
    ScanResult result;
    serial::PortScan scan = ScanOf(tree);
    scan.hasUart = [&](const std::string& node) {
        result.askedForUart.push_back(node);
        return std::find(uarts.begin(), uarts.end(), node) != uarts.end();
    };
    result.names = serial::SortPortNames(serial::ScanPortNames(scan));
    return result;
}

TEST(PortScan, WhichTerminalDevicesArePorts) {
    FakeDeviceTree tree;
    // Virtual terminals have no parent device: only the three kinds of
    // stand-alone serial ports count among them.
    for (const char* name : {"tty0", "tty63", "console", "ptmx", "rfcomm0", "rfcomm255",
                             "rfcomm256", "rfcommX", "rfcomm-1", "tnt0", "tnt1", "ttyGS0"})
        tree.terminal(std::string("virtual/tty/") + name);
    // A port on the serial core's own port device: listed as it is.
    tree.device("pnp0/00:00", "port");
    tree.terminal("pnp0/00:00/tty/ttyS0");
    // 8250-type ports: listed only with a UART behind the node.
    tree.device("platform/serial8250", "serial8250");
    tree.terminal("platform/serial8250/tty/ttyS1");
    tree.terminal("platform/serial8250/tty/ttyS2");
    tree.terminal("platform/serial8250/tty/ttyS3", /*withNode=*/false);
    // A USB adapter: the nearest enclosing device is the parent, however far
    // up it is; a parent bound to no driver still counts.
    tree.device("pci0/usb1/1-1", "usb");
    tree.device("pci0/usb1/1-1/1-1:1.0", "cdc_acm");
    tree.terminal("pci0/usb1/1-1/1-1:1.0/tty/ttyACM0");
    tree.device("pci0/usb1/1-2/1-2:1.0/ttyUSB0");
    tree.terminal("pci0/usb1/1-2/1-2:1.0/ttyUSB0/tty/ttyUSB0");
    // A '!' in a device's folder name stands for a '/' in its name.
    tree.device("platform/multi", "multi");
    tree.terminal("platform/multi/tty/ttyMI!1");
    // An entry that leads to no device.
    tree.brokenTerminal("platform/multi/tty/ttyMI2");

    const ScanResult found = Scan(tree, {"/dev/ttyS1"});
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
        // Their paths are the nodes in that folder.
        for (const serial::PortDetails& port : serial::ScanPorts(ScanOf(tree)))
            EXPECT_EQ(port.path, tree.dev() + '/' + port.name);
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
        tree.brokenTerminal("virtual/tty/ttyS0"); // an entry, but no device
        tree.terminal("virtual/tty/tty1");        // a device, but no port
        EXPECT_TRUE(Scan(tree).names.empty());
    }
}

// What a port tells of its adapter comes from the USB device it hangs
// under, however far up: its product and manufacturer texts, its ids and
// its serial number. Ports that are not on USB, and USB devices that lack
// some of the texts, leave those parts empty.
TEST(PortScan, UsbAdapterDetailsFromTheUsbDevice) {
    FakeDeviceTree tree;
    // An FTDI-style adapter: the terminal device sits two folders below the
    // USB interface, which sits below the USB device.
    const std::string ftdi = tree.usbAdapter({});
    tree.attribute(ftdi, "interface", "not the product");
    // A modem with ids in capitals and no manufacturer or serial number.
    tree.usbAdapter({.usbDevice = "pci0/usb1/1-3",
                     .vendorId = "1A86",
                     .productId = "7523",
                     .manufacturer = "",
                     .product = "USB Serial",
                     .serial = "",
                     .driver = "cdc_acm",
                     .port = "ttyACM0",
                     .portFolder = false});
    // A board's own port and a Bluetooth port: nothing to tell. The folder
    // above the tree holds files by the same names, which are not read.
    tree.device("pnp0/00:01", "serial");
    tree.terminal("pnp0/00:01/tty/ttyS0");
    tree.terminal("virtual/tty/rfcomm0");
    std::ofstream(fs::path(tree.sysfs()).parent_path() / "idVendor") << "ffff\n";
    std::ofstream(fs::path(tree.sysfs()).parent_path() / "idProduct") << "ffff\n";

    std::vector<serial::PortDetails> ports = serial::ScanPorts(ScanOf(tree));
    std::sort(
        ports.begin(), ports.end(),
        [](const serial::PortDetails& a, const serial::PortDetails& b) { return a.name < b.name; });
    struct Expected {
        const char* name;
        const char* path;
        const char* description;
        const char* manufacturer;
        const char* vendorId;
        const char* productId;
        const char* serialNumber;
    };
    const Expected expected[] = {
        {"rfcomm0", "/dev/rfcomm0", "", "", "", "", ""},
        {"ttyACM0", "/dev/ttyACM0", "USB Serial", "", "1a86", "7523", ""},
        {"ttyS0", "/dev/ttyS0", "", "", "", "", ""},
        {"ttyUSB0", "/dev/ttyUSB0", "FT232R USB UART", "FTDI", "0403", "6001", "A50285BI"},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const serial::PortDetails& port = ports[i];
        const Expected& want = expected[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(port.name, want.name);
        EXPECT_EQ(port.path, want.path);
        EXPECT_EQ(port.description, want.description);
        EXPECT_EQ(port.manufacturer, want.manufacturer);
        EXPECT_EQ(port.vendorId, want.vendorId);
        EXPECT_EQ(port.productId, want.productId);
        EXPECT_EQ(port.serialNumber, want.serialNumber);
    }
}

// The stable names are udev's links in dev/serial/by-id and by-path that
// lead to a port's node, relative or absolute; links to other nodes, to
// places outside the node folder, and entries that are no links are not a
// port's names.
TEST(PortScan, StableNamesAreTheLinksToThePortsNode) {
    FakeDeviceTree tree;
    tree.device("pci0/usb1/1-2/1-2:1.0/ttyUSB1");
    tree.terminal("pci0/usb1/1-2/1-2:1.0/ttyUSB1/tty/ttyUSB1");
    tree.device("pci0/usb1/1-3/1-3:1.0/ttyUSB10");
    tree.terminal("pci0/usb1/1-3/1-3:1.0/ttyUSB10/tty/ttyUSB10");
    tree.device("pci0/usb1/1-4/1-4:1.0", "cdc_acm");
    tree.terminal("pci0/usb1/1-4/1-4:1.0/tty/ttyACM0");
    tree.device("pnp0/00:01", "serial");
    tree.terminal("pnp0/00:01/tty/ttyS0");

    const std::string ftdi =
        tree.stableLink("by-id", "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "../../ttyUSB1");
    const std::string socket =
        tree.stableLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "../../ttyUSB1");
    const std::string socketV2 =
        tree.stableLink("by-path", "pci-0000:00:14.0-usbv2-0:2:1.0-port0", "../../ttyUSB1");
    const std::string ch340 =
        tree.stableLink("by-id", "usb-1a86_USB_Serial-if00-port0", "./../.././ttyUSB10");
    // An absolute link names the node under /dev, as the tree names nodes.
    const std::string modem = tree.stableLink("by-id", "usb-Modem_0001-if00", "/dev/ttyACM0");
    tree.stableLink("by-id", "usb-Gone_Adapter-if00-port0", "../../ttyUSB9");
    tree.stableLink("by-id", "usb-Outside-if00-port0", "../../../ttyUSB1");
    tree.stableLink("by-path", "pci-broken", "../../ttyUSB");
    std::ofstream(tree.dev() + "/serial/by-id/not-a-link") << "ttyS0\n";

    std::vector<serial::PortDetails> ports = serial::ScanPorts(ScanOf(tree));
    std::sort(
        ports.begin(), ports.end(),
        [](const serial::PortDetails& a, const serial::PortDetails& b) { return a.name < b.name; });
    using Names = std::vector<std::string>;
    struct Expected {
        const char* name;
        Names byId;
        Names byPath;
    };
    const Expected expected[] = {
        {"ttyACM0", {modem}, {}},
        {"ttyS0", {}, {}},
        {"ttyUSB1", {ftdi}, {socket, socketV2}},
        {"ttyUSB10", {ch340}, {}},
    };
    ASSERT_EQ(ports.size(), std::size(expected));
    for (std::size_t i = 0; i < ports.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(ports[i].name, expected[i].name);
        EXPECT_EQ(ports[i].byId, expected[i].byId);
        EXPECT_EQ(ports[i].byPath, expected[i].byPath);
    }
}

// Without a terminal class the node names tell which ports there are; their
// stable names are found all the same.
TEST(PortScan, StableNamesOfPortsFoundByNodeName) {
    FakeDeviceTree tree;
    tree.node("ttyUSB0");
    tree.node("ttyS4");
    const std::string id = tree.stableLink("by-id", "usb-Prolific-if00-port0", "../../ttyUSB0");
    const std::vector<serial::PortDetails> ports = serial::ScanPorts(ScanOf(tree));
    ASSERT_EQ(ports.size(), 2u);
    for (const serial::PortDetails& port : ports) {
        SCOPED_TRACE(port.name);
        EXPECT_EQ(port.byId, port.name == "ttyUSB0" ? std::vector<std::string>{id}
                                                    : std::vector<std::string>{});
        EXPECT_TRUE(port.byPath.empty());
    }
}

TEST(PortDiscovery, TextOrderWithDuplicatesKept) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(serial::SortPortNames({"ttyUSB2", "ttyUSB10", "ttyS1", "ttyACM0", "ttyS1", "ttyS0"}),
              (Names{"ttyACM0", "ttyS0", "ttyS1", "ttyS1", "ttyUSB10", "ttyUSB2"}));
    EXPECT_EQ(serial::SortPortNames({"ttyusb1", "ttyUSB0"}), (Names{"ttyUSB0", "ttyusb1"}));
    EXPECT_EQ(serial::SortPortNames({"ttyusb0", "ttyUSB0"}), (Names{"ttyUSB0", "ttyusb0"}));
    EXPECT_TRUE(serial::SortPortNames({}).empty());
    // Whatever the system has, the names come sorted and open as typed.
    const Names found = serial::DiscoverPortNames();
    EXPECT_EQ(found, serial::SortPortNames(found));
    for (const std::string& name : found)
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
}

} // namespace
} // namespace dalmora::test
