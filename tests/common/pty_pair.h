// A real pseudo-terminal pair: the tool opens the slave by its path, the test
// plays the controller on the master.
#pragma once

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace dalmora::test {

class PtyPair {
public:
    PtyPair() {
        int slave = -1;
        char name[256] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios tio{};
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        // Keep our own slave descriptor only until the tool has opened it, so
        // the master sees a hang-up when the tool lets go (CloseSlave()).
        slave_ = slave;
        path_ = name;
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~PtyPair() {
        CloseSlave();
        CloseMaster();
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }

    void CloseSlave() {
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }
    // The controller goes away: the adapter is pulled.
    void CloseMaster() {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

    void Send(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else
                WaitFor(POLLOUT, std::chrono::milliseconds(100));
        }
        tcdrain(master_);
    }

    // Everything that arrives on the master within `window` after the last byte.
    std::vector<std::uint8_t>
    Drain(std::chrono::milliseconds window = std::chrono::milliseconds(50)) {
        std::vector<std::uint8_t> out;
        std::uint8_t buffer[4096];
        while (WaitFor(POLLIN, window)) {
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            out.insert(out.end(), buffer, buffer + n);
        }
        return out;
    }

    bool WaitFor(short events, std::chrono::milliseconds timeout) {
        pollfd p{master_, events, 0};
        return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & events);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

} // namespace dalmora::test
