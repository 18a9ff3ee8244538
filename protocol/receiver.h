// The reply receiver: cuts the bytes the controller sends into four-byte
// replies on every 10 ms tick, follows a download's acknowledgements and shows
// the confirmations.
#pragma once

#include "protocol/echoguard.h"
#include "protocol/frame.h"
#include "serial/serialport.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dalmora::protocol {

class MessageBoxService;

inline constexpr std::uint32_t IdleTicksReload = 200;
inline constexpr std::uint8_t DownloadComplete = 5;
// Held echo bytes wait as long as the pieces of a reply may.
static_assert(EchoHoldTicks == IdleTicksReload - 1);

// The box of a download whose five acknowledgements came in order.
inline constexpr const char* DownloadConfirmedText = "下传成功";
inline constexpr const char* DownloadConfirmedCaption = "DOWN LOAD OK!";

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
    EchoGuard echo;                        // takes the frames that come back out
};

// The box of a line that returned the frames sent and confirmed nothing
// after them (caption ComErrorCaption).
inline constexpr const char* LineEchoesText =
    "线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线），没有控制器应答";

// The process-wide receiver state.
extern ReceiverState Receiver;

// A complete reply, and what the receiver makes of it.
struct ReplyEvent {
    std::array<std::uint8_t, 4> bytes{};
    std::uint8_t downloadStep = 0; // acknowledgements counted before it
    bool counted = false;          // the next acknowledgement of a download
    std::uint8_t type() const { return bytes[ReplyTypeOffset]; }
};

// A frame that the tool sent came back: as it was sent and as it came (the
// same but for a byte changed on the way).
struct EchoEvent {
    std::span<const std::uint8_t> sent;
    std::span<const std::uint8_t> came;
    bool changed() const { return !std::equal(sent.begin(), sent.end(), came.begin(), came.end()); }
};

// Told what the receiver takes from the line, as it happens (for traces, the
// traffic log and the tools that report what came).
class ReplyObserver {
public:
    virtual ~ReplyObserver() = default;
    // A complete reply, before the receiver acts on it.
    virtual void onReply(const ReplyEvent& reply) { (void)reply; }
    // The fifth acknowledgement came in order: the download is confirmed
    // (before its box is shown).
    virtual void onDownloadConfirmed() {}
    // The confirmation of a linkage setting came (before its box is shown).
    virtual void onSettingConfirmed(FrameType type) { (void)type; }
    // Bytes that formed no reply: the count-down after the last of them ran
    // out and they were dropped.
    virtual void onDropped(std::span<const std::uint8_t> bytes) { (void)bytes; }
    // A frame that the tool sent came back: no reply of it is counted.
    virtual void onEcho(const EchoEvent& echo) { (void)echo; }
    // Frames came back and nothing answered them until the line fell quiet:
    // the line returns what is sent (before its box is shown).
    virtual void onLineEchoes() {}
};

// The frame `bytes` was written to the port: the receiver watches for its
// echo (EchoGuard::expect).
inline void ExpectEcho(ReceiverState& rx, std::span<const std::uint8_t> bytes) {
    rx.echo.expect(bytes);
}

// Hands the whole frame to WritePort in one call and, when the port was open
// to take it, has the receiver watch for its echo.
void SendWatched(serial::SerialPortRecord& port, ReceiverState& rx, const CommandFrame& frame);

// Whether a reply of `type` that comes after `downloadStep` acknowledgements
// is counted as the next one of a download.
constexpr bool CountsAsAcknowledgement(std::uint8_t downloadStep, std::uint8_t type) {
    return downloadStep < DownloadComplete && DownloadAckOrder[downloadStep] == type;
}

// One tick's work on the bytes it brought (none, on a quiet tick): every
// byte in order, then the idle count-down. A call that shows a box does
// nothing more once the box is closed (calls made inside the box's modal
// loop work on their own bytes, and may reuse the memory of `bytes`); a box
// that `messages` does not open (MessageBoxService::opensBox) ends nothing.
// Allocates nothing.
void ReceiveBytes(ReceiverState& rx, std::span<const std::uint8_t> bytes,
                  MessageBoxService& messages, ReplyObserver* observer = nullptr);

// One tick of the window's timer: ReadPort, then ReceiveBytes over what it
// brought.
void ReceiveTick(ReceiverState& rx, serial::SerialPortRecord& port, MessageBoxService& messages,
                 ReplyObserver* observer = nullptr);

// True when a tick that brings no byte would change nothing: no partial reply
// is counting down and the echo guard waits for nothing.
inline bool ReceiverResting(const ReceiverState& rx) {
    return rx.rxIdleTicks == 0 && rx.echo.resting();
}

} // namespace dalmora::protocol
