#include "receiver.h"

#include "download.h"
#include "frame.h"
#include "linkage.h"
#include "services.h"

#include <string>
#include <string_view>

namespace dalmora::protocol {

ReceiverState Receiver;

namespace {

// Shows a box. Returns true when it was a modal box: ticks may have run under
// it and changed the state.
bool Show(MessageBoxService& messages, std::string_view text, std::string_view caption) {
    const bool modal = messages.opensBox();
    messages.show(std::string(text), std::string(caption));
    return modal;
}

// Acts on one complete reply as FrameTypeTable says of its type. Returns true
// when it showed a modal box.
bool ActOnReply(ReceiverState& rx, std::uint8_t type, MessageBoxService& messages,
                ReplyObserver* observer) {
    switch (ReplyKindOf(type)) {
    case ReplyKind::Acknowledgement:
        if (!CountsAsAcknowledgement(rx.downloadStep, type))
            return false;
        ++rx.downloadStep;
        if (rx.downloadStep != DownloadComplete)
            return false;
        rx.echo.answered();
        if (observer)
            observer->onDownloadConfirmed();
        return Show(messages, DownloadConfirmedText, DownloadConfirmedCaption);
    case ReplyKind::Confirmation:
        rx.echo.answered();
        if (observer)
            observer->onSettingConfirmed(static_cast<FrameType>(type));
        return Show(messages, SettingConfirmedText, FindLinkage(type)->caption);
    case ReplyKind::Ignored:
        return false;
    }
    return false;
}

// One byte into the four-byte reply. Returns true when it showed a modal box.
bool Assemble(ReceiverState& rx, std::uint8_t byte, MessageBoxService& messages,
              ReplyObserver* observer) {
    rx.rxFrame[rx.rxFramePos] = byte;
    ++rx.rxFramePos;
    if (rx.rxFramePos < ReplyFrameSize)
        return false;
    rx.rxFramePos = 0;
    const std::uint8_t type = rx.rxFrame[ReplyTypeOffset];
    if (observer)
        observer->onReply(
            {rx.rxFrame, rx.downloadStep, CountsAsAcknowledgement(rx.downloadStep, type)});
    // Once a box has been shown, ticks run inside its modal loop may have
    // changed the buffer and the state: this tick touches nothing more.
    return ActOnReply(rx, type, messages, observer);
}

// Bytes that the echo guard let go, into the reply assembler in order.
// Returns true when a box was shown (the rest is dropped with the tick's
// bytes).
bool AssembleAll(ReceiverState& rx, std::span<const std::uint8_t> bytes,
                 MessageBoxService& messages, ReplyObserver* observer) {
    for (const std::uint8_t byte : bytes)
        if (Assemble(rx, byte, messages, observer))
            return true;
    return false;
}

// One received byte through the echo guard. Returns true when a box was shown.
bool TakeByte(ReceiverState& rx, std::uint8_t byte, MessageBoxService& messages,
              ReplyObserver* observer) {
    for (;;) {
        const EchoGuard::Outcome taken = rx.echo.take(byte);
        if (!taken.echoSent.empty() && observer)
            observer->onEcho({taken.echoSent, taken.echoCame});
        if (AssembleAll(rx, taken.pass, messages, observer))
            return true;
        if (!taken.again)
            return false;
    }
}

} // namespace

void SendWatched(serial::SerialPortRecord& port, ReceiverState& rx, const CommandFrame& frame) {
    if (port.closed == 1)
        return;
    SendFrame(port, frame);
    if (!port.lost)
        ExpectEcho(rx, frame.bytes());
}

void ReceiveBytes(ReceiverState& rx, std::span<const std::uint8_t> bytes,
                  MessageBoxService& messages, ReplyObserver* observer) {
    for (const std::uint8_t byte : bytes) {
        rx.rxIdleTicks = IdleTicksReload;
        if (TakeByte(rx, byte, messages, observer))
            return;
    }
    const EchoGuard::Outcome ticked = rx.echo.tick();
    if (AssembleAll(rx, ticked.pass, messages, observer))
        return;
    if (rx.rxIdleTicks != 0) {
        --rx.rxIdleTicks;
        if (rx.rxIdleTicks == 0) {
            if (observer && rx.rxFramePos != 0)
                observer->onDropped({rx.rxFrame.data(), rx.rxFramePos});
            rx.rxFramePos = 0;
        }
    }
    if (ticked.quiet && rx.echo.lineEchoes()) {
        if (observer)
            observer->onLineEchoes();
        Show(messages, LineEchoesText, ComErrorCaption);
    }
}

void ReceiveTick(ReceiverState& rx, serial::SerialPortRecord& port, MessageBoxService& messages,
                 ReplyObserver* observer) {
    serial::ReadPort(port);
    ReceiveBytes(rx, std::span(port.rxBuffer).first(port.rxCount), messages, observer);
}

} // namespace dalmora::protocol
