// What the controller keeps from the frames it receives: the four command
// codes, the serial parameters (parity and baud index) and the three linkage
// settings. Every field is unset until its frame arrives.
#pragma once

#include "frameparser.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace dalmora::sim {

// The simulator keeps its own frame kinds (and, in frameparser.h, its own
// start byte and type range) instead of taking them from protocol/: it is an
// independent peer of the tool, so a wrong constant on either side shows up
// as a failed conversation instead of agreeing with itself.
enum class FrameKind : std::uint8_t {
    CloseCodeFrame = 4,
    OpenCodeFrame = 5,
    RgbCodeFrame = 6,
    VideoCodeFrame = 7,
    SerialParamsFrame = 8,
    ShutdownDelayFrame = 9,
    ScreenLinkFrame = 10,
    ProjectorLinkFrame = 11,
};

// The type byte of frames of `kind`.
constexpr std::uint8_t TypeOf(FrameKind kind) {
    return static_cast<std::uint8_t>(kind);
}

// "Open code", "serial parameters", ... for the types 4..11; "type N" otherwise.
std::string FrameName(std::uint8_t type);

struct ControllerState {
    std::optional<Bytes> openCode;
    std::optional<Bytes> closeCode;
    std::optional<Bytes> videoCode;
    std::optional<Bytes> rgbCode;
    std::optional<std::uint8_t> parity;
    std::optional<std::uint8_t> baud;
    std::optional<std::uint8_t> shutdownDelay;
    std::optional<std::uint8_t> screenLink;
    std::optional<std::uint8_t> projectorLink;

    // Takes one frame's content into the state and returns what it meant,
    // e.g. "Open code: 7E 01" or "serial parameters: parity even(1), baud
    // 115200(6)". A settings frame whose payload has the wrong size changes
    // nothing and says so.
    std::string apply(std::uint8_t type, std::span<const std::uint8_t> payload);

    // One line: "open=[7E 01] close=[] video=- ... projector=off(0)".
    std::string describe() const;
};

} // namespace dalmora::sim
