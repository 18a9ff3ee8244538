// Why a port could not be opened, in sentences.
#include "serial/portfailure.h"

#include "serial/netconnect.h"
#include "serial/portlock.h"
#include "serial/portname.h"
#include "serial/serialport.h"

#include <array>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

struct SentenceText {
    OpenSentence sentence;
    const char* english;
};

constexpr SentenceText Sentences[] = {
    {OpenSentence::BadName,
     "Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as "
     "tcp://HOST:PORT or rfc2217://HOST:PORT."},
    {OpenSentence::NoName, "No serial port was named."},
    {OpenSentence::PathNotFolder, "No such device: %1 (a part of the path is not a folder)."},
    {OpenSentence::NoSuchDevice, "No such device: %1."},
    {OpenSentence::PermissionDeniedGroup,
     "Permission denied for %1. Your user is not in the group '%2' that owns %3; add it (sudo "
     "usermod -aG %4 $USER) and log out and in again."},
    {OpenSentence::PermissionDenied, "Permission denied for %1."},
    {OpenSentence::BusyUnknown, "%1 is busy: it is in use by another program."},
    {OpenSentence::BusyHolder, "%1 is busy: it is in use by %2."},
    {OpenSentence::NotSerial, "%1 is not a serial device."},
    {OpenSentence::IsFolder, "%1 is a folder, not a serial device."},
    {OpenSentence::NotResponding, "%1 does not respond (input/output error)."},
    {OpenSentence::SettingsRefused,
     "%1 does not accept the line settings (38400 baud, 8 data bits, no parity, one stop bit)."},
    {OpenSentence::CannotOpen, "Cannot open %1: %2."},
    {OpenSentence::BadGatewayName,
     "Not a valid gateway address: %1 (give tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 "
     "address in brackets)."},
    {OpenSentence::HostNotFound, "No such host: the name %1 of %2 was not found."},
    {OpenSentence::LookupTimeout,
     "The name %1 of %2 could not be looked up within %3 s (no answer from the name server)."},
    {OpenSentence::ConnectionRefused,
     "The connection to %1 was refused: nothing listens on port %2 of %3."},
    {OpenSentence::Unreachable, "No route to %1 (%2): the network or the host is unreachable."},
    {OpenSentence::ConnectTimeout,
     "The connection to %1 timed out: no answer from %2 within %3 s."},
    {OpenSentence::GatewaySilent,
     "The gateway at %1 accepted the connection but did not answer the RFC 2217 negotiation "
     "within %2 s (timed out)."},
    {OpenSentence::OptionRefused,
     "The gateway at %1 refused the COM-PORT-OPTION: it does not take line settings by RFC 2217 "
     "(a raw port is opened as %2)."},
    {OpenSentence::GatewaySettingsRefused,
     "The gateway at %1 refused the line settings (38400 baud, 8 data bits, no parity, one stop "
     "bit, no flow control)."},
    {OpenSentence::GatewayClosedSaying,
     "The gateway at %1 closed the connection during the open; it said: \"%2\"."},
    {OpenSentence::GatewayClosed,
     "The gateway at %1 closed the connection during the open (its device may be missing or in "
     "use by another client)."},
    {OpenSentence::CannotConnect, "Cannot connect to %1: %2."},
};
static_assert(std::size(Sentences) == OpenSentenceCount);

constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(Sentences); ++i)
        if (static_cast<std::size_t>(Sentences[i].sentence) != i)
            return false;
    return true;
}
static_assert(InOrder(), "one sentence per OpenSentence, in its order");

bool ProcessHasGroup(gid_t gid) {
    if (::getegid() == gid)
        return true;
    const int n = ::getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(n));
    const int got = ::getgroups(n, groups.data());
    for (int i = 0; i < got; ++i)
        if (groups[static_cast<std::size_t>(i)] == gid)
            return true;
    return false;
}

// For a permission error: the group that owns the device, when the user is
// not in it (and it is not the superuser's own group); empty otherwise.
std::string MissingGroup(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 || ProcessHasGroup(st.st_gid))
        return {};
    const group* g = ::getgrgid(st.st_gid);
    if (g == nullptr || g->gr_name == nullptr)
        return {};
    return g->gr_name;
}

// "2" for two seconds, "1.5" for one and a half.
std::string Seconds(std::chrono::milliseconds time) {
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0)
        text += "." + std::to_string((ms % 1000) / 100);
    return text;
}

std::string SystemText(int error) {
    return std::strerror(error);
}

OpenErrorCause LocalCause(const PortFailure& failure, const std::string& path) {
    using S = OpenSentence;
    switch (failure.kind) {
    case PortError::NoSuchPort:
        return {S::NoSuchDevice, {path}};
    case PortError::PathNotFolder:
        return {S::PathNotFolder, {path}};
    case PortError::PermissionDenied: {
        const std::string group = MissingGroup(path);
        if (group.empty())
            return {S::PermissionDenied, {path}};
        return {S::PermissionDeniedGroup, {path, group, path, group}};
    }
    case PortError::Busy: {
        const std::string holder = PortHolder(path);
        if (holder.empty())
            return {S::BusyUnknown, {path}};
        return {S::BusyHolder, {path, holder}};
    }
    case PortError::NotSerial:
        return {S::NotSerial, {path}};
    case PortError::IsFolder:
        return {S::IsFolder, {path}};
    case PortError::NotResponding:
        return {S::NotResponding, {path}};
    case PortError::SettingsRefused:
        return {S::SettingsRefused, {path}};
    default:
        return {S::CannotOpen, {path, SystemText(failure.system)}};
    }
}

OpenErrorCause GatewayCause(const PortFailure& failure, const std::string& name) {
    using S = OpenSentence;
    const auto parsed = ParseNetworkPortName(name);
    if (failure.kind == PortError::BadGatewayName || !parsed)
        return {S::BadGatewayName, {name}};
    const std::string& host = parsed->host;
    const std::string connect = Seconds(ConnectBound);
    OpenErrorCause cause;
    switch (failure.kind) {
    case PortError::HostNotFound:
        cause = {S::HostNotFound, {host, name}};
        break;
    case PortError::LookupTimeout:
        cause = {S::LookupTimeout, {host, name, connect}};
        break;
    case PortError::ConnectionRefused:
        cause = {S::ConnectionRefused, {name, parsed->port, host}};
        break;
    case PortError::Unreachable:
        cause = {S::Unreachable, {host, name}};
        break;
    case PortError::ConnectTimeout:
        cause = {S::ConnectTimeout, {name, host, connect}};
        break;
    case PortError::GatewaySilent:
        cause = {S::GatewaySilent, {name, Seconds(AnswerBound)}};
        break;
    case PortError::OptionRefused:
        cause = {S::OptionRefused,
                 {name, "tcp://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) +
                            ":" + parsed->port}};
        break;
    case PortError::SettingsRefused:
        cause = {S::GatewaySettingsRefused, {name}};
        break;
    case PortError::GatewayClosed:
    case PortError::Unplugged:
        cause = failure.words.empty()
                    ? OpenErrorCause{S::GatewayClosed, {name}}
                    : OpenErrorCause{S::GatewayClosedSaying, {name, failure.words}};
        break;
    default:
        cause = {S::CannotConnect, {name, SystemText(failure.system)}};
        break;
    }
    cause.address = failure.address;
    cause.tried = failure.tried;
    cause.addresses = failure.addresses;
    cause.host = host;
    return cause;
}

} // namespace

const char* OpenSentenceEnglish(OpenSentence sentence) {
    return Sentences[static_cast<std::size_t>(sentence)].english;
}

OpenErrorCause ExplainOpenError(const PortFailure& failure, const std::string& path) {
    if (failure.kind == PortError::NoName || (path.empty() && failure.kind != PortError::BadName))
        return {OpenSentence::NoName, {}};
    if (failure.kind == PortError::BadName)
        return {OpenSentence::BadName, {}};
    if (IsNetworkPortName(path))
        return GatewayCause(failure, path);
    return LocalCause(failure, path);
}

std::string EnglishOpenError(const OpenErrorCause& cause) {
    const std::string_view english = OpenSentenceEnglish(cause.sentence);
    std::string text;
    for (std::size_t i = 0; i < english.size(); ++i) {
        const char c = english[i];
        if (c == '%' && i + 1 < english.size() && english[i + 1] >= '1' && english[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(english[i + 1] - '1');
            if (n < cause.parts.size())
                text += cause.parts[n];
            ++i;
            continue;
        }
        text += c;
    }
    // Of a name with several addresses, the one whose failure this was.
    if (cause.namesAddress() && !text.empty() && text.back() == '.') {
        text.pop_back();
        text += " (" + cause.address + ", the last of ";
        if (cause.tried < cause.addresses)
            text += std::to_string(cause.tried) + " of the " + std::to_string(cause.addresses) +
                    " addresses of " + cause.host + " tried in time).";
        else
            text += "the " + std::to_string(cause.addresses) + " addresses of " + cause.host + ").";
    }
    return text;
}

std::string DescribeOpenError(const PortFailure& failure, const std::string& path) {
    if (!failure)
        return {};
    return EnglishOpenError(ExplainOpenError(failure, path));
}

std::string FailureWords(const PortFailure& failure) {
    if (failure.system != 0)
        return SystemText(failure.system);
    switch (failure.kind) {
    case PortError::None:
        return "no failure";
    case PortError::NoName:
        return "no name";
    case PortError::BadName:
    case PortError::BadGatewayName:
        return "not a valid name";
    case PortError::NoSuchPort:
        return "no such device";
    case PortError::HostNotFound:
        return "no such host";
    case PortError::LookupTimeout:
        return "no answer from the name server";
    case PortError::GatewaySilent:
        return "no answer to the RFC 2217 negotiation";
    case PortError::OptionRefused:
        return "COM-PORT-OPTION refused";
    case PortError::SettingsRefused:
        return "line settings refused";
    case PortError::GatewayClosed:
        return "the gateway closed the connection";
    case PortError::Unplugged:
        return "the device is gone";
    default:
        return "failed";
    }
}

} // namespace dalmora::serial
