// A real pseudo-terminal pair: the tool opens the device at path() as it
// opens a serial port, the test plays the controller on the other end (the
// master).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <poll.h> // the events WaitFor() waits for: POLLIN, POLLOUT
#include <string>
#include <vector>

namespace dalmora::test {

class PtyPair {
public:
    // Whether the test holds the tool's end open as well. Held: the
    // controller's end can be written before the tool opens the device.
    // Released: no descriptor of the test refers to path(), and the
    // controller's end sees the tool let go.
    enum class ToolEnd { Held, Released };

    // `whileFull` runs while the line is full during Send(); by default Send()
    // waits for room, which suits a tool that reads on another thread or in
    // another process. Throws when no pseudo-terminal can be had.
    explicit PtyPair(ToolEnd toolEnd = ToolEnd::Held, std::function<void()> whileFull = {});
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // False once the controller's end is closed.
    bool ok() const { return master_.load() >= 0; }
    const std::string& path() const { return path_; }
    int master() const { return master_.load(); }
    // The test's own descriptor of the tool's end (ToolEnd::Held), for the
    // line's settings, its counts and its owner; -1 once released.
    int toolEnd() const { return slave_; }

    // Writes everything; false when it could not within `timeout` or the
    // controller's end is gone.
    bool Send(const std::vector<std::uint8_t>& bytes,
              std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the tool sent, up to `count` bytes, waiting up to `timeout`.
    std::vector<std::uint8_t>
    Receive(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(500));
    // Everything that arrives within `window` after the last byte.
    std::vector<std::uint8_t>
    Drain(std::chrono::milliseconds window = std::chrono::milliseconds(50));
    // Throws away what the tool sent so far.
    void Discard();
    bool WaitFor(short events, std::chrono::milliseconds timeout);

    void CloseSlave();
    // The controller goes away, as when the adapter is pulled. May be called
    // from any thread.
    void CloseMaster();

private:
    std::atomic<int> master_{-1};
    int slave_ = -1;
    std::string path_;
    std::function<void()> whileFull_;
};

} // namespace dalmora::test
