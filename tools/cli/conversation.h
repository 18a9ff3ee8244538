// What dalmora-cli needs to talk to the controller: the trace on standard
// error, a recording wrapper around the serial device, the port opened for the
// length of one command, and the receive ticks that wait for the replies.
#pragma once

#include "protocol/hextext.h"

#include "protocol/download.h"
#include "protocol/frame.h"
#include "protocol/receiver.h"
#include "protocol/services.h"
#include "serial/serialport.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace dalmora::cli {

using Clock = std::chrono::steady_clock;

// The receive tick of the window's poll timer.
inline constexpr std::chrono::milliseconds TickInterval{10};

// Milliseconds since the program started.
long long ElapsedMs();
// Marks the program's start for ElapsedMs.
void StartClock();

// SIGINT and SIGTERM set a flag that the waits look at, so that a command
// ends cleanly with the port closed.
void InstallInterruptHandlers();
// The signal that asked the program to stop, or 0.
int InterruptSignal();

// Thrown out of a download's pause when a signal asked the program to stop.
struct Interrupted {};

// The download's own pause, which gives up once a signal has come.
class InterruptiblePause final : public Pause {
public:
    void wait() override;

private:
    ClockPause clock_;
};

// The command-line tool never writes the settings file.
class NoCodeSetStore final : public CodeSetStore {
public:
    void storeCodeSet(const BoxTexts&) override {}
};

// Lines on standard error with the milliseconds since start, when enabled.
class Trace {
public:
    explicit Trace(bool enabled) : enabled_(enabled) {}
    bool enabled() const { return enabled_; }
    void line(const std::string& text) const;

private:
    bool enabled_;
};

// Passes every call to the real device and keeps what was written and how
// many bytes were read; with the trace on, prints each frame sent and each
// block received.
class RecordingDevice final : public SerialDevice {
public:
    RecordingDevice(SerialDevice& inner, const Trace& trace) : inner_(inner), trace_(trace) {}

    int Open(const std::string& path) override;
    bool GetCommState(int fd, termios& tio) override { return inner_.GetCommState(fd, tio); }
    bool SetCommState(int fd, const termios& tio) override { return inner_.SetCommState(fd, tio); }
    long WaitingBytes(int fd) override {
        opening_ = false;
        return inner_.WaitingBytes(fd);
    }
    bool MoreArriving(int fd) override { return inner_.MoreArriving(fd); }
    bool HungUp(int fd) override { return inner_.HungUp(fd); }
    void PurgeInput(int fd) override;
    long Read(int fd, std::uint8_t* buffer, std::size_t count) override;
    long Write(int fd, const std::uint8_t* bytes, std::size_t count) override;
    void Close(int fd) override;

    // Every block handed to Write, in order (each one whole frame).
    const std::vector<std::vector<std::uint8_t>>& written() const { return written_; }
    std::size_t bytesReceived() const { return received_; }

private:
    SerialDevice& inner_;
    const Trace& trace_;
    std::vector<std::vector<std::uint8_t>> written_;
    std::size_t received_ = 0;
    bool opening_ = false; // between the open and the first poll
};

// One complete reply as the receiver took it, with the download step before
// and after the receiver acted on it.
struct ReplyRecord {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t type = 0;
    std::uint8_t stepBefore = 0;
    std::uint8_t stepAfter = 0;
    long long ms = 0;
    bool counted() const { return stepAfter > stepBefore; }
};

// A message the receiver (or the download) showed, and the reply that was
// the last to come before it.
struct ShownMessage {
    std::string text;
    std::string caption;
    int replyIndex = -1; // into Conversation::replies(), -1 when none had come
};

// The message box and the reply observer of one command: records instead of
// showing, and traces both.
class Conversation final : public MessageBoxService, public ReplyObserver {
public:
    Conversation(const ReceiverState& rx, const Trace& trace) : rx_(rx), trace_(trace) {}

    void show(const std::string& text, const std::string& caption) override;
    void onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) override;
    // Called after every tick: the receiver has acted on the last reply.
    void settle();

    const std::vector<ReplyRecord>& replies() const { return replies_; }
    const std::vector<ShownMessage>& messages() const { return messages_; }

private:
    const ReceiverState& rx_;
    const Trace& trace_;
    std::vector<ReplyRecord> replies_;
    std::vector<ShownMessage> messages_;
    bool unsettled_ = false;
};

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
