// The port opened for the length of one command, and the receive ticks that
// wait for the replies.
#pragma once

#include "conversation.h"
#include "recordingdevice.h"

#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace dalmora::cli {

// The receive tick of the window's poll timer.
inline constexpr std::chrono::milliseconds TickInterval{10};

// Before a step is sent again, what comes in is thrown away until the line
// has been quiet this long (or for the step's timeout, when shorter): a late
// answer to the try that timed out must not count for the next. A reply
// later than that is the same four bytes as the next try's and cannot be
// told from it; it confirms the same frame, which the controller then took.
inline constexpr std::chrono::milliseconds RetryQuiet{500};
// ... but no longer than this many quiet times in all, on a line that never
// falls quiet.
inline constexpr int RetryQuietMaxTimes = 4;
inline std::chrono::milliseconds RetryQuietTime(std::chrono::milliseconds timeout) {
    return std::min(RetryQuiet, timeout);
}

// The port for the length of one command: opened exclusively through
// TogglePort, closed when the session ends.
class PortSession {
public:
    explicit PortSession(const Trace& trace);
    ~PortSession();
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // Opens the port; false with port().lastError and port().lastPath set.
    bool open(const std::string& name);
    void close();

    serial::SerialPortRecord& port() { return port_; }
    protocol::ReceiverState& receiver() { return rx_; }
    Conversation& conversation() { return conversation_; }
    const RecordingDevice& device() const { return device_; }
    const Trace& trace() const { return trace_; }

    enum class End { Done, TimedOut, Interrupted, Lost };
    // Runs the receive tick every 10 ms until `done` holds, the time is up,
    // a signal came or the device went away. The first tick runs at once.
    End tickUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

    // Reads and throws away what comes until nothing has come for `quiet`
    // (at most RetryQuietMaxTimes x `quiet` in all), then forgets any
    // unfinished reply and the download's count. Done, Interrupted or Lost.
    End discardUntilQuiet(std::chrono::milliseconds quiet);

private:
    const Trace& trace_;
    RecordingDevice device_;
    serial::SerialPortRecord port_;
    protocol::ReceiverState rx_;
    Conversation conversation_;
};

} // namespace dalmora::cli
