// The one serial port that the tool owns: the record, and the three operations
// that open/close it, poll it for received bytes and write whole frames to it.
//
// The line always runs at 38400 baud, 8 data bits, no parity, one stop bit,
// raw, without flow control. The port is held exclusively, with a lock file in
// the lock folder besides (serial/portlock.h), and opens with an empty receive
// queue. A port behind a serial-over-IP gateway (serial/portname.h) takes the
// same path, without a lock file: the name chooses the channel once, at the
// open (serial/channel.h).
#pragma once

#include "serial/channel.h"
#include "serial/portlock.h"
#include "serial/portname.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dalmora::serial {

enum PortStatus : std::uint8_t { PortOpenFailed = 2, PortOk = 3 };

inline constexpr std::size_t RxBufferSize = 4096;
// ReadPort delivers at most this many bytes; more waiting are discarded whole.
inline constexpr std::size_t MaxRxDelivered = RxBufferSize - 1;

struct SerialPortRecord {
    std::uint8_t closed = 1;      // 1 while closed, 0 while open
    std::uint8_t status = PortOk; // outcome of the last TogglePort
    // The open line, and a descriptor that turns readable when it has
    // something (-1 when closed, or when the channel has none).
    std::unique_ptr<Channel> channel;
    int handle = -1;
    std::uint32_t rxCount = 0; // bytes of the last ReadPort in rxBuffer
    std::array<std::uint8_t, RxBufferSize> rxBuffer{};

    // Why the last open failed; no failure after a successful one.
    PortFailure lastError;
    // The device path that the last TogglePort tried to open.
    std::string lastPath;
    // Set by ReadPort or WritePort when the open device has gone away (the
    // adapter was pulled, the other side hung up). Cleared by TogglePort.
    bool lost = false;
    // What the last open found about the lock files that the user should be
    // told (serial/portlock.h: PortLockNotes), though the port opened.
    std::vector<PortLockNote> lockNotes;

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

// One line naming why `path` (a device path or a gateway URL) could not be
// opened: for a permission error, how to get the right (the group that owns
// the device); for a gateway, what it said and which of its addresses failed.
std::string DescribeOpenError(const PortFailure& failure, const std::string& path);

} // namespace dalmora::serial
