// Port names, and the choice of transport they make: a device in /dev, a
// path, "COMn", or a serial-over-IP gateway named as a URL:
//
//   tcp://HOST:PORT      a raw TCP connection; the gateway's own line
//                        settings apply (serial/tcpchannel.h)
//   rfc2217://HOST:PORT  Telnet with the COM-PORT-OPTION (RFC 2217): the line
//                        is set to 38400 8N1 without flow control and the
//                        gateway's receive buffer purged, as for a local port
//                        (serial/rfc2217channel.h)
//
// HOST is an IPv4 address, an IPv6 address in brackets ([::1]) or a host
// name (serial/netconnect.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dalmora::serial {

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

// Maps a port name as typed to a device path:
// - a gateway's URL (tcp://, rfc2217://) and an absolute path stay as they
//   are;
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

} // namespace dalmora::serial
