// A scratch copy of the two trees the port discovery reads: the kernel's
// device tree (sys/) and the device node folder (dev/) with udev's stable
// links in dev/serial/by-id and dev/serial/by-path. Removed with the object.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace dalmora::test {

namespace fs = std::filesystem;

// A USB serial adapter as the kernel shows it: the USB device with its ids and
// texts as attribute files, one interface bound to the adapter's driver, and
// the terminal below the interface. The defaults are an FTDI FT232R cable.
struct UsbAdapter {
    std::string usbDevice = "pci0/usb1/1-2"; // the USB device's folder under devices/
    std::string vendorId = "0403";           // idVendor, as the kernel writes it
    std::string productId = "6001";          // idProduct
    std::string manufacturer = "FTDI";       // an empty text: the file is missing
    std::string product = "FT232R USB UART";
    std::string serial = "A50285BI";
    std::string driver = "ftdi_sio"; // the interface's
    std::string port = "ttyUSB0";
    // The terminal in a device folder of its own below the interface, as
    // ftdi_sio places it, or right in the interface's tty/ folder, as cdc_acm.
    bool portFolder = true;
};

// A device tree as the kernel shows it: device folders under devices/ with
// their uevent files and driver links, and the terminal class folder
// class/tty whose entries link to the terminal devices.
class FakeDeviceTree {
public:
    FakeDeviceTree() {
        std::string pattern = (fs::temp_directory_path() / "portscan-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    ~FakeDeviceTree() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    FakeDeviceTree(const FakeDeviceTree&) = delete;
    FakeDeviceTree& operator=(const FakeDeviceTree&) = delete;

    std::string sysfs() const { return (dir_ / "sys").string(); }
    std::string dev() const { return (dir_ / "dev").string(); }

    // A device (a folder with a uevent file) at devices/PATH, bound to
    // `driver` when one is named.
    void device(const std::string& path, const std::string& driver = {},
                const std::string& uevent = {}) {
        const fs::path folder = root() / "devices" / path;
        fs::create_directories(folder);
        Write(folder / "uevent", uevent);
        if (!driver.empty()) {
            const fs::path drivers = root() / "bus/some/drivers" / driver;
            fs::create_directories(drivers);
            fs::create_directory_symlink(drivers, folder / "driver");
        }
    }
    // A terminal device at devices/PATH (its node named after its folder),
    // listed in class/tty the way the kernel lists it: by a relative link.
    void terminal(const std::string& path, bool withNode = true) {
        const std::string name = fs::path(path).filename().string();
        device(path, {}, withNode ? "MAJOR=4\nMINOR=64\nDEVNAME=" + name + "\n" : "MAJOR=4\n");
        Link(path);
    }
    // A class entry whose folder is not a device (no uevent file).
    void brokenTerminal(const std::string& path) {
        fs::create_directories(root() / "devices" / path);
        Link(path);
    }
    void emptyClass() { fs::create_directories(root() / "class/tty"); }
    // The adapter's device folders and its terminal; returns the interface's
    // path under devices/.
    std::string usbAdapter(const UsbAdapter& adapter) {
        device(adapter.usbDevice, "usb");
        const std::pair<const char*, const std::string*> texts[] = {
            {"idVendor", &adapter.vendorId},
            {"idProduct", &adapter.productId},
            {"manufacturer", &adapter.manufacturer},
            {"product", &adapter.product},
            {"serial", &adapter.serial},
        };
        for (const auto& [name, text] : texts)
            if (!text->empty())
                attribute(adapter.usbDevice, name, *text);
        const std::string interface =
            adapter.usbDevice + "/" + fs::path(adapter.usbDevice).filename().string() + ":1.0";
        device(interface, adapter.driver);
        if (adapter.portFolder) {
            device(interface + "/" + adapter.port);
            terminal(interface + "/" + adapter.port + "/tty/" + adapter.port);
        } else {
            terminal(interface + "/tty/" + adapter.port);
        }
        return interface;
    }
    // An attribute file of the device at devices/PATH, as the kernel writes
    // it: the text and a line end.
    void attribute(const std::string& path, const std::string& name, const std::string& text) {
        Write(root() / "devices" / path / name, text + "\n");
    }

    // Entries of the device node folder: a node (a named pipe stands in for
    // a device node, which takes privileges to make), a plain file, a folder
    // and a link.
    void node(const char* name) {
        fs::create_directories(dev());
        ASSERT_EQ(::mkfifo((dev() + '/' + name).c_str(), 0600), 0);
    }
    void file(const char* name) { Write(fs::path(dev()) / name, "x"); }
    void folder(const char* name) { fs::create_directories(fs::path(dev()) / name); }
    void link(const char* name, const char* target) {
        fs::create_directories(dev());
        fs::create_symlink(target, fs::path(dev()) / name);
    }
    // A stable name as udev makes it: dev/serial/KIND/NAME (KIND by-id or
    // by-path) linking to `target`, as a relative link ("../../ttyUSB0").
    // Returns the link's path.
    std::string stableLink(const std::string& kind, const std::string& name,
                           const std::string& target) {
        const fs::path folder = fs::path(dev()) / "serial" / kind;
        fs::create_directories(folder);
        fs::create_symlink(target, folder / name);
        return (folder / name).string();
    }

private:
    fs::path root() const { return dir_ / "sys"; }
    static void Write(const fs::path& path, const std::string& bytes) {
        std::ofstream file(path, std::ios::binary);
        ASSERT_TRUE(file) << path;
        file << bytes;
    }
    void Link(const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        fs::create_directories(root() / "class/tty");
        fs::create_directory_symlink(fs::path("../../devices") / path, root() / "class/tty" / name);
    }

    fs::path dir_;
};

} // namespace dalmora::test
