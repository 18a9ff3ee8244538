// The seam between the serial port record and the system: the calls the
// channel needs of a terminal device, and the real device over termios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct termios;

namespace dalmora {

// The system calls behind the channel, one for each operation it needs of the
// device. PosixSerialDevice is the real one; tests put a fake in its place.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Opens the device exclusively, without blocking; a descriptor, or -1 with
    // errno set. Anything that is not a terminal device fails.
    virtual int Open(const std::string& path) = 0;
    virtual bool GetCommState(int fd, termios& tio) = 0;
    virtual bool SetCommState(int fd, const termios& tio) = 0;
    // Bytes waiting to be read, or -1 when the device failed (errno set).
    virtual long WaitingBytes(int fd) = 0;
    // True when the device has hung up or gone away.
    virtual bool HungUp(int fd) = 0;
    virtual void PurgeInput(int fd) = 0;
    // True when more bytes arrive within a few milliseconds; asked only when
    // the receive queue was at its limit. A device that delivers its whole
    // queue at once needs no wait.
    virtual bool MoreArriving(int fd) { return WaitingBytes(fd) > 0; }
    virtual long Read(int fd, std::uint8_t* buffer, std::size_t count) = 0;
    // Writes the block; returns within about one second even when the line is
    // stalled. The number of bytes written, or -1 (errno set).
    virtual long Write(int fd, const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void Close(int fd) = 0;
};

SerialDevice& PosixSerialDevice();

} // namespace dalmora
