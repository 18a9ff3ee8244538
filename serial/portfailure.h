// The sentences that say why a port could not be opened: one per case, each
// with its parts (the port's name, the gateway's host, ...), in English and
// in Chinese. The command line prints the one of its language; the window
// shows the Chinese, or its English translation (app/openerror.h).
#pragma once

#include "serial/channel.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace dalmora::serial {

enum class OpenSentence : std::uint8_t {
    BadName,
    NoName,
    PathNotFolder,
    NoSuchDevice,
    PermissionDeniedGroup,
    PermissionDenied,
    BusyUnknown,
    BusyHolder,
    NotSerial,
    IsFolder,
    NotResponding,
    SettingsRefused,
    CannotOpen,
    BadGatewayName,
    HostNotFound,
    LookupTimeout,
    ConnectionRefused,
    Unreachable,
    ConnectTimeout,
    GatewaySilent,
    OptionRefused,
    GatewaySettingsRefused,
    GatewayClosedSaying,
    GatewayClosed,
    CannotConnect,
};
inline constexpr std::size_t OpenSentenceCount = 25;

// The English of each sentence, its parts as %1, %2, ...
const char* OpenSentenceEnglish(OpenSentence sentence);
// Its Chinese, the same parts in the same places: the text of the window (and
// the source of its English translation) and of the command line in Chinese.
const char* OpenSentenceChinese(OpenSentence sentence);
// The Chinese of the address of a host name with several that failed last:
// %1 the address, then the counts and the host (see ChineseOpenError).
const char* OpenAddressDetailChinese(bool allTried);

struct OpenErrorCause {
    OpenErrorCause() = default;
    OpenErrorCause(OpenSentence sentence_, std::vector<std::string> parts_)
        : sentence(sentence_), parts(std::move(parts_)) {}

    OpenSentence sentence = OpenSentence::CannotOpen;
    std::vector<std::string> parts; // %1, %2, ...
    // Of a host name with several addresses, the one whose failure this was;
    // `tried` < `addresses` when the time ran out before all were tried.
    std::string address;
    std::size_t tried = 0;
    std::size_t addresses = 0;
    std::string host;

    bool namesAddress() const { return addresses > 1 && !address.empty(); }
};

// Why `path` (a device path or a gateway URL) failed to open.
OpenErrorCause ExplainOpenError(const PortFailure& failure, const std::string& path);

// The English line of a cause: the sentence with its parts, and the address
// of a host name with several inside its full stop.
std::string EnglishOpenError(const OpenErrorCause& cause);
// The same in Chinese.
std::string ChineseOpenError(const OpenErrorCause& cause);

// A few words for the failure alone (the system's error text where there is
// one), for a trace.
std::string FailureWords(const PortFailure& failure);

} // namespace dalmora::serial
