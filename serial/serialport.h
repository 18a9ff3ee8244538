// The one serial port that the tool owns: the record, and the three operations
// that open/close it, poll it for received bytes and write whole frames to it.
//
// The line always runs at 38400 baud, 8 data bits, no parity, one stop bit,
// raw, without flow control. The port is held exclusively, with a lock file in
// the lock folder besides (serial/portlock.h), and opens with an empty receive
// queue. A port behind a serial-over-IP gateway (serial/netport.h) takes the
// same path, without a lock file.
#pragma once

#include "serial/netport.h"
#include "serial/serialdevice.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dalmora {

enum PortStatus : std::uint8_t { PortOpenFailed = 2, PortOk = 3 };

inline constexpr std::size_t RxBufferSize = 4096;
// ReadPort delivers at most this many bytes; more waiting are discarded whole.
inline constexpr std::size_t MaxRxDelivered = RxBufferSize - 1;

struct SerialPortRecord {
    std::uint8_t closed = 1;      // 1 while closed, 0 while open
    std::uint8_t status = PortOk; // outcome of the last TogglePort
    int handle = -1;              // the open device; meaningful only while open
    std::uint32_t rxCount = 0;    // bytes of the last ReadPort in rxBuffer
    std::array<std::uint8_t, RxBufferSize> rxBuffer{};

    // errno of the last failed open, 0 after a successful one.
    int lastError = 0;
    // The device path that the last TogglePort tried to open.
    std::string lastPath;
    // Set by ReadPort or WritePort when the open device has gone away (the
    // adapter was pulled, the other side hung up). Cleared by TogglePort.
    bool lost = false;
    // What the last open found about the lock files that the user should be
    // told (serial/portlock.h: PortLockNotes), though the port opened.
    std::vector<std::string> lockNotes;

    SerialDevice* device = &SystemSerialDevice();
};

// The process-wide port record.
extern SerialPortRecord SerialPort;

// Closes the port if it is open; otherwise opens `name` (see DevicePathFor).
void TogglePort(SerialPortRecord& port, std::string_view name);
// Moves what has arrived into rxBuffer and sets rxCount (0 when closed,
// nothing waiting, the input was discarded or the device failed).
void ReadPort(SerialPortRecord& port);
// Writes the block in one call if the port is open and count is not 0.
void WritePort(SerialPortRecord& port, std::uint32_t count, const std::uint8_t* bytes);

// Maps a port name as typed to a device path:
// - a gateway's URL (tcp://, rfc2217://, see serial/netport.h) and an
//   absolute path stay as they are;
// - a relative path (a name with a '/' in it: "./room12", "links/room12") is
//   taken from the current folder, as other serial programs take it;
// - "COMn" (n >= 1) is /dev/ttyS(n-1);
// - any other name is a device in /dev: /dev/NAME. Only where /dev has no
//   such entry and the current folder has one (a link that dalmora-sim
//   --link made) is it ./NAME.
// An empty name maps to an empty path, and so does a name with a NUL in it,
// whose path the system would cut short, and a URL of another scheme
// ("telnet://..."): no open accepts an empty path.
std::string DevicePathFor(std::string_view name);

// One line naming why a device could not be opened (from errno), and for a
// permission error, how to get the right (the group that owns the device).
std::string DescribeOpenError(int error, const std::string& path);

} // namespace dalmora
