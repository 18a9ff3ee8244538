// The serial device of a command, recorded and traced.
#pragma once

#include "serial/observeddevice.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dalmora::cli {

class Trace;

// Keeps what was written and how many bytes were read; with the trace on,
// prints each frame sent and each block received. The calls themselves go
// to the real channel through ObservedDevice.
class RecordingDevice final : public serial::ObservedDevice {
public:
    RecordingDevice(serial::SerialDevice& inner, const Trace& trace)
        : serial::ObservedDevice(inner), trace_(trace) {}

    // Every block handed to Write, in order (each one whole frame).
    const std::vector<std::vector<std::uint8_t>>& written() const { return written_; }
    std::size_t bytesReceived() const { return received_; }

private:
    void Opened(const std::string& path, const serial::PortFailure& failure) override;
    void Polling() override { opening_ = false; }
    void Purging() override;
    void Received(const std::uint8_t* bytes, std::size_t count) override;
    void Writing(const std::uint8_t* bytes, std::size_t count) override;
    void Written(std::size_t count, const serial::IoResult& result) override;
    void Closing() override;

    const Trace& trace_;
    std::vector<std::vector<std::uint8_t>> written_;
    std::size_t received_ = 0;
    bool opening_ = false; // between the open and the first poll
};

} // namespace dalmora::cli
