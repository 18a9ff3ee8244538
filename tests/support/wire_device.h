// A stand-in for the serial device: records every frame written and hands
// out the bytes a test queues as "received", in chunks of the test's choice.
#pragma once

#include "serial/serialport.h"
#include "tests/support/hex.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace dalmora::test {

class WireDevice final : public serial::SerialDevice {
public:
    std::vector<std::string> writes; // each write as hex
    std::vector<std::uint8_t> pending;
    int systemCalls = 0;
    std::vector<std::string>* log = nullptr; // "write <hex>" for each write

    void Receive(const std::vector<std::uint8_t>& bytes) {
        pending.insert(pending.end(), bytes.begin(), bytes.end());
    }

    serial::OpenedChannel Open(const std::string&) override {
        ++systemCalls;
        return {std::make_unique<Line>(*this), {}};
    }

private:
    // The open line: every call counted, the bytes from and to the device.
    class Line final : public serial::Channel {
    public:
        explicit Line(WireDevice& device) : d_(device) {}
        serial::PortFailure Configure(const serial::LineSettings&) override {
            return ++d_.systemCalls, serial::PortFailure{};
        }
        serial::IoResult BytesWaiting() override {
            ++d_.systemCalls;
            return serial::IoResult::Done(d_.pending.size());
        }
        bool HungUp() override { return ++d_.systemCalls, false; }
        void Purge() override { ++d_.systemCalls, d_.pending.clear(); }
        serial::IoResult Read(std::uint8_t* buffer, std::size_t count) override {
            ++d_.systemCalls;
            const std::size_t n = std::min(count, d_.pending.size());
            std::copy_n(d_.pending.begin(), n, buffer);
            d_.pending.erase(d_.pending.begin(), d_.pending.begin() + static_cast<long>(n));
            return serial::IoResult::Done(n);
        }
        serial::IoResult Write(const std::uint8_t* bytes, std::size_t count) override {
            ++d_.systemCalls;
            d_.writes.push_back(Hex({bytes, count}));
            if (d_.log)
                d_.log->push_back("write " + d_.writes.back());
            return serial::IoResult::Done(count);
        }
        void Close() override { ++d_.systemCalls; }

    private:
        WireDevice& d_;
    };
};

// A port record over a WireDevice, open.
inline void OpenOn(serial::SerialPortRecord& port, WireDevice& device) {
    port.device = &device;
    serial::TogglePort(port, "/dev/fake");
}

} // namespace dalmora::test
