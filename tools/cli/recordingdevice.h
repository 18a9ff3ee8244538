// The serial device of a command, recorded and traced.
#pragma once

#include "serial/serialport.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <termios.h>
#include <vector>

namespace dalmora::cli {

class Trace;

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

} // namespace dalmora::cli
