// Port names: their forms, the device path each one names, and the transport
// it chooses.
#include "serial/portname.h"

#include "serial/channel.h"
#include "serial/rfc2217channel.h"
#include "serial/tcpchannel.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

constexpr std::string_view TcpScheme = "tcp://";
constexpr std::string_view Rfc2217Scheme = "rfc2217://";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

// Whether anything (a link included, even one that leads nowhere) has this name.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// `name` below the current folder, as an absolute path; the name as it
// stands when the current folder cannot be named.
std::string InCurrentFolder(std::string_view name) {
    while (name.size() >= 2 && name[0] == '.' && name[1] == '/') {
        name.remove_prefix(2);
        while (!name.empty() && name.front() == '/')
            name.remove_prefix(1);
    }
    std::string folder(PATH_MAX, '\0');
    if (::getcwd(folder.data(), folder.size()) == nullptr)
        return std::string(name);
    folder.resize(std::strlen(folder.c_str()));
    if (name.empty() || name == ".")
        return folder;
    return (folder == "/" ? folder : folder + '/') + std::string(name);
}

// "scheme://" at the start: the form of a URL.
bool LooksLikeUrl(std::string_view name) {
    const auto colon = name.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return false;
    for (const char c : name.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

} // namespace

bool IsNetworkPortName(std::string_view name) {
    return StartsWithNoCase(name, TcpScheme) || StartsWithNoCase(name, Rfc2217Scheme);
}

std::optional<NetworkPortName> ParseNetworkPortName(std::string_view name) {
    NetworkPortName out;
    if (StartsWithNoCase(name, TcpScheme)) {
        name.remove_prefix(TcpScheme.size());
    } else if (StartsWithNoCase(name, Rfc2217Scheme)) {
        name.remove_prefix(Rfc2217Scheme.size());
        out.rfc2217 = true;
    } else {
        return std::nullopt;
    }
    // A trailing slash, as URLs are often written, is allowed; a path is not.
    if (!name.empty() && name.back() == '/')
        name.remove_suffix(1);

    std::string_view host;
    std::string_view port;
    if (!name.empty() && name.front() == '[') {
        const auto close = name.find(']');
        if (close == std::string_view::npos || close + 1 >= name.size() || name[close + 1] != ':')
            return std::nullopt;
        host = name.substr(1, close - 1);
        port = name.substr(close + 2);
        if (host.find(':') == std::string_view::npos)
            return std::nullopt; // brackets are for IPv6 addresses only
    } else {
        const auto colon = name.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = name.substr(0, colon);
        port = name.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return std::nullopt; // an IPv6 address needs its brackets
    }
    if (host.empty() || host.size() > 253)
        return std::nullopt;
    for (const char ch : host) {
        const auto u = static_cast<unsigned char>(ch);
        const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                        (u >= '0' && u <= '9') || u == '.' || u == '-' || u == '_' || u == ':' ||
                        u == '%' || u >= 0x80;
        if (!ok)
            return std::nullopt;
    }
    if (port.empty() || port.size() > 5 || port.front() == '0')
        return std::nullopt;
    unsigned number = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (ec != std::errc{} || end != port.data() + port.size() || number < 1 || number > 65535)
        return std::nullopt;
    out.host = std::string(host);
    out.port = std::string(port);
    return out;
}

std::string DevicePathFor(std::string_view name) {
    if (name.empty())
        return {};
    // A NUL would end the path early at the system call, which would then
    // open another device than the one named: refused.
    if (name.find('\0') != std::string_view::npos)
        return {};
    // A gateway's URL is its own name; the network device reads it.
    if (IsNetworkPortName(name))
        return std::string(name);
    if (LooksLikeUrl(name))
        return {};
    if (name.front() == '/')
        return std::string(name);
    if (name.find('/') != std::string_view::npos)
        return InCurrentFolder(name);
    constexpr std::string_view com = "COM";
    if (name.size() > com.size() && name.substr(0, com.size()) == com) {
        const std::string_view digits = name.substr(com.size());
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (ec == std::errc{} && end == digits.data() + digits.size() && digits.front() != '0' &&
            digits.front() != '+' && n >= 1)
            return "/dev/ttyS" + std::to_string(n - 1);
    }
    std::string device = "/dev/" + std::string(name);
    if (!Exists(device) && name != "." && name != "..") {
        std::string here = InCurrentFolder(name);
        if (Exists(here))
            return here;
    }
    return device;
}

namespace {

// Gateway URLs: raw TCP or RFC 2217 by the scheme.
class NetworkDevice final : public SerialDevice {
public:
    OpenedChannel Open(const std::string& path) override {
        const auto name = ParseNetworkPortName(path);
        if (!name)
            return {nullptr, {PortError::BadGatewayName}};
        return name->rfc2217 ? OpenRfc2217Channel(path, *name) : OpenTcpChannel(path, *name);
    }
};

// Gateway URLs to the network transports, everything else to the local one:
// the choice made once, when a port opens.
class SystemDevice final : public SerialDevice {
public:
    OpenedChannel Open(const std::string& path) override {
        return IsNetworkPortName(path) ? NetworkSerialDevice().Open(path)
                                       : LocalSerialDevice().Open(path);
    }
};

} // namespace

SerialDevice& NetworkSerialDevice() {
    static NetworkDevice device;
    return device;
}

SerialDevice& SystemSerialDevice() {
    static SystemDevice device;
    return device;
}

} // namespace dalmora::serial
