// The line as a channel: what the port record needs of an open line, whatever
// carries it (a local serial device, a raw TCP connection, an RFC 2217
// gateway), and why opening or using one failed.
//
// A port name chooses its transport once, when the port opens
// (SystemSerialDevice(), serial/portname.h); from then on the record speaks
// only to the channel it got.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dalmora::serial {

enum class Parity : std::uint8_t { None, Odd, Even, Mark, Space };

// Plain line settings; flow control is always off.
struct LineSettings {
    std::uint32_t baud = 38400;
    std::uint8_t dataBits = 8;
    Parity parity = Parity::None;
    std::uint8_t stopBits = 1;
    friend bool operator==(const LineSettings&, const LineSettings&) = default;
};

// The controller's line: 38400 baud, 8 data bits, no parity, one stop bit.
inline constexpr LineSettings ControllerLine{};

// Why an open, or a read or write on an open channel, failed. The numbers
// are this library's own and carry no meaning outside it.
enum class PortError : std::uint8_t {
    None = 0,
    // The name.
    NoName,         // nothing was named
    BadName,        // no device can have this name (a URL of another scheme, a NUL)
    BadGatewayName, // a tcp:// or rfc2217:// name that is not well-formed
    // A local device.
    NoSuchPort,    // nothing of that name, or the device is gone
    PathNotFolder, // a part of the path is not a folder
    PermissionDenied,
    Busy,      // another program holds the port (lock file or lock)
    NotSerial, // no terminal device
    IsFolder,
    NotResponding,   // input/output error at the open
    SettingsRefused, // the line settings were not taken (device or gateway)
    // A gateway.
    HostNotFound,
    LookupTimeout,     // no answer from the name server in time
    ConnectionRefused, // nothing listens
    Unreachable,       // no route to the network or host
    ConnectTimeout,
    GatewaySilent, // connected, but no answer to the RFC 2217 negotiation in time
    OptionRefused, // the gateway refused the COM-PORT-OPTION
    GatewayClosed, // the gateway closed the connection during the open
    // An open channel.
    Unplugged, // the device or the connection is gone for good
    // Anything else; the system error says what.
    Other,
};

// A failure: its kind, the system's error number where the system gave one
// (0 otherwise), and what a gateway told about it.
struct PortFailure {
    PortFailure() = default;
    PortFailure(PortError kind_, int system_ = 0) : kind(kind_), system(system_) {}

    PortError kind = PortError::None;
    int system = 0;
    // The words a gateway sent before it closed the connection (GatewayClosed).
    std::string words;
    // Of a host name with several addresses: the one whose failure this is,
    // how many were tried in time, and how many there were.
    std::string address;
    std::size_t tried = 0;
    std::size_t addresses = 0;

    explicit operator bool() const { return kind != PortError::None; }
};

// The outcome of a read, a write or a count of waiting bytes.
struct IoResult {
    std::size_t count = 0;
    PortError error = PortError::None;
    int system = 0;

    bool failed() const { return error != PortError::None; }
    static IoResult Done(std::size_t n) { return {n, PortError::None, 0}; }
    static IoResult Failed(PortError kind, int system) { return {0, kind, system}; }
};

// An open line. Closed by Close() or, at the latest, when destroyed.
class Channel {
public:
    virtual ~Channel() = default;

    // Sets the line; a failure leaves the channel to be closed.
    virtual PortFailure Configure(const LineSettings& line) = 0;
    // Bytes that can be read now, without waiting.
    virtual IoResult BytesWaiting() = 0;
    // True when more bytes arrive within a few milliseconds; asked only when
    // the receive queue was at its limit. A channel that delivers its whole
    // queue at once needs no wait.
    virtual bool MoreArriving() {
        const IoResult waiting = BytesWaiting();
        return !waiting.failed() && waiting.count > 0;
    }
    // True when the other end has hung up or the device has gone away.
    virtual bool HungUp() = 0;
    // Throws away what has been received and not read.
    virtual void Purge() = 0;
    // Reads what is there, at most `count` bytes, without waiting.
    virtual IoResult Read(std::uint8_t* buffer, std::size_t count) = 0;
    // Writes the block; returns within about one second even when the line
    // is stalled, with the bytes that went out.
    virtual IoResult Write(const std::uint8_t* bytes, std::size_t count) = 0;
    virtual void Close() = 0;
    // A descriptor that turns readable when something arrives, for an event
    // loop to watch; -1 when there is none.
    virtual int WaitHandle() const { return -1; }
};

struct OpenedChannel {
    std::unique_ptr<Channel> channel; // null when the open failed
    PortFailure failure;
};

// What a port opens its channel through: the system's transports, chosen by
// the name (SystemSerialDevice()), or a test's stand-in.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;
    // Opens `path` (a device path or a gateway URL, see DevicePathFor)
    // exclusively, without blocking beyond the transport's own bounds.
    virtual OpenedChannel Open(const std::string& path) = 0;
};

// The local serial devices (terminal devices) alone.
SerialDevice& LocalSerialDevice();
// Gateway URLs alone (tcp:// and rfc2217://).
SerialDevice& NetworkSerialDevice();
// Every port name: gateway URLs to NetworkSerialDevice(), the rest to
// LocalSerialDevice().
SerialDevice& SystemSerialDevice();

} // namespace dalmora::serial
