// The RFC 2217 transport: Telnet's COM-PORT-OPTION over the gateway's
// connection.
#include "serial/rfc2217channel.h"

#include <cerrno>
#include <map>
#include <memory>

namespace dalmora::serial {

namespace {

// The value of a COM-PORT-OPTION reply as a number (big-endian).
std::uint32_t ValueOf(const std::vector<std::uint8_t>& value) {
    std::uint32_t n = 0;
    for (const std::uint8_t b : value)
        n = (n << 8) | b;
    return n;
}

std::uint8_t ParityCode(Parity parity) {
    switch (parity) {
    case Parity::Odd:
        return telnet::ParityOdd;
    case Parity::Even:
        return telnet::ParityEven;
    case Parity::Mark:
        return telnet::ParityMark;
    case Parity::Space:
        return telnet::ParitySpace;
    case Parity::None:
        break;
    }
    return telnet::ParityNone;
}

} // namespace

void Rfc2217Channel::Take(const std::uint8_t* bytes, std::size_t count) {
    const std::size_t answered = pending_.size();
    codec_.Decode(bytes, count, data_, pending_);
    // A gateway that asks for more than it reads the answers of gets no more
    // answers: they would fill the connection, and the next data would wait
    // behind them.
    if (pending_.size() > answered && pending_.size() + Unsent() > PendingLimit)
        pending_.resize(answered);
}

void Rfc2217Channel::Encode(const std::uint8_t* bytes, std::size_t count,
                            std::vector<std::uint8_t>& wire) const {
    wire.clear();
    TelnetCodec::Escape(bytes, count, wire);
}

std::size_t Rfc2217Channel::WireSize(std::uint8_t byte) const {
    return byte == telnet::Iac ? 2 : 1;
}

PortFailure Rfc2217Channel::Negotiate() {
    const std::vector<std::uint8_t> offer = codec_.Offer();
    if (!Send(offer.data(), offer.size(), answerDeadline_))
        return RefusedBySystem(errno);
    const bool answered =
        Await([&] { return codec_.comPortAccepted() || codec_.comPortRefused(); });
    if (codec_.comPortAccepted())
        return {};
    return Refused(codec_.comPortRefused() ? PortError::OptionRefused
                   : closed_               ? PortError::GatewayClosed
                   : answered              ? PortError::OptionRefused
                                           : PortError::GatewaySilent,
                   closed_ && !codec_.comPortRefused() ? ECONNRESET : 0);
}

PortFailure Rfc2217Channel::Configure(const LineSettings& line) {
    const std::uint8_t stop = line.stopBits == 2 ? telnet::StopTwo : telnet::StopOne;
    const std::map<std::uint8_t, std::uint32_t> wanted{
        {telnet::SetBaudRate, line.baud},
        {telnet::SetDataSize, line.dataBits},
        {telnet::SetParity, ParityCode(line.parity)},
        {telnet::SetStopSize, stop},
        {telnet::SetControl, telnet::ControlNone},
    };

    std::vector<std::uint8_t> commands;
    for (const auto& [command, value] : wanted) {
        std::vector<std::uint8_t> bytes;
        if (command == telnet::SetBaudRate)
            bytes = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        else
            bytes = {static_cast<std::uint8_t>(value)};
        const auto encoded = TelnetCodec::ComPortCommand(command, bytes);
        commands.insert(commands.end(), encoded.begin(), encoded.end());
    }
    codec_.replies().clear();
    if (!Send(commands.data(), commands.size(), answerDeadline_))
        return RefusedBySystem(errno);

    // Each answer read back; a gateway that does not answer one in time is
    // taken to have set it.
    std::map<std::uint8_t, std::uint32_t> answered;
    const auto collect = [&] {
        for (const ComPortReply& r : codec_.replies()) {
            const auto command = static_cast<std::uint8_t>(r.command - telnet::ServerReply);
            if (wanted.count(command) != 0 && !r.value.empty())
                answered[command] = ValueOf(r.value);
        }
        codec_.replies().clear();
        return answered.size() == wanted.size();
    };
    Await(collect);
    if (closed_ && answered.size() < wanted.size())
        return Refused(PortError::GatewayClosed, ECONNRESET);
    for (const auto& [command, value] : answered)
        if (value != wanted.at(command))
            return {PortError::SettingsRefused};
    return TcpChannel::Configure(line);
}

PortFailure Rfc2217Channel::PurgeGatewayAtOpen() {
    const auto command = TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive});
    codec_.replies().clear();
    if (!Send(command.data(), command.size(), answerDeadline_) && broken_)
        return Refused(PortError::GatewayClosed, ECONNRESET);
    Await([&] {
        DropData();
        for (const ComPortReply& r : codec_.replies())
            if (r.command == telnet::PurgeData + telnet::ServerReply)
                return true;
        return false;
    });
    codec_.replies().clear();
    return {};
}

void Rfc2217Channel::PurgeGateway() {
    // The answer is not waited for, so that a poll never waits on the gateway.
    const auto command = TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive});
    if (pending_.size() < PendingLimit)
        pending_.insert(pending_.end(), command.begin(), command.end());
    Flush();
}

OpenedChannel OpenRfc2217Channel(const std::string& url, const NetworkPortName& name) {
    Connection connection = ConnectTo(name);
    if (connection.fd < 0)
        return {nullptr, std::move(connection.failure)};
    auto channel = std::make_unique<Rfc2217Channel>(connection.fd, url);
    if (PortFailure failure = channel->Negotiate())
        return {nullptr, std::move(failure)};
    return {std::move(channel), {}};
}

} // namespace dalmora::serial
