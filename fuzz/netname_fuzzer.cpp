// Fuzzes the reading of a gateway's port name (tcp://HOST:PORT,
// rfc2217://HOST:PORT) and the cause line of a failed open.
//
// Input layout: the bytes are the name as typed (in the port box, in [COM],
// as --port or DALMORA_PORT).
//
// Properties (a violation aborts, which the fuzzer reports as a crash):
// - A name that parses has the form of a gateway's name.
// - Its parts are sound: a host of 1 to 253 bytes without a slash, an '@', a
//   bracket, a blank or a control byte, and without a ':' unless it came in
//   brackets; a port of 1 to 65535 in plain decimal.
// - The parts written back as a name (the host in brackets where it holds a
//   ':') read as the same parts; so does the name with its scheme in other
//   letter case, and with one trailing slash added.
// - The cause line of a failed open, for every error the open gives, is one
//   line that names the port as given.

#include "fuzz/fuzz_support.h"
#include "serial/portname.h"
#include "serial/serialport.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

using dalmora::fuzz::Check;
using dalmora::serial::NetworkPortName;
using dalmora::serial::ParseNetworkPortName;

bool Same(const std::optional<NetworkPortName>& a, const std::optional<NetworkPortName>& b) {
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->rfc2217 == b->rfc2217 && a->host == b->host && a->port == b->port);
}

void CheckParts(const NetworkPortName& parts) {
    Check(!parts.host.empty() && parts.host.size() <= 253, "a host of 1 to 253 bytes");
    for (const char c : parts.host) {
        const auto u = static_cast<unsigned char>(c);
        Check(u > ' ' && u != 0x7F && c != '/' && c != '@' && c != '[' && c != ']',
              "no slash, '@', bracket, blank or control byte in a host");
    }
    Check(!parts.port.empty() && parts.port.size() <= 5 && parts.port[0] != '0',
          "a port in plain decimal");
    unsigned number = 0;
    for (const char c : parts.port) {
        Check(c >= '0' && c <= '9', "a port of digits");
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    Check(number >= 1 && number <= 65535, "a port of 1 to 65535");
}

std::string Written(const NetworkPortName& parts) {
    const bool v6 = parts.host.find(':') != std::string::npos;
    return std::string(parts.rfc2217 ? "rfc2217://" : "tcp://") +
           (v6 ? "[" + parts.host + "]" : parts.host) + ":" + parts.port;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const auto parts = ParseNetworkPortName(name);

    using dalmora::serial::PortError;
    const dalmora::serial::PortFailure failures[] = {
        {PortError::Other, 0},
        {PortError::HostNotFound},
        {PortError::LookupTimeout},
        {PortError::ConnectionRefused, ECONNREFUSED},
        {PortError::Unreachable, ENETUNREACH},
        {PortError::Unreachable, EHOSTUNREACH},
        {PortError::ConnectTimeout, ETIMEDOUT},
        {PortError::GatewaySilent},
        {PortError::OptionRefused},
        {PortError::SettingsRefused},
        {PortError::GatewayClosed, ECONNRESET},
        {PortError::BadGatewayName},
        {PortError::Other, EMFILE},
    };
    for (const dalmora::serial::PortFailure& failure : failures) {
        if (name.empty())
            break; // an empty name is no gateway's, and no text names it
        const std::string line = dalmora::serial::DescribeOpenError(failure, name);
        Check(line.find(name) != std::string::npos, "the cause line names the port");
        // The name's own line breaks aside, the line is one line.
        std::string rest = line;
        rest.replace(rest.find(name), name.size(), "");
        Check(rest.find('\n') == std::string::npos, "the cause line is one line");
    }
    if (!parts)
        return 0;

    Check(dalmora::serial::IsNetworkPortName(name), "a parsed name has a gateway's form");
    CheckParts(*parts);
    Check(Same(ParseNetworkPortName(Written(*parts)), parts), "the parts written back read alike");

    std::string otherCase = name;
    const std::size_t schemeEnd = otherCase.find("://");
    for (std::size_t i = 0; i < schemeEnd; ++i) {
        const auto u = static_cast<unsigned char>(otherCase[i]);
        otherCase[i] = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
    }
    Check(Same(ParseNetworkPortName(otherCase), parts), "the scheme reads in any letter case");
    if (name.back() != '/')
        Check(Same(ParseNetworkPortName(name + "/"), parts), "one trailing slash is allowed");
    return 0;
}
