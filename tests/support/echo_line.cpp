/*
 * Plays the far end of a pseudo-terminal on a thread of its own. Each chunk read is stored under
 * the mutex for received(). With no fault set, the chunk is echoed at once. The chunk is also
 * scanned for frames that start with 7E and whose second byte gives their length. When a frame is
 * complete, EchoFrame echoes it if a fault is set, and a four-byte reply follows when a controller
 * is behind. The destructor sets stop_ and joins; the loop sees it within one 10 ms poll.
 */
#include "tests/support/echo_line.h"

#include <cerrno>
#include <chrono>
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
        // Any other write error drops the rest of the bytes; EAGAIN and EINTR wait up to 10 ms for
        // room and retry.
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return;
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 10);
    }
}

} // namespace

EchoLine::EchoLine(Behind behind, Fault fault) : behind_(behind), fault_(fault) {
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
        if (fault_ == Fault::None)
            WriteAll(fd, buffer, static_cast<std::size_t>(n));
        for (ssize_t i = 0; i < n; ++i) {
            // Bytes before a 7E are skipped, so a frame is only assembled from its start byte.
            if (frame.empty() && buffer[i] != 0x7E)
                continue;
            frame.push_back(buffer[i]);
            // A frame ends at its length byte plus three: 7E 03 00 05 AA BB has frame[1] = 3 and
            // is complete at six bytes.
            if (frame.size() >= 4 && frame.size() == std::size_t{frame[1]} + 3u) {
                if (fault_ != Fault::None)
                    EchoFrame(fd, frame);
                if (behind_ == Behind::Controller) {
                    // The reply carries the frame's type byte, frame[3].
                    const std::uint8_t reply[4] = {0x7E, 0x01, 0x00, frame[3]};
                    WriteAll(fd, reply, sizeof reply);
                    ++replies_;
                }
                frame.clear();
            }
        }
    }
}

void EchoLine::EchoFrame(int fd, std::vector<std::uint8_t> frame) {
    constexpr std::size_t header = 4;
    if (fault_ == Fault::LastByteChanged && frame.size() > header)
        frame.back() = static_cast<std::uint8_t>(frame.back() ^ 0xFF);
    // A frame of only its four header bytes comes back whole and unchanged under any fault.
    if (fault_ != Fault::InTwoPieces || frame.size() <= header) {
        WriteAll(fd, frame.data(), frame.size());
        return;
    }
    WriteAll(fd, frame.data(), header);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    WriteAll(fd, frame.data() + header, frame.size() - header);
}

} // namespace dalmora::test
