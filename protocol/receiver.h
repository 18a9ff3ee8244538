// The reply receiver: cuts the bytes the controller sends into four-byte
// replies on every 10 ms tick, follows a download's acknowledgements and shows
// the confirmations.
#pragma once

#include "protocol/frame.h"
#include "serial/serialport.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dalmora::protocol {

class MessageBoxService;

inline constexpr std::uint32_t IdleTicksReload = 200;
inline constexpr std::uint8_t DownloadComplete = 5;

// The acknowledgements of a download in the order the receiver counts them:
// the four codes as they are sent, then the serial parameters.
// DownloadAckOrder[downloadStep] is the one awaited next.
inline constexpr std::array<FrameType, DownloadComplete> DownloadAckOrder{
    FrameOpenCode, FrameCloseCode, FrameVideoCode, FrameRgbCode, FrameSerialParams};

// A line that returns what is sent (a loopback plug, a crossed cable, an
// RS-485 converter that echoes) brings every frame back as it was written.
// The echo guard keeps the frames sent whose echo may still come and takes
// such a copy out of the stream before the four-byte replies are cut, so
// that the header of a frame is never taken for the controller's reply.
//
// Incoming bytes that match the start of a kept frame are held back; when a
// whole frame has come back in order, it is an echo: its bytes are dropped
// and the frame (with every older one, whose echo will not come after it)
// is forgotten. On the first byte that matches no kept frame any more, the
// held bytes go to the reply assembler in order and the guard starts again
// with that byte. Held bytes also go to the assembler at the end of the
// EchoHoldTicks-th tick in a row that brings no byte, so a reply that
// happens to equal the start of a frame is only delayed. The kept frames are
// forgotten when the receiver's idle count-down runs out.
//
// A four-byte frame (an empty code, 7E 01 00 05) cannot be told from a reply
// and is not kept.
inline constexpr std::size_t EchoFramesKept = 8; // a download sends 5
inline constexpr std::size_t EchoMinFrameSize = FrameHeaderSize + 1;
inline constexpr std::uint32_t EchoHoldTicks = 10;

struct EchoGuard {
    struct SentFrame {
        std::array<std::uint8_t, MaxFrameSize> bytes{};
        std::uint16_t size = 0;
    };
    std::array<SentFrame, EchoFramesKept> frames{}; // oldest first
    std::uint8_t frameCount = 0;
    std::array<std::uint8_t, MaxFrameSize> held{}; // bytes held back, as they came
    std::uint16_t heldCount = 0;
    std::uint16_t candidates = 0; // bit i: frames[i] starts with the held bytes
    std::uint32_t quietTicks = 0; // ticks without a byte while bytes are held
    // An echo came and no confirmation since: when the idle count-down runs
    // out so, the receiver says that the line returns what is sent.
    bool unconfirmed = false;
};

struct ReceiverState {
    std::array<std::uint8_t, 4> rxFrame{}; // the reply being assembled
    std::uint8_t rxFramePos = 0;           // index of the next byte, 0..3
    std::uint32_t rxIdleTicks = 0;         // ticks left before a partial reply is dropped
    std::uint8_t downloadStep = 0;         // acknowledgements received in order, 0..5
    EchoGuard echo;
};

// The box of a line that returned the frames sent and confirmed nothing
// after them (caption ComErrorCaption).
inline constexpr const char* LineEchoesText =
    "线路把发出的数据原样送回（环回插头、会回显的转换器或接错的线），没有控制器应答";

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
    // A frame that the tool sent came back as it was sent: no reply of it
    // is counted.
    virtual void onEcho(std::span<const std::uint8_t> frame) { (void)frame; }
};

// The frame `bytes` was written to the port: the receiver watches for its
// echo. Frames shorter than EchoMinFrameSize are not watched. When all kept
// frames are taken, the oldest is forgotten.
void ExpectEcho(ReceiverState& rx, std::span<const std::uint8_t> bytes);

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
// is counting down and no byte is held back. (Held bytes and an unconfirmed
// echo come with bytes, so the count-down runs while they last.)
inline bool ReceiverResting(const ReceiverState& rx) {
    return rx.rxIdleTicks == 0 && rx.echo.heldCount == 0;
}

} // namespace dalmora::protocol
