// The serial ports that the system knows, by the names that the port
// channel opens (ttyUSB0, ttyS0, ...), and what the kernel's device tree
// says about the adapter behind each.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dalmora::serial {

// The names in text order (character by character, ASCII letter case aside,
// so "ttyUSB10" comes before "ttyUSB2"); equal names are all kept.
std::vector<std::string> SortPortNames(std::vector<std::string> names);

// Where and how the scan looks; the defaults are the system's.
struct PortScan {
    // The mount point of the kernel's device tree.
    std::string sysfs = "/sys";
    // The device node folder, read by name when the tree has no terminal
    // class to read. Its serial/by-id and serial/by-path folders hold the
    // ports' stable names, the links that udev keeps to the nodes.
    std::string dev = "/dev";
    // Whether an 8250-type port at this device node has a UART behind it
    // (such ports are listed only then); by default the node is opened and
    // asked for its serial settings.
    std::function<bool(const std::string& node)> hasUart;
};

// One port and what the device tree tells of it. The texts are empty where
// the tree has nothing to say: only a USB adapter (the USB device that the
// port hangs under, with its idVendor and idProduct files) has them.
struct PortDetails {
    std::string name;         // ttyUSB0
    std::string path;         // the device node, /dev/ttyUSB0
    std::string description;  // the USB device's product text
    std::string manufacturer; // the USB device's manufacturer text
    std::string vendorId;     // four lower-case hex digits
    std::string productId;    // four lower-case hex digits
    std::string serialNumber; // the USB device's serial number text
    // The stable names: the links in /dev/serial/by-id (named after the
    // adapter: maker, product, serial number) and /dev/serial/by-path (named
    // after the socket it is plugged in) that lead to the node, as absolute
    // paths under /dev, sorted. They survive a re-plug that renumbers
    // ttyUSB0 to ttyUSB1, and open as they stand.
    std::vector<std::string> byId;
    std::vector<std::string> byPath;
};

// The ports found under `scan`, unsorted, with their stable names. A
// terminal device is a port when it has a parent device (an 8250-type one
// only when hasUart says so), or, without one, when it is a Bluetooth port
// rfcomm0 to rfcomm255, a tty0tty null-modem end (tnt...) or a USB gadget
// port (ttyGS...); a '!' in a device's name stands for '/'. Where the
// terminal class cannot be read at all, the ports are the device nodes (no
// folders, no links) whose names begin, letter case aside, with ttyS, ttyO,
// ttyUSB, ttyACM, ttyGS, ttyMI, ttymxc, ttyAMA, ttyTHS, rfcomm, ircomm or
// tnt.
std::vector<PortDetails> ScanPorts(const PortScan& scan);

// The names of ScanPorts(scan), unsorted, without reading the adapters' texts.
std::vector<std::string> ScanPortNames(const PortScan& scan);

// The ports of the system, sorted by name as SortPortNames does (ports of
// equal names keep their order); empty when there are none.
//
// The names are those that Qt's QSerialPortInfo::availablePorts() gives,
// found by the same rules, but read straight from the kernel's device tree:
// Qt asks udev for every terminal device with all its properties (thousands
// of file opens for the sixty-odd virtual consoles of an ordinary machine).
std::vector<PortDetails> DiscoverPorts();

// The names of DiscoverPorts(), found without reading the adapters' texts:
// what the window's port list shows.
std::vector<std::string> DiscoverPortNames();

} // namespace dalmora::serial
