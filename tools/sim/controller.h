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

enum FrameKind : std::uint8_t {
    CloseCodeFrame = 4,
    OpenCodeFrame = 5,
    RgbCodeFrame = 6,
    VideoCodeFrame = 7,
    SerialParamsFrame = 8,
    ShutdownDelayFrame = 9,
    ScreenLinkFrame = 10,
    ProjectorLinkFrame = 11,
};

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
