// The serial ports that the system knows, by the names that the port
// channel opens (ttyUSB0, ttyS0, ...).
#pragma once

#include <QStringList>

#include <functional>
#include <string>

namespace dalmora {

// The names in text order (character by character, letter case aside, so
// "ttyUSB10" comes before "ttyUSB2"); equal names are all kept.
QStringList SortPortNames(QStringList names);

// The ports of the system, sorted as above; empty when there are none.
//
// The names are those that QSerialPortInfo::availablePorts() gives, found by
// the same rules, but read straight from the kernel's device tree: Qt asks
// udev for every terminal device with all its properties (thousands of file
// opens for the sixty-odd virtual consoles of an ordinary machine), which
// was the largest single cost of the window's start-up.
QStringList DiscoverPortNames();

// Where and how DiscoverPortNames looks; the defaults are the system's.
struct PortScan {
    // The mount point of the kernel's device tree.
    std::string sysfs = "/sys";
    // The device node folder, read by name when the tree has no terminal
    // class to read.
    std::string dev = "/dev";
    // Whether an 8250-type port at this device node has a UART behind it
    // (such ports are listed only then); by default the node is opened and
    // asked for its serial settings.
    std::function<bool(const std::string& node)> hasUart;
};

// The ports found under `scan`, unsorted. A terminal device is a port when it
// has a parent device (an 8250-type one only when hasUart says so), or,
// without one, when it is a Bluetooth port rfcomm0 to rfcomm255, a tty0tty
// null-modem end (tnt...) or a USB gadget port (ttyGS...); a '!' in a
// device's name stands for '/'. Where the terminal class cannot be read at
// all, the ports are the device nodes (no folders, no links) whose names
// begin, letter case aside, with ttyS, ttyO, ttyUSB, ttyACM, ttyGS, ttyMI,
// ttymxc, ttyAMA, ttyTHS, rfcomm, ircomm or tnt.
QStringList ScanPortNames(const PortScan& scan);

} // namespace dalmora
