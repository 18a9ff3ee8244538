// The port opened for the length of one command, and the receive ticks that
// wait for the replies.
#pragma once

#include "conversation.h"
#include "recordingdevice.h"

#include "protocol/receiver.h"
#include "serial/serialport.h"

#include <chrono>
#include <functional>
#include <string>

namespace dalmora::cli {

// The receive tick of the window's poll timer.
inline constexpr std::chrono::milliseconds TickInterval{10};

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

    SerialPortRecord& port() { return port_; }
    ReceiverState& receiver() { return rx_; }
    Conversation& conversation() { return conversation_; }
    const RecordingDevice& device() const { return device_; }

    enum class End { Done, TimedOut, Interrupted, Lost };
    // Runs the receive tick every 10 ms until `done` holds, the time is up,
    // a signal came or the device went away. The first tick runs at once.
    End tickUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

private:
    const Trace& trace_;
    RecordingDevice device_;
    SerialPortRecord port_;
    ReceiverState rx_;
    Conversation conversation_;
};

} // namespace dalmora::cli
