// The connection to a gateway: sending, taking in within bounds, and the
// words of a gateway that turns the client away.
#include "serial/gatewaylink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <linux/sockios.h>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dalmora::serial {

namespace {

using Clock = NetClock;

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

GatewayLink::GatewayLink(int fd, GatewayCodec& codec)
    : fd_(fd), codec_(codec), answerDeadline_(Clock::now() + AnswerBound) {}

GatewayLink::~GatewayLink() {
    Close();
}

void GatewayLink::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    closed_ = true;
    broken_ = true;
    DropData();
}

PortFailure GatewayLink::Refused(PortError kind, int error) const {
    PortFailure failure{kind, error};
    if (closed_ || broken_)
        failure.words = WordsOf(heard_);
    return failure;
}

PortFailure GatewayLink::RefusedBySystem(int error) const {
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

bool GatewayLink::Send(const std::uint8_t* bytes, std::size_t count, NetClock::time_point deadline,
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

std::size_t GatewayLink::Unsent() const {
    int unsent = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQNSD, &unsent) != 0 || unsent < 0)
        return 0;
    return static_cast<std::size_t>(unsent);
}

void GatewayLink::Queue(const std::vector<std::uint8_t>& command) {
    if (pending_.size() < PendingLimit)
        pending_.insert(pending_.end(), command.begin(), command.end());
    Flush();
}

void GatewayLink::Flush() {
    if (pending_.empty() || broken_)
        return;
    const ssize_t w = ::send(fd_, pending_.data(), pending_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0)
        pending_.erase(pending_.begin(), pending_.begin() + w);
    else if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        broken_ = true;
}

void GatewayLink::Pump() {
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
            const std::size_t answered = pending_.size();
            codec_.Decode(buffer, n, data_, pending_);
            // A gateway that asks for more than it reads the answers of gets
            // no more answers: they would fill the connection, and the next
            // data would wait behind them.
            if (pending_.size() > answered && pending_.size() + Unsent() > PendingLimit)
                pending_.resize(answered);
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

std::size_t GatewayLink::ReadData(std::uint8_t* buffer, std::size_t count) {
    const std::size_t n = std::min(count, waiting());
    if (n == 0)
        return 0;
    std::memcpy(buffer, data_.data() + head_, n);
    head_ += n;
    if (head_ == data_.size())
        DropData();
    return n;
}

} // namespace dalmora::serial
