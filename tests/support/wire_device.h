// A stand-in for the serial device: records every frame written and hands
// out the bytes a test queues as "received", in chunks of the test's choice.
#pragma once

#include "serial/serialport.h"
#include "tests/support/hex.h"

#include <algorithm>
#include <deque>
#include <string>
#include <termios.h>
#include <vector>

namespace dalmora::test {

class WireDevice final : public SerialDevice {
public:
    std::vector<std::string> writes; // each write as hex
    std::vector<std::uint8_t> pending;
    int systemCalls = 0;
    std::vector<std::string>* log = nullptr; // "write <hex>" for each write

    void Receive(const std::vector<std::uint8_t>& bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    }

    int Open(const std::string&) override { return ++systemCalls, 42; }
    bool GetCommState(int, termios& tio) override { return ++systemCalls, tio = {}, true; }
    bool SetCommState(int, const termios&) override { return ++systemCalls, true; }
    long WaitingBytes(int) override { return ++systemCalls, static_cast<long>(pending.size()); }
    bool HungUp(int) override { return ++systemCalls, false; }
    void PurgeInput(int) override { ++systemCalls, pending.clear(); }
    long Read(int, std::uint8_t* buffer, std::size_t count) override {
        ++systemCalls;
        const std::size_t n = std::min(count, pending.size());
        std::copy_n(pending.begin(), n, buffer);
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(n));
        return static_cast<long>(n);
    }
    long Write(int, const std::uint8_t* bytes, std::size_t count) override {
        ++systemCalls;
        writes.push_back(Hex({bytes, count}));
        if (log)
            log->push_back("write " + writes.back());
        return static_cast<long>(count);
    }
    void Close(int) override { ++systemCalls; }
};

// A port record over a WireDevice, open.
inline void OpenOn(SerialPortRecord& port, WireDevice& device) {
    port.device = &device;
    TogglePort(port, "/dev/fake");
}

} // namespace dalmora::test
