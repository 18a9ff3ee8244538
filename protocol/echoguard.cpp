#include "echoguard.h"

#include <algorithm>

namespace dalmora::protocol {

namespace {

// The bytes of a frame's payload that may come back changed: one in four,
// at least one.
std::size_t ChangesAllowed(std::size_t frameSize) {
    return (frameSize - FrameHeaderSize + 3) / 4;
}

} // namespace

void EchoGuard::expect(std::span<const std::uint8_t> frame) {
    if (frame.size() < EchoMinFrameSize || frame.size() > MaxFrameSize)
        return;
    if (frameCount_ == EchoFramesKept)
        forgetUpTo(0);
    SentFrame& kept = frames_[frameCount_];
    std::copy(frame.begin(), frame.end(), kept.bytes.begin());
    kept.size = static_cast<std::uint16_t>(frame.size());
    // Not one that the bytes held now can be the echo of.
    changes_[frameCount_] = NotFollowed;
    ++frameCount_;
}

EchoGuard::Outcome EchoGuard::take(std::uint8_t byte) {
    counting_ = true;
    byteCame_ = true;
    return state_ == State::Passing ? hold(byte) : follow(byte);
}

EchoGuard::Outcome EchoGuard::tick() {
    if (!counting_)
        return {};
    if (byteCame_) {
        byteCame_ = false;
        quietTicks_ = 0;
        return {};
    }
    if (++quietTicks_ < EchoHoldTicks)
        return {};
    counting_ = false;
    quietTicks_ = 0;
    Outcome outcome = heldCount_ != 0 ? letGo() : Outcome{};
    outcome.quiet = true;
    frameCount_ = 0;
    return outcome;
}

EchoGuard::Outcome EchoGuard::hold(std::uint8_t byte) {
    bool followed = false;
    for (std::size_t i = 0; i < frameCount_; ++i) {
        const bool starts = frames_[i].bytes[0] == byte;
        changes_[i] = starts ? 0 : NotFollowed;
        followed = followed || starts;
    }
    if (!followed) {
        single_ = byte;
        Outcome outcome;
        outcome.pass = {&single_, 1};
        return outcome;
    }
    held_[0] = byte;
    heldCount_ = 1;
    state_ = State::Header;
    return {};
}

EchoGuard::Outcome EchoGuard::follow(std::uint8_t byte) {
    const std::size_t at = heldCount_;
    bool followed = false;
    for (std::size_t i = 0; i < frameCount_; ++i) {
        if (changes_[i] == NotFollowed)
            continue;
        if (frames_[i].bytes[at] != byte) {
            // The header comes back whole or not at all.
            if (at < FrameHeaderSize || changes_[i] >= ChangesAllowed(frames_[i].size)) {
                changes_[i] = NotFollowed;
                continue;
            }
            ++changes_[i];
        }
        followed = true;
    }
    if (!followed) {
        Outcome outcome = letGo();
        outcome.again = true;
        return outcome;
    }
    held_[at] = byte;
    ++heldCount_;
    if (heldCount_ < FrameHeaderSize)
        return {};
    state_ = State::Body;
    // The frames still followed agree in their length byte, so in their size.
    // The one that came back: the fewest bytes changed, the oldest of those.
    std::size_t echoed = frameCount_;
    for (std::size_t i = 0; i < frameCount_; ++i)
        if (changes_[i] != NotFollowed && (echoed == frameCount_ || changes_[i] < changes_[echoed]))
            echoed = i;
    const SentFrame& frame = frames_[echoed];
    if (frame.size != heldCount_)
        return {};
    std::copy_n(frame.bytes.begin(), frame.size, sent_.begin());
    Outcome outcome;
    outcome.echoSent = {sent_.data(), frame.size};
    outcome.echoCame = {held_.data(), frame.size};
    heldCount_ = 0;
    state_ = State::Passing;
    unanswered_ = true;
    // The older frames' echoes would have come before this one.
    forgetUpTo(echoed);
    return outcome;
}

EchoGuard::Outcome EchoGuard::letGo() {
    const std::size_t count = heldCount_;
    std::copy_n(held_.begin(), count, out_.begin());
    heldCount_ = 0;
    state_ = State::Passing;
    Outcome outcome;
    outcome.pass = {out_.data(), count};
    return outcome;
}

void EchoGuard::forgetUpTo(std::size_t last) {
    const std::size_t gone = last + 1;
    for (std::size_t i = gone; i < frameCount_; ++i) {
        frames_[i - gone] = frames_[i];
        changes_[i - gone] = changes_[i];
    }
    frameCount_ = static_cast<std::uint8_t>(frameCount_ - gone);
}

} // namespace dalmora::protocol
