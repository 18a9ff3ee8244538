// The one TCP channel of both gateway transports, and the raw codec of
// tcp:// names.
#include "serial/tcpchannel.h"

#include <algorithm>
#include <cerrno>
#include <memory>

namespace dalmora::serial {

namespace {

using Clock = NetClock;

// How long one Write may wait for a stalled connection before it gives up.
constexpr std::chrono::milliseconds WriteDeadline{1000};
// After the open's purge a gateway may still deliver what the line held before:
// it opens its serial device when the connection comes, in its own time, and
// passes on what was waiting there. Until the connection has been quiet this
// long (and at most SettleBound in all) what arrives is the line's old traffic.
constexpr std::chrono::milliseconds SettleQuiet{150};
constexpr std::chrono::milliseconds SettleBound{500};

// The raw transport: the bytes of the line as they are, the gateway's own
// line settings, nothing to agree or purge.
class RawCodec final : public GatewayCodec {
public:
    void Decode(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& data,
                std::vector<std::uint8_t>&) override {
        data.insert(data.end(), bytes, bytes + count);
    }
    void Encode(const std::uint8_t* bytes, std::size_t count,
                std::vector<std::uint8_t>& wire) const override {
        wire.assign(bytes, bytes + count);
    }
    std::size_t WireSize(std::uint8_t) const override { return 1; }
    PortFailure Open(GatewayLink&) override { return {}; }
    PortFailure Configure(GatewayLink&, const LineSettings&) override { return {}; }
    PortFailure PurgeAtOpen(GatewayLink&) override { return {}; }
    void Purge(GatewayLink&) override {}
};

} // namespace

TcpChannel::TcpChannel(int fd, std::unique_ptr<GatewayCodec> codec)
    : codec_(std::move(codec)), link_(fd, *codec_) {}

TcpChannel::~TcpChannel() {
    TcpChannel::Close();
}

void TcpChannel::Close() {
    link_.Close();
}

PortFailure TcpChannel::Open() {
    return codec_->Open(link_);
}

// The open's purge: on an RFC 2217 gateway its buffer purged and the answer
// awaited; then what arrives until the line settles is dropped. A gateway
// that closed the connection meanwhile turned the client away.
PortFailure TcpChannel::OpenSettle() {
    settled_ = true;
    link_.Pump();
    link_.DropData();
    if (PortFailure failure = codec_->PurgeAtOpen(link_))
        return failure;
    Settle();
    if (link_.closed())
        return link_.Refused(PortError::GatewayClosed, ECONNRESET);
    return {};
}

// Drops what arrives until the connection has been quiet for SettleQuiet,
// SettleBound at most. Nothing has been sent yet, so nothing that arrives is
// an answer to this program.
void TcpChannel::Settle() {
    const auto end = Clock::now() + SettleBound;
    auto quietUntil = Clock::now() + SettleQuiet;
    while (!link_.closed()) {
        link_.Pump();
        if (link_.waiting() > 0) {
            link_.DropData();
            quietUntil = Clock::now() + SettleQuiet;
        }
        if (!WaitReadable(link_.fd(), std::min(quietUntil, end)))
            return;
    }
}

PortFailure TcpChannel::Configure(const LineSettings& line) {
    if (PortFailure failure = codec_->Configure(link_, line))
        return failure;
    if (settled_)
        return {};
    return OpenSettle();
}

IoResult TcpChannel::BytesWaiting() {
    if (link_.fd() < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    link_.EndSettling();
    link_.Pump();
    return IoResult::Done(link_.waiting());
}

bool TcpChannel::HungUp() {
    // A connection whose sending failed is gone too, once what had arrived
    // before is read.
    return link_.fd() < 0 || ((link_.closed() || link_.broken()) && link_.waiting() == 0);
}

void TcpChannel::Purge() {
    if (link_.fd() < 0)
        return;
    if (link_.settling() && !settled_) {
        OpenSettle();
        return;
    }
    link_.Pump();
    link_.DropData();
    if (link_.settling())
        return; // the open's purge was done with the line settings
    // The answer is not waited for, so that a poll never waits on the gateway.
    codec_->Purge(link_);
}

IoResult TcpChannel::Read(std::uint8_t* buffer, std::size_t count) {
    if (link_.fd() < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    link_.EndSettling();
    if (link_.waiting() == 0)
        link_.Pump();
    const std::size_t n = link_.ReadData(buffer, count);
    if (n == 0) {
        if (link_.closed())
            return IoResult::Done(0);
        return IoResult::Failed(PortError::Other, EAGAIN);
    }
    return IoResult::Done(n);
}

IoResult TcpChannel::Write(const std::uint8_t* bytes, std::size_t count) {
    if (link_.fd() < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    link_.EndSettling();
    if (link_.closed() || link_.broken())
        return IoResult::Failed(PortError::Unplugged, EIO);
    std::vector<std::uint8_t> wire;
    codec_->Encode(bytes, count, wire);
    std::size_t sent = 0;
    // A send that fails for good leaves the reading alone: what the gateway
    // sent before it went away is still read.
    if (!link_.Send(wire.data(), wire.size(), Clock::now() + WriteDeadline, &sent) && errno == EIO)
        return IoResult::Failed(PortError::Unplugged, EIO);
    if (sent == wire.size())
        return IoResult::Done(count);
    // Stalled: the data bytes whose wire form went out whole.
    std::size_t done = 0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        used += codec_->WireSize(bytes[i]);
        if (used > sent)
            break;
        done = i + 1;
    }
    return IoResult::Done(done);
}

OpenedChannel OpenGatewayChannel(const NetworkPortName& name, std::unique_ptr<GatewayCodec> codec) {
    Connection connection = ConnectTo(name);
    if (connection.fd < 0)
        return {nullptr, std::move(connection.failure)};
    auto channel = std::make_unique<TcpChannel>(connection.fd, std::move(codec));
    if (PortFailure failure = channel->Open())
        return {nullptr, std::move(failure)};
    return {std::move(channel), {}};
}

OpenedChannel OpenTcpChannel(const std::string&, const NetworkPortName& name) {
    return OpenGatewayChannel(name, std::make_unique<RawCodec>());
}

} // namespace dalmora::serial
