/*
 * Wraps openpty. The slave, set raw, is the device the tool opens by path. The master stays
 * non-blocking for the test. Every method reads the master descriptor afresh from the atomic, so a
 * CloseMaster on another thread makes them return.
 */
#include "tests/support/pty_pair.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <termios.h>
#include <unistd.h>

namespace dalmora::test {

using Clock = std::chrono::steady_clock;

PtyPair::PtyPair(ToolEnd toolEnd, std::function<void()> whileFull)
    : whileFull_(std::move(whileFull)) {
    int master = -1;
    int slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    path_ = name;
    // Both ends pass bytes unaltered.
    termios tio{};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (toolEnd == ToolEnd::Held)
        slave_ = slave;
    else
        ::close(slave);
    master_ = master;
}

PtyPair::~PtyPair() {
    CloseSlave();
    CloseMaster();
}

bool PtyPair::Send(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const int fd = master_.load();
        if (fd < 0)
            return false;
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (Clock::now() >= deadline)
            return false;
        // The line is full until the tool takes some of it.
        if (whileFull_)
            whileFull_();
        else
            WaitFor(POLLOUT, std::chrono::milliseconds(100));
    }
    const int fd = master_.load();
    // Without a whileFull_ callback, tcdrain waits until the written bytes have left the master's
    // output queue.
    if (fd >= 0 && !whileFull_)
        ::tcdrain(fd);
    return true;
}

std::vector<std::uint8_t> PtyPair::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < count && Clock::now() < deadline) {
        pollfd p{master_.load(), POLLIN, 0};
        if (p.fd < 0 || ::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        std::uint8_t buffer[4096];
        // Reads no more than is still missing, so extra bytes stay queued: count 10 with 4 already
        // got reads at most 6.
        const ssize_t n = ::read(p.fd, buffer, std::min(sizeof buffer, count - got.size()));
        if (n > 0)
            got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

std::vector<std::uint8_t> PtyPair::Drain(std::chrono::milliseconds window) {
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[4096];
    // The window restarts after each read, so Drain ends only after `window` of silence, a read
    // error or end of file.
    while (WaitFor(POLLIN, window)) {
        const ssize_t n = ::read(master_.load(), buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.insert(out.end(), buffer, buffer + n);
    }
    return out;
}

void PtyPair::Discard() {
    const int fd = master_.load();
    if (fd >= 0)
        ::tcflush(fd, TCIFLUSH);
    std::uint8_t buffer[4096];
    while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
    }
}

bool PtyPair::WaitFor(short events, std::chrono::milliseconds timeout) {
    pollfd p{master_.load(), events, 0};
    // False on timeout, a closed master, or when poll reports only other events such as POLLHUP.
    return p.fd >= 0 && ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 &&
           (p.revents & events) != 0;
}

void PtyPair::CloseSlave() {
    if (slave_ >= 0)
        ::close(slave_);
    slave_ = -1;
}

void PtyPair::CloseMaster() {
    // exchange hands the descriptor to exactly one caller, so concurrent calls close it once and
    // later loads see -1.
    const int fd = master_.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

} // namespace dalmora::test
