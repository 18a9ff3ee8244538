// Cuts the byte stream that the tool sends into command frames:
// 0x7E, length L, 0x00, type (4..11), then L - 1 payload bytes.
//
// Bytes before a 0x7E are skipped. A 0x7E whose header cannot start a frame
// (length 0, third byte not 0x00, type outside 4..11) is dropped, and the
// search for the next 0x7E starts at the byte after it. A frame whose bytes
// stop arriving for the cut-off time is dropped whole.
#pragma once

#include "protocol/hextext.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dalmora::sim {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Millis = std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t StartByte = 0x7E;
inline constexpr std::uint8_t FirstType = 4;
inline constexpr std::uint8_t LastType = 11;
inline constexpr Millis DefaultCutOff{1000};

struct ParserEvent {
    enum Kind { Frame, Skipped, BadHeader, CutOff };
    Kind kind = Frame;
    // Frame: the whole frame. Skipped: the bytes skipped. BadHeader: the
    // header bytes that were looked at (the 0x7E first). CutOff: the bytes of
    // the unfinished frame.
    Bytes bytes;
    // BadHeader: why the header cannot start a frame.
    std::string reason;

    std::uint8_t type() const { return bytes.at(3); }
    std::span<const std::uint8_t> payload() const {
        return std::span<const std::uint8_t>(bytes).subspan(4);
    }
};

class FrameParser {
public:
    explicit FrameParser(Millis cutOff = DefaultCutOff) : cutOff_(cutOff) {}

    // Takes bytes that arrived at `now`. An unfinished frame whose cut-off
    // time had already passed is dropped before the new bytes are looked at.
    std::vector<ParserEvent> feed(std::span<const std::uint8_t> bytes, TimePoint now);
    // Drops the unfinished frame if its cut-off time has come.
    std::optional<ParserEvent> expire(TimePoint now);
    // When expire() will drop the unfinished frame; nothing while none is held.
    std::optional<TimePoint> deadline() const;
    // Bytes of an unfinished frame held back.
    std::size_t pending() const { return buffer_.size(); }

private:
    void scan(std::vector<ParserEvent>& out);

    Millis cutOff_;
    Bytes buffer_;
    TimePoint lastByte_{};
};

} // namespace dalmora::sim
