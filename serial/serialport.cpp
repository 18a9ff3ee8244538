// The serial port record over its channel: opening, polling and writing.
#include "serial/serialport.h"

#include "serial/portlock.h"

namespace dalmora::serial {

SerialPortRecord SerialPort;

namespace {

bool Gone(const IoResult& result) {
    return result.error == PortError::Unplugged;
}

} // namespace

void TogglePort(SerialPortRecord& port, std::string_view name) {
    port.status = PortOk;
    port.lost = false;
    if (port.closed == 0) {
        port.closed = 1;
        if (port.channel)
            port.channel->Close();
        port.channel.reset();
        port.handle = -1;
        return;
    }

    port.lastPath = DevicePathFor(name);
    port.lockNotes.clear();
    const auto fail = [&port](PortFailure failure) {
        port.closed = 1;
        port.channel.reset();
        port.handle = -1;
        port.status = PortOpenFailed;
        if (!failure)
            failure.kind = PortError::NotResponding;
        port.lastError = std::move(failure);
    };
    if (port.lastPath.empty()) {
        fail({name.empty() ? PortError::NoName : PortError::BadName});
        return;
    }

    ClearPortLockNotes();
    OpenedChannel opened = port.device->Open(port.lastPath);
    port.lockNotes = PortLockNotes();
    if (!opened.channel) {
        fail(std::move(opened.failure));
        return;
    }
    Channel& channel = *opened.channel;
    if (PortFailure failure = channel.Configure(ControllerLine)) {
        channel.Close();
        fail(std::move(failure));
        return;
    }
    // A freshly opened port starts with an empty receive queue: replies that
    // came while nobody listened (late answers to an earlier run) are not new.
    channel.Purge();
    port.handle = channel.WaitHandle();
    port.channel = std::move(opened.channel);
    port.closed = 0;
    port.lastError = {};
}

void ReadPort(SerialPortRecord& port) {
    port.rxCount = 0;
    if (port.closed == 1 || !port.channel)
        return;
    Channel& channel = *port.channel;

    const IoResult waiting = channel.BytesWaiting();
    if (waiting.failed()) {
        if (Gone(waiting) || channel.HungUp())
            port.lost = true;
        return;
    }
    if (waiting.count == 0) {
        if (channel.HungUp())
            port.lost = true;
        return;
    }
    if (waiting.count >= RxBufferSize) {
        channel.Purge();
        return;
    }

    const std::size_t wanted = waiting.count;
    std::size_t got = 0;
    while (got < wanted) {
        const IoResult r = channel.Read(port.rxBuffer.data() + got, wanted - got);
        if (r.failed() || r.count == 0) {
            if (Gone(r) || channel.HungUp())
                port.lost = true;
            break;
        }
        got += r.count;
    }
    // A terminal reports at most MaxRxDelivered bytes waiting. At that limit,
    // more arriving at once means that 4096 or more were waiting: all of it
    // is discarded, what was read included.
    if (wanted == MaxRxDelivered && got == wanted && channel.MoreArriving()) {
        channel.Purge();
        got = 0;
    }
    port.rxCount = static_cast<std::uint32_t>(got);
}

void WritePort(SerialPortRecord& port, std::uint32_t count, const std::uint8_t* bytes) {
    if (port.closed == 1 || count == 0 || !port.channel)
        return;
    if (Gone(port.channel->Write(bytes, count)))
        port.lost = true;
}

} // namespace dalmora::serial
