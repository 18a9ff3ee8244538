// The reply receiver: cuts the bytes the controller sends into four-byte
// replies on every 10 ms tick, follows a download's acknowledgements and shows
// the confirmations.
#pragma once

#include "protocol/frame.h"
#include "serial/serialport.h"

#include <array>
#include <cstdint>
#include <span>

namespace dalmora {

class MessageBoxService;

inline constexpr std::uint32_t IdleTicksReload = 200;
inline constexpr std::uint8_t DownloadComplete = 5;

// The acknowledgements of a download in the order the receiver counts them:
// the four codes as they are sent, then the serial parameters.
// DownloadAckOrder[downloadStep] is the one awaited next.
inline constexpr std::array<FrameType, DownloadComplete> DownloadAckOrder{
    FrameOpenCode, FrameCloseCode, FrameVideoCode, FrameRgbCode, FrameSerialParams};

struct ReceiverState {
    std::array<std::uint8_t, 4> rxFrame{}; // the reply being assembled
    std::uint8_t rxFramePos = 0;           // index of the next byte, 0..3
    std::uint32_t rxIdleTicks = 0;         // ticks left before a partial reply is dropped
    std::uint8_t downloadStep = 0;         // acknowledgements received in order, 0..5
};

// The process-wide receiver state.
extern ReceiverState Receiver;

// Told of every complete reply, before the receiver acts on it (for traces
// and for tools that report which acknowledgement came).
class ReplyObserver {
public:
    virtual ~ReplyObserver() = default;
    virtual void onReply(const std::array<std::uint8_t, 4>& reply, std::uint8_t downloadStep) = 0;
    // Bytes that formed no reply: the count-down after the last of them ran
    // out and they were dropped.
    virtual void onDropped(std::span<const std::uint8_t> bytes) { (void)bytes; }
};

// Whether a reply of `type` that comes after `downloadStep` acknowledgements
// is counted as the next one of a download.
constexpr bool CountsAsAcknowledgement(std::uint8_t downloadStep, std::uint8_t type) {
    return downloadStep < DownloadComplete && DownloadAckOrder[downloadStep] == type;
}

// One tick: ReadPort, then every received byte in order. A tick that shows a
// box does nothing more once the box is closed (ticks run inside the box's
// modal loop work on their own bytes). Allocates nothing.
void ReceiveTick(ReceiverState& rx, SerialPortRecord& port, MessageBoxService& messages,
                 ReplyObserver* observer = nullptr);

// True when a tick that brings no byte would change nothing: no partial reply
// is counting down.
inline bool ReceiverResting(const ReceiverState& rx) {
    return rx.rxIdleTicks == 0;
}

} // namespace dalmora
