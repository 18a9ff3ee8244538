// The RFC 2217 transport: Telnet's COM-PORT-OPTION over the gateway's
// connection.
#include "serial/rfc2217channel.h"

#include "serial/tcpchannel.h"
#include "serial/telnetcodec.h"

#include <cerrno>
#include <map>
#include <memory>

namespace dalmora::serial {

namespace {

// The value of a COM-PORT-OPTION reply as a number (big-endian).
std::uint32_t ValueOf(const std::vector<std::uint8_t>& value) {
    // Folds the bytes most significant first: {0x00, 0x00, 0x96, 0x00} gives 38400. An empty value
    // gives 0, and with more than four bytes only the last four remain.
    std::uint32_t n = 0;
    for (const std::uint8_t b : value)
        n = (n << 8) | b;
    return n;
}

// Parity::None, and any value the switch does not list, falls through to ParityNone.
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

// The Telnet layer and the COM-PORT-OPTION over the gateway's connection.
class Rfc2217Codec final : public GatewayCodec {
public:
    // The COM-PORT-OPTION replies found while decoding collect in telnet_.replies(), which
    // Configure and PurgeAtOpen read and clear.
    void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                std::vector<std::uint8_t>& answers) override {
        telnet_.Decode(bytes, count, data, answers);
    }
    void Encode(const std::uint8_t* bytes, std::size_t count,
                std::vector<std::uint8_t>& wire) const override {
        // Cleared first, so that wire holds only the escaped form of this block.
        wire.clear();
        TelnetCodec::Escape(bytes, count, wire);
    }
    // An IAC data byte goes out doubled. TcpChannel::Write uses this count to find how many data
    // bytes went out whole after a stalled send.
    std::size_t WireSize(std::uint8_t byte) const override { return byte == telnet::Iac ? 2 : 1; }

    // Offers the option and awaits the gateway's agreement.
    PortFailure Open(GatewayLink& link) override;
    PortFailure Configure(GatewayLink& link, const LineSettings& line) override;
    PortFailure PurgeAtOpen(GatewayLink& link) override;
    void Purge(GatewayLink& link) override;

private:
    TelnetCodec telnet_;
};

// The failure is chosen in order: an explicit refusal, then a closed connection (ECONNRESET unless
// the option was refused), then the wait's result. A gateway that stayed silent gives
// GatewaySilent.
PortFailure Rfc2217Codec::Open(GatewayLink& link) {
    const std::vector<std::uint8_t> offer = telnet_.Offer();
    if (!link.Send(offer.data(), offer.size(), link.answerDeadline()))
        return link.RefusedBySystem(errno);
    const bool answered =
        link.Await([&] { return telnet_.comPortAccepted() || telnet_.comPortRefused(); });
    if (telnet_.comPortAccepted())
        return {};
    const bool closed = link.closed();
    return link.Refused(telnet_.comPortRefused() ? PortError::OptionRefused
                        : closed                 ? PortError::GatewayClosed
                        : answered               ? PortError::OptionRefused
                                                 : PortError::GatewaySilent,
                        closed && !telnet_.comPortRefused() ? ECONNRESET : 0);
}

PortFailure Rfc2217Codec::Configure(GatewayLink& link, const LineSettings& line) {
    const std::uint8_t stop = line.stopBits == 2 ? telnet::StopTwo : telnet::StopOne;
    // The map orders the commands by their code, so they go out in one block in a fixed order.
    // Flow control is always set to none.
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
        // The baud rate is four bytes, big-endian: 38400 becomes 00 00 96 00. Every other setting
        // is one byte.
        if (command == telnet::SetBaudRate)
            bytes = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                     static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
        else
            bytes = {static_cast<std::uint8_t>(value)};
        const auto encoded = TelnetCodec::ComPortCommand(command, bytes);
        commands.insert(commands.end(), encoded.begin(), encoded.end());
    }
    // Cleared before sending, so that only replies to these commands are collected.
    telnet_.replies().clear();
    if (!link.Send(commands.data(), commands.size(), link.answerDeadline()))
        return link.RefusedBySystem(errno);

    // Each answer read back; a gateway that does not answer one in time is
    // taken to have set it.
    std::map<std::uint8_t, std::uint32_t> answered;
    const auto collect = [&] {
        for (const ComPortReply& r : telnet_.replies()) {
            // A server reply's code minus ServerReply is the command it answers. A reply with an
            // empty value is skipped, and a later reply for the same command overwrites the
            // earlier one.
            const auto command = static_cast<std::uint8_t>(r.command - telnet::ServerReply);
            if (wanted.count(command) != 0 && !r.value.empty())
                answered[command] = ValueOf(r.value);
        }
        telnet_.replies().clear();
        // True once every setting has an answer, which ends the wait early.
        return answered.size() == wanted.size();
    };
    link.Await(collect);
    // A connection that closed with settings unanswered fails the open. Unanswered settings on a
    // live connection count as set.
    if (link.closed() && answered.size() < wanted.size())
        return link.Refused(PortError::GatewayClosed, ECONNRESET);
    // Any answered value that differs fails, for example a gateway that replies 19200 to 38400.
    for (const auto& [command, value] : answered)
        if (value != wanted.at(command))
            return {PortError::SettingsRefused};
    return {};
}

PortFailure Rfc2217Codec::PurgeAtOpen(GatewayLink& link) {
    const auto command = TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive});
    telnet_.replies().clear();
    // A send that fails only stops the open when the link is broken; otherwise the wait for the
    // answer still runs.
    if (!link.Send(command.data(), command.size(), link.answerDeadline()) && link.broken())
        return link.Refused(PortError::GatewayClosed, ECONNRESET);
    link.Await([&] {
        // Line data that arrives while waiting is old traffic and is dropped on each round.
        link.DropData();
        for (const ComPortReply& r : telnet_.replies())
            if (r.command == telnet::PurgeData + telnet::ServerReply)
                return true;
        return false;
    });
    telnet_.replies().clear();
    // A missing purge answer does not fail the open.
    return {};
}

void Rfc2217Codec::Purge(GatewayLink& link) {
    // The answer is not waited for, so that a poll never waits on the gateway.
    link.Queue(TelnetCodec::ComPortCommand(telnet::PurgeData, {telnet::PurgeReceive}));
}

} // namespace

OpenedChannel OpenRfc2217Channel(const std::string&, const NetworkPortName& name) {
    // OpenGatewayChannel connects and then calls this codec's Open through the channel.
    return OpenGatewayChannel(name, std::make_unique<Rfc2217Codec>());
}

} // namespace dalmora::serial
