#include "receiver.h"

#include "download.h"
#include "frame.h"
#include "linkage.h"
#include "services.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace dalmora::protocol {

ReceiverState Receiver;

namespace {

constexpr const char* DownloadConfirmedText = "下传成功";
constexpr const char* DownloadConfirmedCaption = "DOWN LOAD OK!";

// Shows a box. Returns true when it was a modal box: ticks may have run under
// it and changed the state.
bool Show(MessageBoxService& messages, std::string_view text, std::string_view caption) {
    const bool modal = messages.opensBox();
    messages.show(std::string(text), std::string(caption));
    return modal;
}

// Acts on one complete reply as FrameTypeTable says of its type. Returns true
// when it showed a modal box.
bool ActOnReply(ReceiverState& rx, std::uint8_t type, MessageBoxService& messages) {
    switch (ReplyKindOf(type)) {
    case ReplyKind::Acknowledgement:
        if (!CountsAsAcknowledgement(rx.downloadStep, type))
            return false;
        ++rx.downloadStep;
        if (rx.downloadStep != DownloadComplete)
            return false;
        rx.echo.unconfirmed = false;
        return Show(messages, DownloadConfirmedText, DownloadConfirmedCaption);
    case ReplyKind::Confirmation:
        rx.echo.unconfirmed = false;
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
    if (observer)
        observer->onReply(rx.rxFrame, rx.downloadStep);
    // Once a box has been shown, ticks run inside its modal loop may have
    // changed the buffer and the state: this tick touches nothing more.
    return ActOnReply(rx, rx.rxFrame[ReplyTypeOffset], messages);
}

// The held bytes go to the assembler in the order they came. Returns true
// when a box was shown (the rest of them is dropped with the tick's bytes).
bool ReleaseHeld(ReceiverState& rx, MessageBoxService& messages, ReplyObserver* observer) {
    EchoGuard& echo = rx.echo;
    const std::uint16_t count = echo.heldCount;
    echo.heldCount = 0;
    echo.candidates = 0;
    echo.quietTicks = 0;
    for (std::uint16_t i = 0; i < count; ++i)
        if (Assemble(rx, echo.held[i], messages, observer))
            return true;
    return false;
}

// Forgets the kept frames up to and including frames[last].
void ForgetFramesUpTo(EchoGuard& echo, std::size_t last) {
    const std::size_t gone = last + 1;
    for (std::size_t i = gone; i < echo.frameCount; ++i)
        echo.frames[i - gone] = echo.frames[i];
    echo.frameCount = static_cast<std::uint8_t>(echo.frameCount - gone);
}

// One received byte through the echo guard. Returns true when a box was shown.
bool TakeByte(ReceiverState& rx, std::uint8_t byte, MessageBoxService& messages,
              ReplyObserver* observer) {
    EchoGuard& echo = rx.echo;
    echo.quietTicks = 0;
    if (echo.heldCount == 0) {
        std::uint16_t candidates = 0;
        for (std::size_t i = 0; i < echo.frameCount; ++i)
            if (echo.frames[i].bytes[0] == byte)
                candidates = static_cast<std::uint16_t>(candidates | (1u << i));
        if (candidates == 0)
            return Assemble(rx, byte, messages, observer);
        echo.candidates = candidates;
        echo.held[0] = byte;
        echo.heldCount = 1; // a kept frame has at least five bytes: not complete yet
        return false;
    }
    std::uint16_t candidates = 0;
    for (std::size_t i = 0; i < echo.frameCount; ++i)
        if ((echo.candidates & (1u << i)) != 0 && echo.frames[i].bytes[echo.heldCount] == byte)
            candidates = static_cast<std::uint16_t>(candidates | (1u << i));
    if (candidates == 0) {
        if (ReleaseHeld(rx, messages, observer))
            return true;
        return TakeByte(rx, byte, messages, observer); // nothing held now: no deeper
    }
    echo.candidates = candidates;
    echo.held[echo.heldCount] = byte;
    ++echo.heldCount;
    // Frames that agree this far have the same length byte, so the same size:
    // the oldest of them is the one that came back.
    std::size_t oldest = 0;
    while ((candidates & (1u << oldest)) == 0)
        ++oldest;
    if (echo.frames[oldest].size != echo.heldCount)
        return false;
    echo.heldCount = 0;
    echo.candidates = 0;
    echo.unconfirmed = true;
    if (observer)
        observer->onEcho({echo.frames[oldest].bytes.data(), echo.frames[oldest].size});
    ForgetFramesUpTo(echo, oldest);
    return false;
}

} // namespace

void ExpectEcho(ReceiverState& rx, std::span<const std::uint8_t> bytes) {
    if (bytes.size() < EchoMinFrameSize || bytes.size() > MaxFrameSize)
        return;
    EchoGuard& echo = rx.echo;
    if (echo.frameCount == EchoFramesKept) {
        ForgetFramesUpTo(echo, 0);
        echo.candidates = static_cast<std::uint16_t>(echo.candidates >> 1);
    }
    EchoGuard::SentFrame& frame = echo.frames[echo.frameCount];
    std::copy(bytes.begin(), bytes.end(), frame.bytes.begin());
    frame.size = static_cast<std::uint16_t>(bytes.size());
    ++echo.frameCount;
}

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
    if (bytes.empty() && rx.echo.heldCount != 0 && ++rx.echo.quietTicks >= EchoHoldTicks)
        if (ReleaseHeld(rx, messages, observer))
            return;
    if (rx.rxIdleTicks != 0) {
        --rx.rxIdleTicks;
        if (rx.rxIdleTicks == 0) {
            if (rx.echo.heldCount != 0 && ReleaseHeld(rx, messages, observer))
                return;
            if (observer && rx.rxFramePos != 0)
                observer->onDropped({rx.rxFrame.data(), rx.rxFramePos});
            rx.rxFramePos = 0;
            // The frames whose echo did not come by now: a line that
            // echoes returns them at once.
            rx.echo.frameCount = 0;
            if (rx.echo.unconfirmed) {
                rx.echo.unconfirmed = false;
                if (Show(messages, LineEchoesText, ComErrorCaption))
                    return;
            }
        }
    }
}

void ReceiveTick(ReceiverState& rx, serial::SerialPortRecord& port, MessageBoxService& messages,
                 ReplyObserver* observer) {
    serial::ReadPort(port);
    ReceiveBytes(rx, std::span(port.rxBuffer).first(port.rxCount), messages, observer);
}

} // namespace dalmora::protocol
