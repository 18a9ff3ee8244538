// The one forwarding layer between a port and its real channel, for those
// that record what goes over the line (the window's traffic log, the command
// line's trace): every call reaches the real channel here, once, and a
// recorder only overrides the hooks it records.
#pragma once

#include "serial/channel.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dalmora::serial {

class ObservedDevice : public SerialDevice {
public:
    explicit ObservedDevice(SerialDevice& inner);
    // The channels it opened go on working, unobserved.
    ~ObservedDevice() override;
    ObservedDevice(const ObservedDevice&) = delete;
    ObservedDevice& operator=(const ObservedDevice&) = delete;

    SerialDevice& inner() const { return inner_; }

    OpenedChannel Open(const std::string& path) final;
    // Puts a channel that was opened before under observation.
    std::unique_ptr<Channel> Observe(std::unique_ptr<Channel> channel);

protected:
    // After each open, the port's lock notes (serial/portlock.h) still at hand.
    virtual void Opened(const std::string& /*path*/, const PortFailure& /*failure*/) {}
    // Before the waiting bytes are counted (the start of each poll).
    virtual void Polling() {}
    // Before what was received and not read is thrown away.
    virtual void Purging() {}
    // After a read that delivered bytes.
    virtual void Received(const std::uint8_t* /*bytes*/, std::size_t /*count*/) {}
    // Before a block is written, and after, with what went out.
    virtual void Writing(const std::uint8_t* /*bytes*/, std::size_t /*count*/) {}
    virtual void Written(std::size_t /*count*/, const IoResult& /*result*/) {}
    // Before the channel is closed.
    virtual void Closing() {}

private:
    class ObservedChannel;
    SerialDevice& inner_;
    // Shared with the channels it opened; cleared when this goes.
    std::shared_ptr<ObservedDevice*> link_;
};

} // namespace dalmora::serial
