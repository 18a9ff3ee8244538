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

// The Chinese text uses the same %n numbering as the English, so one parts list fills both.
struct SentenceText {
    OpenSentence sentence;
    const char* english;
    const char* chinese; // the design's language, the same parts in the same places
};

// The rows are indexed by OpenSentence's value. The two static_asserts below keep the table
// complete and in that order.
constexpr SentenceText Sentences[] = {
    {OpenSentence::BadName,
     "Not a valid port name: give a device name (ttyUSB0), a path, or a gateway as "
     "tcp://HOST:PORT or rfc2217://HOST:PORT.",
     "串口名称无效：请给出设备名称（ttyUSB0）、路径，或以 "
     "tcp://主机:端口 或 rfc2217://主机:端口 给出网关。"},
    {OpenSentence::NoName, "No serial port was named.", "没有指定串口。"},
    {OpenSentence::PathNotFolder, "No such device: %1 (a part of the path is not a folder).",
     "没有这个设备：%1（路径中有一部分不是文件夹）。"},
    {OpenSentence::NoSuchDevice, "No such device: %1.", "没有这个设备：%1。"},
    {OpenSentence::PermissionDeniedGroup,
     "Permission denied for %1. Your user is not in the group '%2' that owns %3; add it (sudo "
     "usermod -aG %4 $USER) and log out and in again.",
     "没有权限打开 %1。您的用户不在拥有 %3 的用户组“%2”中；请加入该组（sudo "
     "usermod -aG %4 $USER），然后注销并重新登录。"},
    {OpenSentence::PermissionDenied, "Permission denied for %1.", "没有权限打开 %1。"},
    {OpenSentence::BusyUnknown, "%1 is busy: it is in use by another program.",
     "%1 正忙：另一个程序正在使用它。"},
    {OpenSentence::BusyHolder, "%1 is busy: it is in use by %2.", "%1 正忙：%2 正在使用它。"},
    {OpenSentence::NotSerial, "%1 is not a serial device.", "%1 不是串口设备。"},
    {OpenSentence::IsFolder, "%1 is a folder, not a serial device.", "%1 是文件夹，不是串口设备。"},
    {OpenSentence::NotResponding, "%1 does not respond (input/output error).",
     "%1 没有响应（输入/输出错误）。"},
    {OpenSentence::SettingsRefused,
     "%1 does not accept the line settings (38400 baud, 8 data bits, no parity, one stop bit).",
     "%1 不接受线路设置（38400 波特，8 个数据位，无校验，1 个停止位）。"},
    {OpenSentence::CannotOpen, "Cannot open %1: %2.", "无法打开 %1：%2。"},
    {OpenSentence::BadGatewayName,
     "Not a valid gateway address: %1 (give tcp://HOST:PORT or rfc2217://HOST:PORT, an IPv6 "
     "address in brackets).",
     "网关地址无效：%1（请给出 tcp://主机:端口 或 rfc2217://主机:端口，IPv6 "
     "地址放在方括号中）。"},
    {OpenSentence::HostNotFound, "No such host: the name %1 of %2 was not found.",
     "没有这个主机：找不到 %2 中的主机名 %1。"},
    {OpenSentence::LookupTimeout,
     "The name %1 of %2 could not be looked up within %3 s (no answer from the name server).",
     "%3 秒内查不到 %2 中的主机名 %1（名称服务器没有应答）。"},
    {OpenSentence::ConnectionRefused,
     "The connection to %1 was refused: nothing listens on port %2 of %3.",
     "连接 %1 被拒绝：%3 的端口 %2 上没有程序在监听。"},
    {OpenSentence::Unreachable, "No route to %1 (%2): the network or the host is unreachable.",
     "没有到 %1（%2）的路由：网络或主机不可达。"},
    {OpenSentence::ConnectTimeout, "The connection to %1 timed out: no answer from %2 within %3 s.",
     "连接 %1 超时：%2 在 %3 秒内没有应答。"},
    {OpenSentence::GatewaySilent,
     "The gateway at %1 accepted the connection but did not answer the RFC 2217 negotiation "
     "within %2 s (timed out).",
     "%1 的网关接受了连接，但在 %2 秒内没有应答 RFC 2217 协商（超时）。"},
    {OpenSentence::OptionRefused,
     "The gateway at %1 refused the COM-PORT-OPTION: it does not take line settings by RFC 2217 "
     "(a raw port is opened as %2).",
     "%1 的网关拒绝了 COM-PORT-OPTION：它不按 RFC 2217 接受线路设置（原始端口"
     "请用 %2 打开）。"},
    {OpenSentence::GatewaySettingsRefused,
     "The gateway at %1 refused the line settings (38400 baud, 8 data bits, no parity, one stop "
     "bit, no flow control).",
     "%1 的网关拒绝了线路设置（38400 波特，8 个数据位，无校验，1 个停止位，"
     "无流控）。"},
    {OpenSentence::GatewayClosedSaying,
     "The gateway at %1 closed the connection during the open; it said: \"%2\".",
     "%1 的网关在打开时关闭了连接；它说：“%2”。"},
    {OpenSentence::GatewayClosed,
     "The gateway at %1 closed the connection during the open (its device may be missing or in "
     "use by another client).",
     "%1 的网关在打开时关闭了连接（它的设备可能不存在，或正被另一个客户端使用）。"},
    {OpenSentence::CannotConnect, "Cannot connect to %1: %2.", "无法连接 %1：%2。"},
};
static_assert(std::size(Sentences) == OpenSentenceCount);

// Checks that each row's sentence equals its index, so OpenSentenceEnglish and OpenSentenceChinese
// can index by casting with no search.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(Sentences); ++i)
        if (static_cast<std::size_t>(Sentences[i].sentence) != i)
            return false;
    return true;
}
static_assert(InOrder(), "one sentence per OpenSentence, in its order");

bool ProcessHasGroup(gid_t gid) {
    // The effective group is tested on its own, since getgroups is not required to include it.
    if (::getegid() == gid)
        return true;
    // getgroups with a size of 0 returns the count. The second call's own count, got, bounds the
    // loop, so a list that shrinks between the calls is still read within range.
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
    // A failed stat, the root group (gid 0), or a group the process already has all yield "",
    // which leads to the plain PermissionDenied sentence.
    if (::stat(path.c_str(), &st) != 0 || st.st_gid == 0 || ProcessHasGroup(st.st_gid))
        return {};
    const group* g = ::getgrgid(st.st_gid);
    // getgrgid gives null when the group has no entry in the group database.
    if (g == nullptr || g->gr_name == nullptr)
        return {};
    return g->gr_name;
}

// "2" for two seconds, "1.5" for one and a half.
std::string Seconds(std::chrono::milliseconds time) {
    const auto ms = time.count();
    std::string text = std::to_string(ms / 1000);
    // Only one decimal digit is kept, and it is cut rather than rounded: 1250 ms gives "1.2", 2000
    // ms gives "2".
    if (ms % 1000 != 0)
        text += "." + std::to_string((ms % 1000) / 100);
    return text;
}

std::string SystemText(int error) {
    return std::strerror(error);
}

OpenErrorCause LocalCause(const PortFailure& failure, const std::string& path) {
    using S = OpenSentence;
    // Kinds with a device sentence return here. Every other kind breaks out to CannotOpen, with
    // strerror of failure.system as part 2.
    switch (failure.kind) {
    case PortError::NoSuchPort:
        return {S::NoSuchDevice, {path}};
    case PortError::PathNotFolder:
        return {S::PathNotFolder, {path}};
    case PortError::PermissionDenied: {
        const std::string group = MissingGroup(path);
        if (group.empty())
            return {S::PermissionDenied, {path}};
        // PermissionDeniedGroup uses four parts, %1 path, %2 group, %3 path, %4 group, so path and
        // group each appear twice.
        return {S::PermissionDeniedGroup, {path, group, path, group}};
    }
    case PortError::Busy: {
        const std::string holder = PortHolder(path);
        // With no holder name from the port lock, the sentence just says another program.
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
    // No kind of a device: the system's error says what.
    case PortError::None:
    case PortError::NoName:
    case PortError::BadName:
    case PortError::BadGatewayName:
    case PortError::HostNotFound:
    case PortError::LookupTimeout:
    case PortError::ConnectionRefused:
    case PortError::Unreachable:
    case PortError::ConnectTimeout:
    case PortError::GatewaySilent:
    case PortError::OptionRefused:
    case PortError::GatewayClosed:
    case PortError::Unplugged:
    case PortError::Other:
        break;
    }
    return {S::CannotOpen, {path, SystemText(failure.system)}};
}

OpenErrorCause GatewayCause(const PortFailure& failure, const std::string& name) {
    using S = OpenSentence;
    const auto parsed = ParseNetworkPortName(name);
    // Any unparsable name gives BadGatewayName whatever the kind, so parsed is known to hold a
    // value below.
    if (failure.kind == PortError::BadGatewayName || !parsed)
        return {S::BadGatewayName, {name}};
    const std::string& host = parsed->host;
    // The connect bound's text serves both the lookup timeout and the connect timeout sentences.
    const std::string connect = Seconds(ConnectBound);
    // No kind of a gateway: the system's error says what.
    OpenErrorCause cause{S::CannotConnect, {name, SystemText(failure.system)}};
    switch (failure.kind) {
    case PortError::HostNotFound:
        cause = {S::HostNotFound, {host, name}};
        break;
    case PortError::LookupTimeout:
        cause = {S::LookupTimeout, {host, name, connect}};
        break;
    case PortError::ConnectionRefused:
        // The parts follow the sentence "refused: nothing listens on port %2 of %3": the name,
        // then the port, then the host.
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
        // When the gateway sent words before closing, they are quoted. Otherwise the sentence
        // names the likely causes.
        cause = failure.words.empty()
                    ? OpenErrorCause{S::GatewayClosed, {name}}
                    : OpenErrorCause{S::GatewayClosedSaying, {name, failure.words}};
        break;
    case PortError::None:
    case PortError::NoName:
    case PortError::BadName:
    case PortError::BadGatewayName:
    case PortError::NoSuchPort:
    case PortError::PathNotFolder:
    case PortError::PermissionDenied:
    case PortError::Busy:
    case PortError::NotSerial:
    case PortError::IsFolder:
    case PortError::NotResponding:
    case PortError::Other:
        break;
    }
    // The address details are copied for every kind. The text builders use them only when
    // namesAddress() says the cause names an address.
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
    // The checks run in a set order. NoName wins, and an empty path also counts as NoName unless
    // the kind is BadName. Neither of these sentences takes a path part.
    if (failure.kind == PortError::NoName || (path.empty() && failure.kind != PortError::BadName))
        return {OpenSentence::NoName, {}};
    if (failure.kind == PortError::BadName)
        return {OpenSentence::BadName, {}};
    if (IsNetworkPortName(path))
        return GatewayCause(failure, path);
    return LocalCause(failure, path);
}

const char* OpenSentenceChinese(OpenSentence sentence) {
    return Sentences[static_cast<std::size_t>(sentence)].chinese;
}

// Here %1 is the address in both forms. When all were tried, %2 is the count and %3 the host.
// Otherwise %2 is the tried count, %3 the total and %4 the host, matching the parts that
// ChineseOpenError passes.
const char* OpenAddressDetailChinese(bool allTried) {
    // English: " (%1, the last of the %2 addresses of %3)", or
    // " (%1, the last of %2 of the %3 addresses of %4 tried in time)"
    return allTried ? "（%1，%3 的 %2 个地址中的最后一个）"
                    : "（%1，%4 的 %3 个地址中及时试过的 %2 个里的最后一个）";
}

namespace {

// `text` with each %n put in as part n, in one pass (a part may hold a "%").
std::string Filled(std::string_view text, const std::vector<std::string>& parts) {
    std::string filled;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Only %1 to %9 are placeholders. A '%' followed by anything else is copied as it stands.
        // A number beyond the parts drops the placeholder, so "%3" with two parts becomes nothing.
        // A part's own "%1" is never expanded again.
        if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(text[i + 1] - '1');
            if (n < parts.size())
                filled += parts[n];
            ++i;
            continue;
        }
        filled += c;
    }
    return filled;
}

} // namespace

std::string EnglishOpenError(const OpenErrorCause& cause) {
    std::string text = Filled(OpenSentenceEnglish(cause.sentence), cause.parts);
    // Of a name with several addresses, the one whose failure this was.
    if (cause.namesAddress() && !text.empty() && text.back() == '.') {
        text.pop_back();
        text += " (" + cause.address + ", the last of ";
        // Fewer tried than known means the time ran out before every address was tried.
        if (cause.tried < cause.addresses)
            text += std::to_string(cause.tried) + " of the " + std::to_string(cause.addresses) +
                    " addresses of " + cause.host + " tried in time).";
        else
            text += "the " + std::to_string(cause.addresses) + " addresses of " + cause.host + ").";
    }
    return text;
}

std::string ChineseOpenError(const OpenErrorCause& cause) {
    std::string text = Filled(OpenSentenceChinese(cause.sentence), cause.parts);
    if (!cause.namesAddress())
        return text;
    // All counts as true whenever tried reaches or passes the number of addresses, matching the
    // English branch.
    const bool all = cause.tried >= cause.addresses;
    const std::string detail =
        all ? Filled(OpenAddressDetailChinese(true),
                     {cause.address, std::to_string(cause.addresses), cause.host})
            : Filled(OpenAddressDetailChinese(false),
                     {cause.address, std::to_string(cause.tried), std::to_string(cause.addresses),
                      cause.host});
    // Before the sentence's full stop.
    const std::string stop = "。";
    // The detail goes before the final full stop (3 bytes in UTF-8). A text without that ending
    // gets the detail appended.
    if (text.size() >= stop.size() &&
        text.compare(text.size() - stop.size(), stop.size(), stop) == 0)
        text.insert(text.size() - stop.size(), detail);
    else
        text += detail;
    return text;
}

std::string DescribeOpenError(const PortFailure& failure, const std::string& path) {
    // An absent failure gives an empty text rather than a sentence.
    if (!failure)
        return {};
    return EnglishOpenError(ExplainOpenError(failure, path));
}

std::string FailureWords(const PortFailure& failure) {
    // A system error number takes precedence: its strerror text is used whatever the kind.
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
    case PortError::PathNotFolder:
    case PortError::PermissionDenied:
    case PortError::Busy:
    case PortError::NotSerial:
    case PortError::IsFolder:
    case PortError::NotResponding:
    case PortError::ConnectionRefused:
    case PortError::Unreachable:
    case PortError::ConnectTimeout:
    case PortError::Other:
        break;
    }
    // Kinds with no words of their own, and the kinds listed just above, give "failed".
    return "failed";
}

} // namespace dalmora::serial
