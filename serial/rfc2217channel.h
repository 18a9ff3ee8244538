// A serial line behind a gateway that speaks Telnet with the
// COM-PORT-OPTION (RFC 2217, rfc2217://): the option agreed at the open,
// the line settings sent and each answer read back, the gateway's receive
// buffer purged with the port's own. The open's answers take AnswerBound at
// most (serial/netconnect.h); a poll never waits to send Telnet answers.
#pragma once

#include "serial/tcpchannel.h"
#include "serial/telnetcodec.h"

namespace dalmora::serial {

class Rfc2217Channel final : public TcpChannel {
public:
    using TcpChannel::TcpChannel;

    // Offers the option and awaits the gateway's agreement.
    PortFailure Negotiate();
    PortFailure Configure(const LineSettings& line) override;

protected:
    void Take(const std::uint8_t* bytes, std::size_t count) override;
    void Encode(const std::uint8_t* bytes, std::size_t count,
                std::vector<std::uint8_t>& wire) const override;
    std::size_t WireSize(std::uint8_t byte) const override;
    PortFailure PurgeGatewayAtOpen() override;
    void PurgeGateway() override;

private:
    TelnetCodec codec_;
    bool configured_ = false;
};

// The RFC 2217 transport: rfc2217:// names.
OpenedChannel OpenRfc2217Channel(const std::string& url, const NetworkPortName& name);

} // namespace dalmora::serial
