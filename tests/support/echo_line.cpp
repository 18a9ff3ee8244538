#include "tests/support/echo_line.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace dalmora::test {

namespace {

// Writes all of `bytes` to the non-blocking master, waiting for room.
void WriteAll(int fd, const std::uint8_t* bytes, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

} // namespace

EchoLine::EchoLine(Behind behind) : behind_(behind) {
    thread_ = std::thread([this] { Run(); });
}

EchoLine::~EchoLine() {
    stop_ = true;
    thread_.join();
}

std::vector<std::uint8_t> EchoLine::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void EchoLine::Run() {
    // The controller's view of the frames: 7E, length (type and payload), 00, type.
    std::vector<std::uint8_t> frame;
    while (!stop_) {
        const int fd = pty_.master();
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        std::uint8_t buffer[1024];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        {
            std::lock_guard lock(mutex_);
            received_.insert(received_.end(), buffer, buffer + n);
        }
        WriteAll(fd, buffer, static_cast<std::size_t>(n));
        if (behind_ != Behind::Controller)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (frame.empty() && buffer[i] != 0x7E)
                continue;
            frame.push_back(buffer[i]);
            if (frame.size() >= 4 && frame.size() == std::size_t{frame[1]} + 3u) {
                const std::uint8_t reply[4] = {0x7E, 0x01, 0x00, frame[3]};
                WriteAll(fd, reply, sizeof reply);
                ++replies_;
                frame.clear();
            }
        }
    }
}

} // namespace dalmora::test
