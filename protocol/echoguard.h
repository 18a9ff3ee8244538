// The echo guard: a line that returns what is sent (a loopback plug, a
// crossed cable, an RS-485 converter that echoes) brings every frame back,
// and the header of a frame is four bytes like a reply, its type byte where a
// reply has its type. The guard keeps the frames sent whose echo may still
// come and takes such a copy out of the stream before the four-byte replies
// are cut from it.
//
// It is fed the received bytes one by one and the end of every receive tick:
//
//   Passing  nothing is held. A byte that begins no kept frame goes on to the
//            replies at once; one that does is held          -> Header
//   Header   the held bytes begin the header (start, length, zero, type) of
//            kept frames. A byte that goes on with one of them is held, and
//            with the fourth the header is whole              -> Body
//            A byte that goes on with none lets the held bytes go to the
//            replies, and is then taken again in Passing.
//   Body     a kept frame's whole header came back: its remaining bytes are
//            awaited. Noise may change a byte of them on the way (at most one
//            byte in four of the payload); with the frame's last byte it
//            came back                                        -> Passing
//            A byte that changes more lets the held bytes go, as in Header.
//
// An echo may come in pieces as a reply may: the held bytes wait as long as
// the receiver waits for the rest of a reply, EchoHoldTicks ticks in a row
// without a byte, and then go to the replies. So a line that returns only a
// frame's first four bytes gives what a reply of that type is, and counts as
// one (by the protocol's own rule nothing tells them apart); it is only
// delayed. At the same moment the kept frames are forgotten (a line that
// echoes returns them at once), and if a frame came back and nothing
// answered since, the guard says that the line returns what is sent.
//
// A frame of four bytes (an empty code, 7E 01 00 05) is a reply's size, so
// its echo is a reply of its type: such frames are not kept.
#pragma once

#include "protocol/frame.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dalmora::protocol {

inline constexpr std::size_t EchoFramesKept = 8; // a download sends 5
inline constexpr std::size_t EchoMinFrameSize = FrameHeaderSize + 1;
// Ticks in a row without a byte that held bytes wait: the receiver's idle
// count-down after a tick that brought bytes.
inline constexpr std::uint32_t EchoHoldTicks = 199;

class EchoGuard {
public:
    enum class State : std::uint8_t { Passing, Header, Body };

    // What a byte or a tick came to.
    struct Outcome {
        // Bytes for the reply assembler, in the order they came.
        std::span<const std::uint8_t> pass;
        // take(): the byte was not taken yet; hand it in again once `pass`
        // has gone to the replies.
        bool again = false;
        // A kept frame came back: as it was sent, and as it came (the same
        // but for a byte changed on the way). Empty otherwise.
        std::span<const std::uint8_t> echoSent;
        std::span<const std::uint8_t> echoCame;
        // tick(): the line has been quiet for the hold; once `pass` has
        // gone to the replies, ask lineEchoes().
        bool quiet = false;
    };

    // The frame `bytes` was written: its echo is watched for. Frames shorter
    // than EchoMinFrameSize are not kept; when all places are taken, the
    // oldest frame is forgotten.
    void expect(std::span<const std::uint8_t> frame);
    // One received byte. The spans of the outcome stay valid until the next
    // call.
    Outcome take(std::uint8_t byte);
    // The end of a receive tick (after its bytes, if it brought any).
    Outcome tick();
    // The controller answered (a confirmation, or a download's last
    // acknowledgement): the echoes before are no sign of a line that echoes.
    void answered() { unanswered_ = false; }
    // After a tick whose outcome was `quiet`: true when a frame came back and
    // nothing answered it, so the line returns what is sent. Said once.
    bool lineEchoes() {
        const bool echoes = unanswered_;
        unanswered_ = false;
        return echoes;
    }

    State state() const { return state_; }
    // True when a tick that brings no byte would change nothing.
    bool resting() const { return !counting_; }
    std::size_t framesKept() const { return frameCount_; }
    std::size_t heldCount() const { return heldCount_; }
    // The kept frame `i`, oldest first.
    std::span<const std::uint8_t> frame(std::size_t i) const {
        return {frames_[i].bytes.data(), frames_[i].size};
    }

private:
    struct SentFrame {
        std::array<std::uint8_t, MaxFrameSize> bytes{};
        std::uint16_t size = 0;
    };
    // changes_[i] for a kept frame that the held bytes no longer follow.
    static constexpr std::uint8_t NotFollowed = 0xFF;

    Outcome hold(std::uint8_t byte);
    Outcome follow(std::uint8_t byte);
    Outcome letGo();
    void forgetUpTo(std::size_t last);

    State state_ = State::Passing;
    std::array<SentFrame, EchoFramesKept> frames_{}; // oldest first
    std::uint8_t frameCount_ = 0;
    // Per kept frame: the bytes of it that came back changed so far, or
    // NotFollowed.
    std::array<std::uint8_t, EchoFramesKept> changes_{};
    std::array<std::uint8_t, MaxFrameSize> held_{}; // as they came
    std::uint16_t heldCount_ = 0;
    std::array<std::uint8_t, MaxFrameSize> out_{};  // held bytes let go
    std::array<std::uint8_t, MaxFrameSize> sent_{}; // the frame that came back
    std::uint8_t single_ = 0;                       // a byte passed on at once
    bool counting_ = false;                         // a byte came: the quiet ticks are counted
    bool byteCame_ = false;                         // since the last tick
    std::uint32_t quietTicks_ = 0;
    bool unanswered_ = false; // a frame came back and nothing answered since
};

} // namespace dalmora::protocol
