// A channel that passes every operation on to another one: the base of the
// layers that watch a line (serial/observeddevice.h) and of tests' probes,
// which override only what they watch.
#pragma once

#include "serial/channel.h"

#include <memory>
#include <utility>

namespace dalmora::serial {

class ForwardingChannel : public Channel {
public:
    explicit ForwardingChannel(std::unique_ptr<Channel> inner) : inner_(std::move(inner)) {}

    PortFailure Configure(const LineSettings& line) override { return inner_->Configure(line); }
    IoResult BytesWaiting() override { return inner_->BytesWaiting(); }
    bool MoreArriving() override { return inner_->MoreArriving(); }
    bool HungUp() override { return inner_->HungUp(); }
    void Purge() override { inner_->Purge(); }
    IoResult Read(std::uint8_t* buffer, std::size_t count) override {
        return inner_->Read(buffer, count);
    }
    IoResult Write(const std::uint8_t* bytes, std::size_t count) override {
        return inner_->Write(bytes, count);
    }
    void Close() override { inner_->Close(); }
    int WaitHandle() const override { return inner_->WaitHandle(); }

protected:
    Channel& inner() { return *inner_; }

private:
    std::unique_ptr<Channel> inner_;
};

} // namespace dalmora::serial
