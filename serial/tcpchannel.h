// A serial line behind a gateway, over its TCP connection: the one channel
// of both gateway transports, each handed its codec (serial/gatewaylink.h).
// Over a raw connection (tcp://) the bytes of the line go as they are and
// the gateway's own line settings apply; over RFC 2217 (rfc2217://, see
// serial/rfc2217channel.h) the codec speaks Telnet. Non-blocking throughout;
// a write waits about one second at most for a stalled connection, as on a
// terminal.
//
// A gateway that closes the connection before the open has settled (ser2net
// does when its device is missing or another client holds the line) makes
// the open fail, and what it said then is its cause. A poll takes a bounded
// number of bytes in a bounded time, whatever they carry. A connection that
// the gateway drops is a line that hung up.
#pragma once

#include "serial/channel.h"
#include "serial/gatewaylink.h"
#include "serial/netconnect.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dalmora::serial {

class TcpChannel final : public Channel {
public:
    // Takes over a connected socket to a gateway, spoken to by `codec`.
    TcpChannel(int fd, std::unique_ptr<GatewayCodec> codec);
    ~TcpChannel() override;
    TcpChannel(const TcpChannel&) = delete;
    TcpChannel& operator=(const TcpChannel&) = delete;

    // The codec's agreement with the gateway, right after the connection.
    PortFailure Open();

    // The codec's line settings, then (once) the open's purge and settle,
    // where a gateway that turns the client away still makes the open fail.
    PortFailure Configure(const LineSettings& line) override;
    IoResult BytesWaiting() override;
    bool HungUp() override;
    void Purge() override;
    IoResult Read(std::uint8_t* buffer, std::size_t count) override;
    IoResult Write(const std::uint8_t* bytes, std::size_t count) override;
    void Close() override;
    int WaitHandle() const override { return link_.fd(); }

private:
    PortFailure OpenSettle();
    void Settle();

    std::unique_ptr<GatewayCodec> codec_;
    GatewayLink link_;
    bool settled_ = false; // the open's purge and settle are done
};

// A channel to the gateway `name` spoken to by `codec`, its agreement made.
OpenedChannel OpenGatewayChannel(const NetworkPortName& name, std::unique_ptr<GatewayCodec> codec);

// The raw transport: tcp:// names.
OpenedChannel OpenTcpChannel(const std::string& url, const NetworkPortName& name);

} // namespace dalmora::serial
