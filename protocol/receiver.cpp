#include "receiver.h"

#include "download.h"
#include "frame.h"
#include "services.h"

namespace dalmora {

ReceiverState Receiver;

namespace {

struct Confirmation {
    const char* text;
    const char* caption;
};

constexpr Confirmation DownloadConfirmation{"下传成功", "DOWN LOAD OK!"};
constexpr const char* SettingConfirmed = "设置成功";

// Acts on one complete reply. Returns true when it showed a box.
bool ActOnReply(ReceiverState& rx, std::uint8_t type, MessageBoxService& messages) {
    switch (type) {
    case FrameOpenCode:
    case FrameCloseCode:
    case FrameVideoCode:
    case FrameRgbCode:
    case FrameSerialParams:
        if (!CountsAsAcknowledgement(rx.downloadStep, type))
            return false;
        ++rx.downloadStep;
        if (rx.downloadStep != DownloadComplete)
            return false;
        messages.show(DownloadConfirmation.text, DownloadConfirmation.caption);
        return true;
    case FrameShutdownDelay:
        messages.show(SettingConfirmed, "关机延时!");
        return true;
    case FrameScreenLink:
        messages.show(SettingConfirmed, "电动幕联动");
        return true;
    case FrameProjectorLink:
        messages.show(SettingConfirmed, "投影机联动");
        return true;
    default:
        return false;
    }
}

} // namespace

void ReceiveTick(ReceiverState& rx, SerialPortRecord& port, MessageBoxService& messages,
                 ReplyObserver* observer) {
    ReadPort(port);
    const std::uint32_t count = port.rxCount;
    for (std::uint32_t i = 0; i < count; ++i) {
        rx.rxIdleTicks = IdleTicksReload;
        rx.rxFrame[rx.rxFramePos] = port.rxBuffer[i];
        ++rx.rxFramePos;
        if (rx.rxFramePos < ReplyFrameSize)
            continue;
        rx.rxFramePos = 0;
        if (observer)
            observer->onReply(rx.rxFrame, rx.downloadStep);
        // Once a box has been shown, ticks run inside its modal loop may have
        // changed the buffer and the state: this tick touches nothing more.
        if (ActOnReply(rx, rx.rxFrame[ReplyTypeOffset], messages))
            return;
    }
    if (rx.rxIdleTicks != 0) {
        --rx.rxIdleTicks;
        if (rx.rxIdleTicks == 0) {
            if (observer && rx.rxFramePos != 0)
                observer->onDropped({rx.rxFrame.data(), rx.rxFramePos});
            rx.rxFramePos = 0;
        }
    }
}

} // namespace dalmora
