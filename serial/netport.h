// Serial ports behind serial-over-IP gateways, named as URLs:
//
//   tcp://HOST:PORT      a raw TCP connection; the gateway's own line
//                        settings apply
//   rfc2217://HOST:PORT  Telnet with the COM-PORT-OPTION (RFC 2217): the line
//                        is set to 38400 8N1 without flow control and the
//                        gateway's receive buffer purged, as for a local port
//
// HOST is an IPv4 address, an IPv6 address in brackets ([::1]) or a host
// name; of a name with several addresses each is tried in turn, the next
// while the one before still tries (RFC 8305), all within ConnectBound. Only
// the address named is connected to; nothing listens.
//
// A gateway that closes the connection before the open has settled (ser2net
// does when its device is missing or another client holds the line) makes
// the open fail, and what it said then is its cause. A poll of an open
// gateway takes a bounded number of bytes in a bounded time, whatever they
// carry, and never waits to send Telnet answers.
//
// The channel reaches a gateway through the same SerialDevice seam as a
// local terminal: NetworkSerialDevice() is the device for these names, and
// SystemSerialDevice() chooses between it and the terminal device by the
// name. A connection that the gateway drops is a device that hung up.
#pragma once

#include "serial/serialdevice.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace dalmora {

// Opening a gateway: the name lookup and the connection together take at most
// ConnectBound; an RFC 2217 gateway then has AnswerBound more to agree to the
// option and answer the line settings and the purge.
inline constexpr std::chrono::milliseconds ConnectBound{2000};
inline constexpr std::chrono::milliseconds AnswerBound{1000};

struct NetworkPortName {
    bool rfc2217 = false;
    std::string host; // without the brackets of an IPv6 address
    std::string port; // decimal, 1 to 65535
};

// True when the name has the form of a gateway's URL (tcp:// or rfc2217://,
// the scheme in any case), well-formed or not.
bool IsNetworkPortName(std::string_view name);
// The parts of a well-formed gateway URL; nothing for any other name.
std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name);

// The line that names why a gateway could not be opened or reached, for the
// error of a failed open of `name` (a gateway URL): with the gateway's own
// words when it closed the connection during the last open of `name`, and
// the address that failed last when the name has several.
std::string DescribeNetworkOpenError(int error, const std::string& name);

// The device for gateway URLs.
SerialDevice& NetworkSerialDevice();
// The device for every port name: gateway URLs through NetworkSerialDevice(),
// everything else through PosixSerialDevice().
SerialDevice& SystemSerialDevice();

} // namespace dalmora
