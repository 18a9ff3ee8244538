// A line that returns what is sent: a pseudo-terminal whose far end writes
// back every byte it reads, as a loopback plug, a crossed cable or an RS-485
// converter that echoes does. With a controller behind it (an echoing
// converter on a working line), each whole frame is followed by the
// controller's four-byte reply 7E 01 00 T. Runs on a thread of its own, so
// it serves the windows on the test's thread and dalmora-cli in a child
// process alike.
#pragma once

#include "tests/support/pty_pair.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dalmora::test {

class EchoLine {
public:
    enum class Behind { Nothing, Controller };
    // What happens to each frame on its way back.
    enum class Fault {
        None,            // every byte comes back at once, as it was sent
        LastByteChanged, // the last byte of a frame's payload comes back changed
        InTwoPieces,     // a frame's header comes back at once, the rest 150 ms later
    };

    explicit EchoLine(Behind behind = Behind::Nothing, Fault fault = Fault::None);
    ~EchoLine();
    EchoLine(const EchoLine&) = delete;
    EchoLine& operator=(const EchoLine&) = delete;

    const std::string& path() const { return pty_.path(); }
    // Every byte the tool sent so far, in order.
    std::vector<std::uint8_t> received() const;
    // The controller's replies sent so far (Behind::Controller).
    int replies() const { return replies_.load(); }

private:
    void Run();
    // Echoes the whole frame `frame` as the fault says.
    void EchoFrame(int fd, std::vector<std::uint8_t> frame);

    PtyPair pty_;
    const Behind behind_;
    const Fault fault_;
    std::atomic<bool> stop_{false};
    std::atomic<int> replies_{0};
    mutable std::mutex mutex_;
    std::vector<std::uint8_t> received_;
    std::thread thread_;
};

} // namespace dalmora::test
