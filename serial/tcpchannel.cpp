// The raw TCP transport to a gateway, and the connection state that the
// RFC 2217 transport builds on.
#include "serial/tcpchannel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

using Clock = NetClock;

// How long one Write may wait for a stalled connection before it gives up.
constexpr std::chrono::milliseconds WriteDeadline{1000};
// What one poll takes into the receive queue at most: well beyond the 4096
// bytes at which the port discards the queue, and no more.
constexpr std::size_t PumpLimit = 16384;
// What one poll takes from the connection at most, in bytes and in time,
// whatever they carry: Telnet commands without data fill no queue, and a
// gateway that sends nothing else must not keep a poll reading.
constexpr std::size_t PumpBytes = 16384;
constexpr std::chrono::milliseconds PumpTime{5};
// What is kept of the bytes that come during the open, for the words of a
// gateway that then closes the connection.
constexpr std::size_t HeardLimit = 240;
// After the open's purge a gateway may still deliver what the line held before:
// it opens its serial device when the connection comes, in its own time, and
// passes on what was waiting there. Until the connection has been quiet this
// long (and at most SettleBound in all) what arrives is the line's old traffic.
constexpr std::chrono::milliseconds SettleQuiet{150};
constexpr std::chrono::milliseconds SettleBound{500};

// What a gateway sent before it closed the connection, as one line of its
// words; empty when it is no text (the line's old traffic, or nothing).
std::string WordsOf(std::string_view heard) {
    std::string words;
    bool space = false;
    for (const char ch : heard) {
        const auto u = static_cast<unsigned char>(ch);
        if (u == '\r' || u == '\n' || u == '\t' || u == ' ') {
            space = !words.empty();
            continue;
        }
        if (u < 0x20 || u >= 0x7F)
            return {};
        if (space)
            words += ' ';
        space = false;
        words += ch;
    }
    return words;
}

} // namespace

bool WaitReadable(int fd, NetClock::time_point deadline) {
    const int left = MillisecondsUntil(deadline);
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    return !(::poll(&p, 1, left) < 0 && errno != EINTR);
}

TcpChannel::TcpChannel(int fd, std::string url)
    : fd_(fd), url_(std::move(url)), answerDeadline_(Clock::now() + AnswerBound) {}

TcpChannel::~TcpChannel() {
    TcpChannel::Close();
}

void TcpChannel::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    closed_ = true;
    broken_ = true;
    DropData();
}

void TcpChannel::Take(const std::uint8_t* bytes, std::size_t count) {
    data_.insert(data_.end(), bytes, bytes + count);
}

void TcpChannel::Encode(const std::uint8_t* bytes, std::size_t count,
                        std::vector<std::uint8_t>& wire) const {
    wire.assign(bytes, bytes + count);
}

std::size_t TcpChannel::WireSize(std::uint8_t) const {
    return 1;
}

PortFailure TcpChannel::Refused(PortError kind, int error) const {
    PortFailure failure{kind, error};
    if (closed_ || broken_)
        failure.words = WordsOf(heard_);
    return failure;
}

PortFailure TcpChannel::RefusedBySystem(int error) const {
    switch (error) {
    case ECONNRESET:
    case EPIPE:
    case EIO:
        return Refused(PortError::GatewayClosed, error);
    case ETIMEDOUT:
        return Refused(PortError::ConnectTimeout, error);
    default:
        return Refused(PortError::Other, error);
    }
}

bool TcpChannel::Send(const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
                      std::size_t* sent) {
    std::vector<std::uint8_t> wire = std::move(pending_);
    pending_.clear();
    const std::size_t before = wire.size();
    wire.insert(wire.end(), bytes, bytes + count);
    std::size_t done = 0;
    const bool ok = SendAll(fd_, wire.data(), wire.size(), deadline, &done);
    const int error = errno;
    if (done < before)
        pending_.assign(wire.begin() + static_cast<std::ptrdiff_t>(done),
                        wire.begin() + static_cast<std::ptrdiff_t>(before));
    if (sent != nullptr)
        *sent = done > before ? done - before : 0;
    if (!ok && error == EIO)
        broken_ = true;
    errno = error;
    return ok;
}

std::size_t TcpChannel::Unsent() const {
    int unsent = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        return 0;
    return static_cast<std::size_t>(unsent);
}

void TcpChannel::Flush() {
    if (pending_.empty() || broken_)
        return;
    const ssize_t w = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0)
        pending_.erase(pending_.begin(), pending_.begin() + w);
    else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        broken_ = true;
}

void TcpChannel::Pump() {
    if (fd_ < 0)
        return;
    std::uint8_t buffer[4096];
    std::size_t taken = 0;
    const auto until = Clock::now() + PumpTime;
    while (!closed_ && waiting() < PumpLimit && taken < PumpBytes) {
        const ssize_t r = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (r > 0) {
            const auto n = static_cast<std::size_t>(r);
            taken += n;
            const std::size_t before = data_.size();
            Take(buffer, n);
            if (settling_) {
                heard_.append(reinterpret_cast<const char*>(data_.data()) + before,
                              data_.size() - before);
                if (heard_.size() > HeardLimit)
                    heard_.erase(0, heard_.size() - HeardLimit);
            }
            if (Clock::now() >= until)
                break;
            continue;
        }
        if (r == 0) {
            closed_ = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            closed_ = true;
        break;
    }
    Flush();
}

// The open's purge: on an RFC 2217 gateway its buffer purged and the answer
// awaited; then what arrives until the line settles is dropped. A gateway
// that closed the connection meanwhile turned the client away.
PortFailure TcpChannel::OpenSettle() {
    settled_ = true;
    Pump();
    DropData();
    if (PortFailure failure = PurgeGatewayAtOpen())
        return failure;
    Settle();
    if (closed_)
        return Refused(PortError::GatewayClosed, ECONNRESET);
    return {};
}

// Drops what arrives until the connection has been quiet for SettleQuiet,
// SettleBound at most. Nothing has been sent yet, so nothing that arrives is
// an answer to this program.
void TcpChannel::Settle() {
    const auto end = Clock::now() + SettleBound;
    auto quietUntil = Clock::now() + SettleQuiet;
    while (!closed_) {
        Pump();
        if (waiting() > 0) {
            DropData();
            quietUntil = Clock::now() + SettleQuiet;
        }
        if (!WaitReadable(fd_, std::min(quietUntil, end)))
            return;
    }
}

PortFailure TcpChannel::Configure(const LineSettings&) {
    if (settled_)
        return {};
    return OpenSettle();
}

IoResult TcpChannel::BytesWaiting() {
    if (fd_ < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    settling_ = false;
    Pump();
    return IoResult::Done(waiting());
}

bool TcpChannel::HungUp() {
    // A connection whose sending failed is gone too, once what had arrived
    // before is read.
    return fd_ < 0 || ((closed_ || broken_) && waiting() == 0);
}

void TcpChannel::Purge() {
    if (fd_ < 0)
        return;
    if (settling_ && !settled_) {
        OpenSettle();
        return;
    }
    Pump();
    DropData();
    if (settling_)
        return; // the open's purge was done with the line settings
    PurgeGateway();
}

IoResult TcpChannel::Read(std::uint8_t* buffer, std::size_t count) {
    if (fd_ < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    settling_ = false;
    if (waiting() == 0)
        Pump();
    const std::size_t n = std::min(count, waiting());
    if (n == 0) {
        if (closed_)
            return IoResult::Done(0);
        return IoResult::Failed(PortError::Other, EAGAIN);
    }
    std::memcpy(buffer, data_.data() + head_, n);
    head_ += n;
    if (head_ == data_.size())
        DropData();
    return IoResult::Done(n);
}

IoResult TcpChannel::Write(const std::uint8_t* bytes, std::size_t count) {
    if (fd_ < 0)
        return IoResult::Failed(PortError::Unplugged, EBADF);
    settling_ = false;
    if (closed_ || broken_)
        return IoResult::Failed(PortError::Unplugged, EIO);
    std::vector<std::uint8_t> wire;
    Encode(bytes, count, wire);
    std::size_t sent = 0;
    // A send that fails for good leaves the reading alone: what the gateway
    // sent before it went away is still read.
    if (!Send(wire.data(), wire.size(), Clock::now() + WriteDeadline, &sent) && errno == EIO)
        return IoResult::Failed(PortError::Unplugged, EIO);
    if (sent == wire.size())
        return IoResult::Done(count);
    // Stalled: the data bytes whose wire form went out whole.
    std::size_t done = 0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count; ++i) {
        used += WireSize(bytes[i]);
        if (used > sent)
            break;
        done = i + 1;
    }
    return IoResult::Done(done);
}

OpenedChannel OpenTcpChannel(const std::string& url, const NetworkPortName& name) {
    Connection connection = ConnectTo(name);
    if (connection.fd < 0)
        return {nullptr, std::move(connection.failure)};
    return {std::make_unique<TcpChannel>(connection.fd, url), {}};
}

} // namespace dalmora::serial
