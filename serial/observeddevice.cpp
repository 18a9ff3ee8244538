/*
 * Wraps a SerialDevice so that each channel it opens, or is given through Observe, becomes an
 * ObservedChannel, which forwards every call to the real channel and calls the matching hook of
 * the device around it. The device and its channels share one heap cell that holds the device's
 * pointer. The destructor sets that cell to null, so channels that outlive the device go on
 * forwarding but stop calling hooks.
 */
#include "serial/observeddevice.h"

#include "serial/forwardingchannel.h"

#include <utility>

namespace dalmora::serial {

class ObservedDevice::ObservedChannel final : public ForwardingChannel {
public:
    ObservedChannel(std::unique_ptr<Channel> inner, std::shared_ptr<ObservedDevice*> link)
        : ForwardingChannel(std::move(inner)), link_(std::move(link)) {}
    // The closed_ flag makes Close run once, so an explicit Close followed by destruction reports
    // Closing only once.
    ~ObservedChannel() override { ObservedChannel::Close(); }

    IoResult BytesWaiting() override {
        if (ObservedDevice* o = *link_)
            o->Polling();
        return ForwardingChannel::BytesWaiting();
    }
    void Purge() override {
        if (ObservedDevice* o = *link_)
            o->Purging();
        ForwardingChannel::Purge();
    }
    IoResult Read(std::uint8_t* buffer, std::size_t count) override {
        const IoResult r = ForwardingChannel::Read(buffer, count);
        // Hooks are skipped once the device is gone. Received fires only for a read that delivered
        // bytes, so an empty read or a failed one passes silently.
        if (ObservedDevice* o = *link_; o != nullptr && r.count > 0)
            o->Received(buffer, r.count);
        return r;
    }
    IoResult Write(const std::uint8_t* bytes, std::size_t count) override {
        if (ObservedDevice* o = *link_)
            o->Writing(bytes, count);
        const IoResult r = ForwardingChannel::Write(bytes, count);
        // The pointer is read again after the write. Written gets the requested count along with
        // the result, so a short write can be seen by comparing them.
        if (ObservedDevice* o = *link_)
            o->Written(count, r);
        return r;
    }
    void Close() override {
        if (closed_)
            return;
        closed_ = true;
        if (ObservedDevice* o = *link_)
            o->Closing();
        ForwardingChannel::Close();
    }

private:
    std::shared_ptr<ObservedDevice*> link_;
    bool closed_ = false;
};

ObservedDevice::ObservedDevice(SerialDevice& inner)
    : inner_(inner), link_(std::make_shared<ObservedDevice*>(this)) {}

// The shared cell is cleared, not freed, because live channels still hold it and must see null
// here.
ObservedDevice::~ObservedDevice() {
    *link_ = nullptr;
}

OpenedChannel ObservedDevice::Open(const std::string& path) {
    OpenedChannel opened = inner_.Open(path);
    // Opened is called for a failed open as well as a successful one, before the channel is
    // wrapped.
    Opened(path, opened.failure);
    if (opened.channel)
        opened.channel = Observe(std::move(opened.channel));
    return opened;
}

std::unique_ptr<Channel> ObservedDevice::Observe(std::unique_ptr<Channel> channel) {
    if (!channel)
        return channel;
    return std::make_unique<ObservedChannel>(std::move(channel), link_);
}

} // namespace dalmora::serial
